/*
 * Turns JSON values, doubles and local times into text and reads numbers and times back from it.
 * Text passes through one UTF-8 decoder that swaps malformed bytes for U+FFFD, and the writers
 * then escape each code point by their own rules. Both JSON and Python-style output share one
 * container walker that calls back into the recursive value writers, and finite floats end in the
 * same repr(). Number parsers first reduce their input to trimmed ASCII, then check the grammar
 * themselves before from_chars converts it. Date handling works in whole epoch seconds plus
 * microseconds and asks the C library for local offsets. Apart from the lock in print() the code
 * keeps no mutable state of its own.
 */
#include "platform/pytext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>

namespace platform::py {

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Next code point of UTF-8 text. Bytes that do not form a valid sequence are
// taken one at a time as U+FFFD (Python texts cannot hold them), and `valid`
// is cleared.
char32_t next_code_point(std::string_view s, std::size_t& i, bool& valid)
{
    // The cast to unsigned matters where char is signed: a byte such as 0xE2 would otherwise be
    // negative and fail the range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead ranges leave out 0xC0 and 0xC1, which could only start overlong forms, and 0xF5
    // upwards, which would pass U+10FFFF. Stray continuation bytes match no range either, so
    // length stays 0 for them.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    }
    // The size test must come before the continuation bytes are read. A failure consumes one byte
    // only, so good text after a broken sequence survives: E2 82 41 gives U+FFFD, U+FFFD, then
    // 'A'.
    if (length == 0 || i + length > s.size()) {
        ++i;
        valid = false;
        return replacement_char;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char cont = byte(i + k);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            valid = false;
            return replacement_char;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    // min catches overlong forms: E0 80 80 has a valid shape but decodes to 0, below 0x800. ED A0
    // 80 decodes to the surrogate 0xD800 and F4 90 80 80 to 0x110000, both refused here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        valid = false;
        return replacement_char;
    }
    i += length;
    return cp;
}

// Does not check for surrogates or values past U+10FFFF; repr_string calls it only for code points
// that is_printable has let through, which excludes both surrogates and controls. Example: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lower-case hex with a fixed number of digits, as Python writes escapes.
void append_hex(std::string& out, char32_t value, int digits)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Starts at the highest digit, so leading zeros are kept: 4 digits use shifts 12, 8, 4, 0.
    // Bits above the requested digits are dropped, so callers pick the width from the size of the
    // value.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

// ---------------------------------------------------------------- json.dumps

void dump_string(std::string& out, std::string_view text)
{
    out += '"';
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i, valid);
        // Inside this switch, continue moves on to the next code point of the loop, so a short
        // escape never also reaches the generic output below.
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            // Splits the 20 bits above 0x10000 into two halves of 10. For U+1F600 v is 0xF600, the
            // high half 0x3D gives d83d and the low half 0x200 gives de00.
            const char32_t v = cp - 0x10000;
            out += "\\u";
            append_hex(out, 0xD800 + (v >> 10), 4);
            out += "\\u";
            append_hex(out, 0xDC00 + (v & 0x3FF), 4);
        }
    }
    out += '"';
}

void dump_float(std::string& out, double value)
{
    // Non-finite values are caught before repr(), which would spell them nan and inf instead of
    // the JSON module's NaN and Infinity.
    if (std::isnan(value))
        out += "NaN";
    else if (std::isinf(value))
        out += value < 0 ? "-Infinity" : "Infinity";
    else
        out += repr(value);
}

// What stands between items and after each key: Python's defaults ", " and
// ": ", or the compact (",", ":") of json.dumps(separators=(",", ":")).
struct Separators {
    std::string_view item;
    std::string_view key;
};
// Both constants are views onto string literals, so they stay valid for as long as the program
// runs.
constexpr Separators kPythonSeparators{", ", ": "};
constexpr Separators kCompactSeparators{",", ":"};

// json.dumps and str()/repr() write lists and dicts alike; only how a key and
// an item are written differs.
template <class WriteKey, class WriteItem>
void write_container(std::string& out, const Json& value, Separators separators, WriteKey write_key,
                     WriteItem write_item)
{
    const bool dict = value.is_object();
    out += dict ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
            out += separators.item;
        first = false;
        // The key is asked for only on objects, since an array iterator has no key. An empty
        // container skips the loop and gives {} or [].
        if (dict) {
            write_key(it.key());
            out += separators.key;
        }
        write_item(it.value());
    }
    out += dict ? '}' : ']';
}

