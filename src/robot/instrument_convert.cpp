/*
 * Cuts an option id into pieces at its marker letters and turns them into an asset name, a
 * direction letter and an expiry time. The text helpers isolate a piece, whole makes it a number
 * or throws with the id in the message, and read_expiry joins the pieces into a checked date that
 * epoch_of counts in seconds. The functions for the time left set that expiry against the
 * program's clock, so their answers change from call to call.
 */
#include "robot/instrument_convert.h"

#include "diroderorir/vo_vavive.h"
#include "platform/clock.h"
#include "platform/pytext.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace robot {

namespace {

// Without the mark the whole text comes back, so a missing closing mark is no error; a caller that
// requires a mark looks for it itself, as between does.
std::string_view before(std::string_view text, std::string_view mark)
{
    const auto at = text.find(mark);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

// The text after the first `mark` up to the next one (or the end); throws
// when `mark` is not there.
std::string_view between(std::string_view text, std::string_view mark, std::string_view instrument_id,
                         const char* what)
{
    const auto at = text.find(mark);
    if (at == std::string_view::npos)
        throw std::invalid_argument("instrument id " + std::string(instrument_id) + ": no \"" + std::string(mark) +
                                    "\" before its " + what);
    // The search resumes behind the first mark, so "do76" cut at "do" gives "76".
    return before(text.substr(at + mark.size()), mark);
}

long long whole(std::string_view piece, std::string_view instrument_id, const char* what)
{
    const std::optional<long long> n = platform::py::to_int(piece);
    if (!n)
        throw std::invalid_argument("instrument id " + std::string(instrument_id) + ": its " + what + " \"" +
                                    std::string(piece) + "\" is not a whole number");
    return *n;
}

// Characters [from, from + count) of the piece, as Python slices: what is there.
std::string_view slice(std::string_view piece, std::size_t from, std::size_t count)
{
    // substr throws std::out_of_range for a start beyond the end; the empty view leaves the error
    // to whole, which names the id and the part.
    return from >= piece.size() ? std::string_view() : piece.substr(from, count);
}

struct Expiry {
    long long year, month, day, hour, minute;
};

bool leap(long long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

long long days_in_month(long long y, long long m)
{
    // The index m - 1 needs a month from 1 to 12, which read_expiry tests first.
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(long long y, long long m, long long d)
{
    // January and February count as the end of the year before, so a leap day falls last in the
    // shifted year. 2024-01-15 gives year 2023, era 5, yoe 23, doy 320 and doe 8720, hence 5 *
    // 146097 + 8720 - 719468 = 19737 days.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Expiry read_expiry(std::string_view id)
{
    // The marks are case-sensitive, so the "do" prefix is not taken for the "D". For
    // "do76A20240115D143000T5MCSPT" the date is "20240115" and the time "143000".
    const std::string_view date = between(before(id, "D"), "A", id, "date");
    const auto d_at = id.find('D');
    if (d_at == std::string_view::npos)
        throw std::invalid_argument("instrument id " + std::string(id) + ": no \"D\" before its time");
    const std::string_view time = before(before(id.substr(d_at + 1), "D"), "T");
    // Braced initializers are evaluated left to right, so the first bad piece in this order is the
    // one reported.
    Expiry e{whole(slice(date, 0, 4), id, "year"), whole(slice(date, 4, 2), id, "month"),
             whole(slice(date, 6, 2), id, "day"), whole(slice(time, 0, 2), id, "hour"),
             whole(slice(time, 2, 2), id, "minute")};
    // The month's range has to be tested before days_in_month, which indexes an array by it.
    const bool valid = e.year >= 1 && e.year <= 9999 && e.month >= 1 && e.month <= 12 && e.day >= 1 &&
                       e.day <= days_in_month(e.year, e.month) && e.hour >= 0 && e.hour <= 23 && e.minute >= 0 &&
                       e.minute <= 59;
    if (!valid)
        throw std::invalid_argument("instrument id " + std::string(id) + ": its expiry date or time does not exist");
    return e;
}

long long epoch_of(const Expiry& e)
{
    // 2024-01-15 14:30 gives 19737 * 86400 + 14 * 3600 + 30 * 60 = 1705329000.
    return days_from_civil(e.year, e.month, e.day) * 86400 + e.hour * 3600 + e.minute * 60;
}

long long now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
}

std::string utc_now_text()
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(platform::now().time_since_epoch()).count();
    // Rounds down for times before 1970 too, which keeps the fraction between 0 and 999999: -1
    // microsecond becomes second -1 and fraction 999999.
    const long long seconds = us >= 0 ? us / 1000000 : (us - 999999) / 1000000;
    const long long fraction = us - seconds * 1000000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    std::string out = text;
    if (fraction != 0) {
        char digits[32];
        std::snprintf(digits, sizeof digits, ".%06lld", fraction);
        out += digits;
    }
    return out;
}

}  // namespace

long long instrument_asset_id(std::string_view instrument_id)
{
    return whole(between(before(instrument_id, "A"), "do", instrument_id, "asset id"), instrument_id, "asset id");
}

long long instrument_expiry(std::string_view instrument_id)
{
    return epoch_of(read_expiry(instrument_id));
}

std::string instrument_direction_letter(std::string_view instrument_id)
{
    return std::string(before(between(instrument_id, "M", instrument_id, "direction"), "SPT"));
}

std::string inst_to_asset(std::string_view instrument_id)
{
    return diroderorir::VO_Vavive::opcode_to_name(instrument_asset_id(instrument_id));
}

long long inst_to_duration(std::string_view instrument_id)
{
    // Parsed before anything is printed, so a malformed id throws without a console line.
    const Expiry e = read_expiry(instrument_id);
    char expiry[48];
    std::snprintf(expiry, sizeof expiry, "%04lld-%02lld-%02lld %02lld:%02lld:00+00:00", e.year, e.month, e.day,
                  e.hour, e.minute);
    platform::py::print(std::string(expiry) + " " + utc_now_text());
    // Truncation toward zero, as int() of the quotient does.
    const long long minutes = (epoch_of(e) - now_seconds()) / 60;
    // With 299 seconds left this is 4 minutes and so 240; 45 seconds left, or an expiry already
    // past, gives 60.
    return std::max(minutes * 60, 60LL);
}

long long instrument_seconds_left(std::string_view instrument_id)
{
    return instrument_expiry(instrument_id) - now_seconds();
}

}  // namespace robot