// Appends to out and calls itself through write_container, so stack use grows with the nesting
// depth of the value.
void dump_value(std::string& out, const Json& value, Separators separators = kPythonSeparators)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    // Unsigned numbers have their own branch because values above 2**63 - 1 do not fit the signed
    // type.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        dump_float(out, value.get<double>());
        return;
    case Json::value_t::string:
        dump_string(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::binary: {
        // No Python counterpart; written as the list of its bytes.
        const auto& bytes = value.get_binary();
        out += '[';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i)
                out += separators.item;
            out += std::to_string(bytes[i]);
        }
        out += ']';
        return;
    }
    case Json::value_t::array:
    case Json::value_t::object:
        // The item callback has to hand separators on. Without it nested containers would fall
        // back to the default argument and compact output would gain blanks below the top level.
        write_container(out, value, separators, [&](const std::string& key) { dump_string(out, key); },
                        [&](const Json& item) { dump_value(out, item, separators); });
        return;
    }
}

// ---------------------------------------------------------------- str / repr

// Code points Python's str.isprintable() refuses, besides the ASCII and C1
// controls: white space other than the blank, format characters, surrogates,
// private use and the noncharacters. Unassigned code points are let through.
bool is_printable(char32_t cp)
{
    // The bounds of each pair are inclusive. The entry from 0xD800 to 0xF8FF covers the surrogates
    // and the private use area in one go, as they are adjacent.
    static constexpr std::pair<char32_t, char32_t> refused[] = {
        {0xA0, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
        {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
        {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
        {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return false;
    // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF. U+FFFD does not
    // match, so the decoder's replacement character counts as printable.
    if ((cp & 0xFFFE) == 0xFFFE)
        return false;
    return std::none_of(std::begin(refused), std::end(refused),
                        [cp](const auto& range) { return cp >= range.first && cp <= range.second; });
}

void repr_string(std::string& out, std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Single quotes are the default; double quotes are used only when that avoids escaping. The
    // text it's becomes "it's", while a text holding both kinds stays in single quotes with its
    // single quotes escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i, valid);
        // Only the quote that encloses the text is escaped; the other kind falls through to the
        // printable branch.
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (is_printable(cp)) {
            append_utf8(out, cp);
        } else if (cp <= 0xFF) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else if (cp <= 0xFFFF) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            out += "\\U";
            append_hex(out, cp, 8);
        }
    }
    out += quote;
}

// quote_text matters only for a string at the top level. Strings inside containers are always
// quoted, because the recursive call below passes true.
void write_python(std::string& out, const Json& value, bool quote_text)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "None";
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "True" : "False";
        return;
    case Json::value_t::number_float:
        // Calls repr() directly rather than dump_float, so non-finite values read nan and inf
        // here.
        out += repr(value.get<double>());
        return;
    case Json::value_t::string:
        // Unquoted text is copied byte for byte without decoding, so malformed UTF-8 passes
        // through unchanged, whereas the quoted form replaces it.
        if (quote_text)
            repr_string(out, value.get_ref<const std::string&>());
        else
            out += value.get_ref<const std::string&>();
        return;
    case Json::value_t::array:
    case Json::value_t::object:
        write_container(out, value, kPythonSeparators, [&](const std::string& key) { repr_string(out, key); },
                        [&](const Json& item) { write_python(out, item, true); });
        return;
    default:  // integers and binary are written as JSON writes them
        dump_value(out, value);
        return;
    }
}

// ---------------------------------------------------------------- numbers from text

constexpr char32_t unicode_digit_zeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

bool is_unicode_space(char32_t cp)
{
    // Lists only non-ASCII white space, because the caller has already handled everything below
    // 0x80. ASCII blanks are trimmed afterwards with is_ascii_space.
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028
        || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Python first turns every Unicode decimal digit into its ASCII digit and
// every non-ASCII white space into a blank, then reads ASCII; so do we. The
// result is trimmed. Invalid UTF-8 or any other non-ASCII character: nullopt.
std::optional<std::string> ascii_number_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool valid = true;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i, valid);
        if (!valid)
            return std::nullopt;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (is_unicode_space(cp)) {
            out += ' ';
            continue;
        }
        // Each table entry is the zero of a run of ten digits, and the search needs the table in
        // ascending order. For U+0665 it stops at 0x6F0, the entry before is 0x660, and the
        // difference of 5 gives '5'.
        const auto zero = std::upper_bound(std::begin(unicode_digit_zeros), std::end(unicode_digit_zeros), cp);
        if (zero == std::begin(unicode_digit_zeros) || cp - *(zero - 1) > 9)
            return std::nullopt;
        out += static_cast<char>('0' + (cp - *(zero - 1)));
    }
    // For text that is blank throughout, first ends at the end and last at the beginning, so the
    // test below yields an empty string instead of a reversed range. Both number parsers refuse
    // that empty string.
    const auto first = std::find_if_not(out.begin(), out.end(), is_ascii_space);
    const auto last = std::find_if_not(out.rbegin(), out.rend(), is_ascii_space).base();
    return first < last ? std::string(first, last) : std::string();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads digits with single underscores between them from `pos`, appending the
// digits to `out`. False when no digit is there or an underscore is misplaced.
bool read_digit_part(std::string_view s, std::size_t& pos, std::string& out)
{
    // out is appended to and not cleared, which lets callers put a sign in it first. At least one
    // digit must stand at pos, so a leading underscore fails.
    if (pos >= s.size() || !is_digit(s[pos]))
        return false;
    while (pos < s.size()) {
        if (is_digit(s[pos])) {
            // 1_000 yields 1000. For 1__0 the scan stops at the first underscore and still returns
            // true, so callers must compare pos with the end of the text to notice the leftover.
            out += s[pos++];
        } else if (s[pos] == '_' && pos + 1 < s.size() && is_digit(s[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return true;
}

// Folds only a, and only its ASCII letters; the second argument has to be lower case already.
bool equals_ignoring_case(std::string_view a, std::string_view lower)
{
    return a.size() == lower.size()
        && std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) == y;
           });
}

// ---------------------------------------------------------------- date-time

using Micros = std::chrono::microseconds;

// Days from 1970-01-01 to a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    // Counts years from March, so that the leap day falls at the end of a year and month lengths
    // need no leap test. January and February therefore belong to the year before.
    y -= m <= 2;
    // Rounds towards minus infinity, which plain division does not do for negative years, so yoe
    // stays within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the day of the March-based year: April is month 1 and (153 + 2) / 5 = 31, the length
    // of March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool is_leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, as it indexes the table unchecked; the parser tests the month before it
    // calls this.
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

struct LocalTime {
    std::tm fields{};
    int microsecond = 0;
};

LocalTime local_time(TimePoint t)
{
    // Floor rather than truncation keeps times before 1970 consistent: a part of a microsecond is
    // dropped towards the past on both sides of the epoch.
    const auto us = std::chrono::floor<Micros>(t.time_since_epoch()).count();
    long long seconds = us / 1000000;
    long long micro = us % 1000000;
    // Division truncates towards zero, so negative counts need a borrow: -1 microsecond becomes
    // second -1 with 999999 microseconds.
    if (micro < 0) {
        micro += 1000000;
        --seconds;
    }
    LocalTime local;
    const std::time_t secs = static_cast<std::time_t>(seconds);
    // The _r form fills a caller's buffer instead of a shared static one, so threads do not
    // overwrite each other's result.
    localtime_r(&secs, &local.fields);
    local.microsecond = static_cast<int>(micro);
    return local;
}

// The wall-clock reading at epoch second u, itself counted in seconds as if
// it were UTC.
long long wall_seconds(long long u)
{
    // Subtracting u from the result gives the local offset from UTC at u, which is how
    // epoch_of_wall obtains its offsets.
    const std::time_t secs = static_cast<std::time_t>(u);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday))
        * 86400
        + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// The epoch second whose wall-clock reading is t, chosen as Python's naive
// datetime.timestamp() chooses it with fold 0: the earlier of two readings,
// and for a skipped reading the later of the two candidate offsets.
long long epoch_of_wall(long long t)
{
    constexpr long long max_fold_seconds = 24 * 3600;
    // The first guess takes the offset in force at t read as if it were UTC. That may be the wrong
    // side of a clock change, hence the checks that follow.
    const long long a = wall_seconds(t) - t;
    const long long u1 = t - a;
    const long long t1 = wall_seconds(u1);
    long long b = 0;
    if (t1 == t) {
        // The guess fits, but an earlier instant may show the same reading, so the offset one day
        // before is tried too. With clocks going from +2 to +1 at 01:00 UTC, 02:30 gives u1 =
        // 01:30 UTC and then u2 = 00:30 UTC, which is returned.
        const long long u2 = u1 - max_fold_seconds;
        b = wall_seconds(u2) - u2;
        if (a == b)
            return u1;
    } else {
        b = t1 - u1;
    }
    const long long u2 = t - b;
    if (wall_seconds(u2) == t)
        return u2;
    // Reached when the offset changed during the day before but the reading occurred only once, so
    // the first guess stands.
    if (t1 == t)
        return u1;
    // Neither candidate reads t, so clocks skipped it. With +1 going to +2 at 01:00 UTC, 02:30
    // gives u1 = 00:30 and u2 = 01:30 UTC; the later one is returned and reads 03:30.
    return std::max(u1, u2);
}

// Fixed-width decimal field; false unless all `width` characters are digits.
bool read_field(std::string_view s, std::size_t pos, std::size_t width, int& value)
{
    // The caller guarantees that pos + width lies inside s. On failure value may hold the digits
    // read so far, so it must not be used.
    value = 0;
    for (std::size_t k = pos; k < pos + width; ++k) {
        if (!is_digit(s[k]))
            return false;
        value = value * 10 + (s[k] - '0');
    }
    return true;
}

std::string format_local(TimePoint t, bool always_fraction)
{
    const LocalTime local = local_time(t);
    const std::tm& f = local.fields;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                          f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    // Continues at buf + n, overwriting the first terminator, and n then counts both pieces for
    // the final string.
    if (always_fraction || local.microsecond != 0)
        n += std::snprintf(buf + n, sizeof buf - n, ".%06d", local.microsecond);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// -------------------------------------------------------------------- public

std::string dumps(const Json& value)
{
    std::string out;
    dump_value(out, value);
    return out;
}

std::string dumps_compact(const Json& value)
{
    std::string out;
    dump_value(out, value, kCompactSeparators);
    return out;
}

std::string repr(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits, then laid out as Python's repr lays them.
    char buf[32];
    // The sign is removed here and restored from signbit, so negative zero comes out as -0.0. The
    // longest shortest-form text, 17 digits with a point and a three-digit exponent, fits the
    // buffer.
    const auto done = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(done.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits(1, sci[0]);
    // Collects the digits without the point: 1.25e+02 gives 125 and exponent 2. With a single
    // digit, as in 1e+16, e is 1 and there is nothing after a point to append.
    if (e > 2)
        digits.append(sci.substr(2, e - 2));
    int exponent = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over; a minus is left for
    // it to read.
    const char* exp_begin = sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0);
    std::from_chars(exp_begin, sci.data() + sci.size(), exponent);

    std::string out = std::signbit(value) ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // Python writes at least two exponent digits, so 1e-05 needs the extra zero and 1e+16 does
        // not.
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    } else if (exponent >= 0) {
        // whole is the number of digits before the point. Digits 125 with exponent 2 give 125.0,
        // with exponent 1 they give 12.5, and digit 1 with exponent 3 is padded to 1000.0.
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    } else {
        out += "0.";
        // Exponent -4 with digits 12 needs three zeros after the point and gives 0.00012.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

double round(double value, int ndigits)
{
    // Zero returns early with its sign intact, and NaN and infinities never reach the digit
    // arithmetic.
    if (!std::isfinite(value) || value == 0)
        return value;
    // Past these every double is kept whole or becomes zero; clamping keeps
    // the digit arithmetic below in range.
    ndigits = std::clamp(ndigits, -400, 1100);

    // The exact decimal expansion of |value|: a double has no more fraction
    // digits than its lowest bit is below 2**0.
    int binary_exponent = 0;
    // The lowest of the 53 bits weighs 2**(binary_exponent - 53), so that many fraction digits
    // show the value exactly. 2.675 has exponent 2 and needs 51 digits, which begin 2.67499, so
    // two places give 2.67. The clamp's 1074 is the depth of the smallest subnormal.
    std::frexp(value, &binary_exponent);
    const int fraction_digits = std::clamp(53 - binary_exponent, 0, 1074);
    std::array<char, 1500> buf{};
    const auto done = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                    std::chars_format::fixed, fraction_digits);
    const std::string_view fixed(buf.data(), static_cast<std::size_t>(done.ptr - buf.data()));
    // With no fraction digits the text has no point and find returns npos; the minimum turns that
    // into the text's length.
    const std::size_t point = std::min(fixed.find('.'), fixed.size());
    std::string digits(fixed.substr(0, point));
    if (point < fixed.size())
        digits.append(fixed.substr(point + 1));

    // Keep the digits down to 10**-ndigits and round the rest half to even.
    const long long keep = static_cast<long long>(point) + ndigits;
    // There is nothing to cut off, so the double is already exact at this precision.
    if (keep >= static_cast<long long>(digits.size()))
        return value;
    // The value is then below a tenth of the rounding unit, so it always rounds to a zero that
    // keeps its sign.
    if (keep < 0)
        return std::copysign(0.0, value);
    // keep may be 0, which leaves kept empty: 60 with ndigits -2 rounds up to 1e2, while 50 is a
    // tie and goes to zero, as the empty prefix counts as even.
    std::string kept = digits.substr(0, static_cast<std::size_t>(keep));
    const char next = digits[static_cast<std::size_t>(keep)];
    const bool rest_nonzero = digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    const bool last_odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    // 0.125 to two places keeps 012 with next 5 and only zeros behind it; the last digit 2 is
    // even, so it stays 0.12. Any nonzero digit further on breaks the tie upwards.
    if (next > '5' || (next == '5' && (rest_nonzero || last_odd))) {
        std::size_t k = kept.size();
        // Carries through trailing nines. 9.96 to one place keeps 99, which turns into 00 and gets
        // a 1 in front: 100e-1 is 10.0.
        while (k > 0 && kept[k - 1] == '9')
            kept[--k] = '0';
        if (k == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[k - 1];
    }
    if (kept.empty())
        kept = "0";
    // Reading the decimal text back gives the double nearest to it, without the extra error of
    // scaling by a power of ten.
    const std::string text = kept + "e" + std::to_string(-ndigits);
    double rounded = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), rounded);
    // Rounding up can pass the largest double: 1.7976931348623157e308 with ndigits -308 becomes
    // 2e308, which is stored as infinity.
    if (parsed.ec == std::errc::result_out_of_range)
        rounded = std::numeric_limits<double>::infinity();
    return std::copysign(rounded, value);
}

long long round_int(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = round(value, 0);
    // The limits are compared as doubles before the cast, because casting an out-of-range double
    // is undefined. 2**63 - 1 has no exact double, so the upper test uses >= 2**63, while -2**63
    // is exact and still allowed.
    if (rounded >= 9223372036854775808.0)  // 2**63
        return std::numeric_limits<long long>::max();
    if (rounded < -9223372036854775808.0)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(rounded);
}

std::optional<long long> to_int(std::string_view text)
{
    const auto ascii = ascii_number_text(text);
    if (!ascii || ascii->empty())
        return std::nullopt;
    std::string_view s = *ascii;
    std::size_t pos = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '-' || s[0] == '+')
        ++pos;
    // The minus goes into the parsed text so that -9223372036854775808 can be read; its magnitude
    // alone would overflow. A plus is dropped because from_chars refuses it.
    std::string digits = negative ? "-" : "";
    // The end check refuses whatever read_digit_part stopped at, such as the blank in "1 2" or a
    // doubled underscore.
    if (!read_digit_part(s, pos, digits) || pos != s.size())
        return std::nullopt;
    long long value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<double> to_float(std::string_view text)
{
    const auto ascii = ascii_number_text(text);
    if (!ascii || ascii->empty())
        return std::nullopt;
    std::string_view s = *ascii;
    const bool negative = s[0] == '-';
    if (s[0] == '-' || s[0] == '+')
        s.remove_prefix(1);
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    // copysign sets the sign bit of the NaN explicitly, which multiplying by the sign does not
    // guarantee.
    if (equals_ignoring_case(s, "nan"))
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    // digits ["." [digits]] | "." digits, then an optional exponent.
    std::string whole;
    std::string fraction;
    std::size_t pos = 0;
    const bool has_whole = read_digit_part(s, pos, whole);
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        // Digits may be absent on one side of the point but not on both: "1." and ".5" pass, "."
        // does not.
        if (!read_digit_part(s, pos, fraction) && !has_whole)
            return std::nullopt;
    } else if (!has_whole) {
        return std::nullopt;
    }
    std::string exponent;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        // The sign is stored in exponent, where from_chars accepts a plus too, and the
        // out-of-range branch looks for a minus there.
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
            exponent += s[pos++];
        if (!read_digit_part(s, pos, exponent))
            return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;

    // The text is rebuilt without underscores and with a leading zero if needed, so ".5" is read
    // as 0.5.
    std::string number = whole.empty() ? "0" : whole;
    if (!fraction.empty())
        number += "." + fraction;
    if (!exponent.empty())
        number += "e" + exponent;
    double value = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the decimal
        // magnitude, as a correctly rounded reader ends at inf or zero.
        const std::string significant = whole + fraction;
        const std::size_t first = significant.find_first_not_of('0');
        long long exp10 = 0;
        const bool exp_negative = !exponent.empty() && exponent[0] == '-';
        for (char c : exponent) {
            // Capping at 1000000000 keeps a very long exponent from overflowing the counter while
            // leaving it far outside the range of a double.
            if (is_digit(c))
                exp10 = std::min(exp10 * 10 + (c - '0'), 1000000000LL);
        }
        if (exp_negative)
            exp10 = -exp10;
        // Gives the power of ten just above the first significant digit. 123e400 gives 3 - 0 + 400
        // = 403, so infinity; 0.001e-400 gives 1 - 3 - 400 = -402, so zero.
        const long long magnitude = static_cast<long long>(whole.size()) - static_cast<long long>(first) + exp10;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    // value has been unsigned up to here, so this also turns "-0" into negative zero.
    return std::copysign(value, sign);
}

std::string str(const Json& value)
{
    std::string out;
    write_python(out, value, false);
    return out;
}

std::string repr_json(const Json& value)
{
    std::string out;
    write_python(out, value, true);
    return out;
}

std::string datetime_text(TimePoint t)
{
    return format_local(t, true);
}

std::string datetime_str(TimePoint t)
{
    return format_local(t, false);
}

std::optional<TimePoint> parse_datetime_text(std::string_view text)
{
    // "YYYY-MM-DD HH:MM:SS" with its separators at fixed places.
    constexpr std::string_view shape = "0000-00-00 00:00:00";
    // All fixed positions read below lie within this length, which read_field relies on.
    if (text.size() < shape.size())
        return std::nullopt;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // A '0' in shape only marks a digit place, checked later by read_field; the other
        // characters must match exactly.
        if (shape[k] != '0' && text[k] != shape[k])
            return std::nullopt;
    }
    int year, month, day, hour, minute, second;
    if (!read_field(text, 0, 4, year) || !read_field(text, 5, 2, month) || !read_field(text, 8, 2, day)
        || !read_field(text, 11, 2, hour) || !read_field(text, 14, 2, minute) || !read_field(text, 17, 2, second))
        return std::nullopt;
    // The order matters: the month is checked before days_in_month uses it as an index. A leap
    // second, written as 60, is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23
        || minute > 59 || second > 59)
        return std::nullopt;

    int micro = 0;
    const std::string_view rest = text.substr(shape.size());
    if (!rest.empty()) {
        // count is the number of characters after the point, so a lone "." gives 0 and is refused.
        const std::size_t count = rest.size() - 1;
        if (rest[0] != '.' || count < 1 || count > 6 || !read_field(rest, 1, count, micro))
            return std::nullopt;
        // Scales a short fraction to microseconds: ".5" reads as 5 and is multiplied five times to
        // 500000.
        for (std::size_t k = count; k < 6; ++k)
            micro *= 10;
    }

    const long long wall = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400
        + hour * 3600 + minute * 60 + second;
    const long long epoch = epoch_of_wall(wall);
    // system_clock counts nanoseconds in 64 bits: about 1678 to 2262.
    constexpr long long limit = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 1;
    // Checked in seconds before the conversion to the clock's finer unit, which could overflow.
    // The one second taken off the limit leaves room for the fraction added below.
    if (epoch < -limit || epoch > limit)
        return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(epoch) + Micros(micro)));
}

void print(std::string_view line)
{
    // One lock for all callers, created on the first call. It is held through the flush, so text,
    // newline and flush of one line stay together; code writing to stdout by other means does not
    // take it.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Writes by length, so the view needs no terminator and may contain null bytes.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace platform::py
