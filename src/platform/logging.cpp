#include "platform/logging.h"

#include "platform/clock.h"
#include "platform/settings.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace platform::log {

namespace {

// ---------------------------------------------------------------- output --

struct State {
    std::atomic<int> root{static_cast<int>(Level::Error)};

    std::shared_mutex levels_mutex;
    std::map<std::string, int, std::less<>> levels;
    std::atomic<bool> has_levels{false};

    std::mutex out_mutex;
    Sink sink;

    std::once_flag installed;
};

State& state()
{
    // Never destroyed: threads that are still ending at exit may log.
    static State* s = new State;
    return *s;
}

bool is_root(std::string_view logger)
{
    return logger.empty() || logger == "root";
}

int threshold_of(std::string_view logger)
{
    State& s = state();
    if (is_root(logger) || !s.has_levels.load())
        return s.root.load();
    std::shared_lock lock(s.levels_mutex);
    std::string_view name = logger;
    while (!name.empty()) {
        auto it = s.levels.find(name);
        if (it != s.levels.end())
            return it->second;
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos)
            break;
        name = name.substr(0, dot);
    }
    return s.root.load();
}

void emit_line(std::string_view line)
{
    State& s = state();
    std::lock_guard lock(s.out_mutex);
    if (s.sink) {
        try {
            s.sink(line);
        } catch (...) {
            // A failing sink must not take the logging thread down with it.
        }
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void qt_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Level level = Level::Debug;
    switch (type) {
    case QtDebugMsg: level = Level::Debug; break;
    case QtInfoMsg: level = Level::Info; break;
    case QtWarningMsg: level = Level::Warning; break;
    case QtCriticalMsg: level = Level::Critical; break;
    case QtFatalMsg: level = Level::Critical; break;
    }
    std::string_view category = context.category ? context.category : "";
    if (category == "default")
        category = {};
    if (type == QtFatalMsg) {
        // Qt aborts right after the handler returns: the line must get out
        // whatever the threshold.
        try {
            const QByteArray text = message.toUtf8();
            emit_line(asctime_now() + " " + mask_secrets(std::string_view(text.constData(), text.size())) + "\n");
        } catch (...) {
        }
        return;
    }
    if (!enabled(category, level))
        return;
    const QByteArray text = message.toUtf8();
    write(category, level, std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

// --------------------------------------------------------------- masking --

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_quote(char c)
{
    return c == '"' || c == '\'';
}

constexpr std::size_t kMaxName = 128;

// Names whose value is a secret. Whole words for the short, ambiguous ones
// ("key", "pass"); the rest also inside longer names ("access_token",
// "X-MBX-APIKEY", "PHPSESSID", "g-recaptcha-response").
bool is_secret_name(std::string_view name)
{
    if (name.empty() || name.size() > kMaxName)
        return false;
    std::string n;
    n.reserve(name.size());
    for (char c : name)
        n.push_back(c == '-' ? '_' : lower(c));
    for (std::string_view exact : {"key", "pass", "pwd"}) {
        if (n == exact)
            return true;
    }
    for (std::string_view part : {"ssid", "session", "password", "passwd", "token", "secret", "apikey", "api_key",
                                  "signature", "cookie", "authorization", "captcha", "private_key", "clientkey",
                                  "client_key"}) {
        if (n.find(part) != std::string::npos)
            return true;
    }
    return false;
}

bool equals_ci(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names that carry a secret only in one shape of value, so the other shapes
// stay readable: a Deriv "authorize" request holds the API token as a text,
// while its reply describes the account in an object; a two-factor "code" is
// a text of digits, while broker status codes are words or numbers.
bool is_secret_text(std::string_view name, std::string_view value)
{
    if (equals_ci(name, "authorize"))
        return true;
    return equals_ci(name, "code") && all_digits(value);
}

struct Range {
    std::size_t begin;
    std::size_t end;
};

// Work done by the scanners for one mask_secrets call. The cookie rule below
// looks around each {"name": <secret>}; on hostile text that could grow with
// the square of its length, so past a budget linear in the length the scan
// gives up and the whole text is hidden instead.
thread_local std::size_t t_steps = 0;
thread_local std::size_t t_budget = 0;
struct TooCostly {};

inline void step(std::size_t n = 1)
{
    t_steps += n;
}

// A quote, possibly escaped: `"`, `\"`, `\\\"` (JSON inside a JSON string), `'`.
struct QuoteToken {
    std::size_t run = 0;  // backslashes before the quote character
    char quote = '"';
    std::size_t end = 0;  // just past the quote character
};

std::optional<QuoteToken> quote_at(std::string_view t, std::size_t p)
{
    std::size_t j = p;
    while (j < t.size() && t[j] == '\\')
        ++j;
    if (j < t.size() && is_quote(t[j]))
        return QuoteToken{j - p, t[j], j + 1};
    return std::nullopt;
}

// A string whose opening quote carried `run` backslashes ends at the first
// quote of the same kind whose backslash run r has r mod 2(run+1) == run:
// r = run is the closing quote itself, while runs like run + 2 or 2run + 1
// are quotes and backslashes escaped one level deeper, still inside.
struct StringSpan {
    std::size_t content_begin;
    std::size_t content_end;
    std::size_t end;
};

StringSpan string_span(std::string_view t, const QuoteToken& open)
{
    const std::size_t k = open.run;
    const std::size_t modulus = 2 * (k + 1);
    std::size_t i = open.end;
    while (i < t.size()) {
        step();
        if (t[i] == '\\' || t[i] == open.quote) {
            std::size_t j = i;
            while (j < t.size() && t[j] == '\\')
                ++j;
            const std::size_t r = j - i;
            if (j < t.size() && t[j] == open.quote) {
                if (r % modulus == k)
                    return {open.end, j - k, j + 1};
                i = j + 1;
            } else {
                i = j;
            }
            continue;
        }
        ++i;
    }
    return {open.end, t.size(), t.size()};  // cut off: the rest is the value
}

std::size_t value_end(std::string_view t, std::size_t p);

std::size_t container_end(std::string_view t, std::size_t p)
{
    int depth = 0;
    std::size_t i = p;
    while (i < t.size()) {
        step();
        const char c = t[i];
        if (c == '\\' || is_quote(c)) {
            if (auto q = quote_at(t, i)) {
                i = string_span(t, *q).end;
                continue;
            }
            while (i < t.size() && t[i] == '\\')
                ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0)
                return i + 1;
        }
        ++i;
    }
    return t.size();
}

bool is_bare_stop(char c)
{
    return c == ',' || c == '}' || c == ']' || c == '\\' || is_quote(c) || is_space(c);
}

std::size_t value_end(std::string_view t, std::size_t p)
{
    if (p >= t.size())
        return p;
    if (auto q = quote_at(t, p))
        return string_span(t, *q).end;
    if (t[p] == '{' || t[p] == '[')
        return container_end(t, p);
    std::size_t e = p;
    while (e < t.size() && !is_bare_stop(t[e]))
        ++e;
    step(e - p);
    return e;
}

// The part of a member's value to hide: a string's content, a whole
// container, or a bare token that is not null/true/false.
std::optional<Range> secret_part(std::string_view t, std::size_t p)
{
    if (p >= t.size())
        return std::nullopt;
    if (auto q = quote_at(t, p)) {
        const StringSpan s = string_span(t, *q);
        if (s.content_end <= s.content_begin)
            return std::nullopt;
        return Range{s.content_begin, s.content_end};
    }
    const std::size_t e = value_end(t, p);
    if (e <= p)
        return std::nullopt;
    const std::string_view token = t.substr(p, e - p);
    for (std::string_view literal : {"null", "true", "false", "None", "True", "False"}) {
        if (token == literal)
            return std::nullopt;
    }
    return Range{p, e};
}

std::size_t skip_space(std::string_view t, std::size_t p)
{
    while (p < t.size() && is_space(t[p]))
        ++p;
    return p;
}

bool is_key_char(char c)
{
    return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '$';
}

// One `"key": value` member: where its key's quote starts, the key text (as
// written, escapes kept) and where its value starts.
struct Member {
    std::size_t quote_pos;
    std::string_view key;
    std::size_t value_pos;
};

// A member whose key is a plain name, starting at the quote token at p.

std::optional<Member> member_at(std::string_view t, std::size_t p, const QuoteToken& q)
{
    std::size_t k = q.end;
    while (k < t.size() && k - q.end <= kMaxName && is_key_char(t[k]))
        ++k;
    if (k == q.end)
        return std::nullopt;
    auto close = quote_at(t, k);
    if (!close || close->run != q.run || close->quote != q.quote)
        return std::nullopt;
    std::size_t c = skip_space(t, close->end);
    if (c >= t.size() || t[c] != ':')
        return std::nullopt;
    return Member{p, t.substr(q.end, k - q.end), skip_space(t, c + 1)};
}

// The members of the object whose '{' is at p; nullopt when the text there
// is not an object.
std::optional<std::vector<Member>> object_members(std::string_view t, std::size_t p)
{
    std::vector<Member> out;
    std::size_t i = skip_space(t, p + 1);
    if (i < t.size() && t[i] == '}')
        return out;
    while (i < t.size()) {
        step();
        auto q = quote_at(t, i);
        if (!q)
            return std::nullopt;
        const StringSpan key = string_span(t, *q);
        std::size_t c = skip_space(t, key.end);
        if (c >= t.size() || t[c] != ':')
            return std::nullopt;
        const std::size_t v = skip_space(t, c + 1);
        out.push_back({i, t.substr(key.content_begin, key.content_end - key.content_begin), v});
        i = skip_space(t, value_end(t, v));
        if (i < t.size() && t[i] == ',') {
            i = skip_space(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == '}')
            return out;
        return std::nullopt;
    }
    return std::nullopt;
}

// {"name": "ssid", "value": "..."} (browser cookies) and {"name": "ssid",
// "msg": "..."} (session frames): the secret sits beside its name, on
// either side of it.
void mask_named_sibling(std::string_view t, std::size_t name_quote_pos, std::vector<Range>& out)
{
    // A cookie object is small: a bounded look back; the step budget bounds
    // the sum over all names.
    constexpr int kMaxTries = 64;
    constexpr std::size_t kMaxReach = 64 * 1024;
    const std::size_t stop = name_quote_pos > kMaxReach ? name_quote_pos - kMaxReach : 0;
    int tries = 0;
    std::size_t p = name_quote_pos;
    if (t_steps > t_budget)
        throw TooCostly{};
    while (p > stop && tries < kMaxTries) {
        --p;
        step();
        if (t[p] != '{')
            continue;
        ++tries;
        auto members = object_members(t, p);
        if (!members)
            continue;
        const bool ours = std::any_of(members->begin(), members->end(),
                                      [&](const Member& m) { return m.quote_pos == name_quote_pos; });
        if (!ours)
            continue;
        for (const Member& m : *members) {
            if (equals_ci(m.key, "value") || equals_ci(m.key, "msg")) {
                if (auto r = secret_part(t, m.value_pos))
                    out.push_back(*r);
            }
        }
        return;
    }
}

void mask_members(std::string_view t, std::vector<Range>& out)
{
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c != '\\' && !is_quote(c)) {
            ++i;
            continue;
        }
        auto q = quote_at(t, i);
        if (!q) {
            while (i < t.size() && t[i] == '\\')
                ++i;
            continue;
        }
        auto m = member_at(t, i, *q);
        if (!m) {
            i = q->end;
            continue;
        }
        if (is_secret_name(m->key)) {
            if (auto r = secret_part(t, m->value_pos)) {
                out.push_back(*r);
                i = std::max(r->end, m->value_pos);
                continue;
            }
        } else if (auto vq = quote_at(t, m->value_pos)) {
            const StringSpan v = string_span(t, *vq);
            const std::string_view content = t.substr(v.content_begin, v.content_end - v.content_begin);
            if (!content.empty() && is_secret_text(m->key, content)) {
                out.push_back({v.content_begin, v.content_end});
                i = v.end;
                continue;
            }
            if (equals_ci(m->key, "name") && is_secret_name(content))
                mask_named_sibling(t, m->quote_pos, out);
        }
        i = m->value_pos;
    }
}

bool is_form_name_char(char c)
{
    return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '[' || c == ']' || c == '%';
}

bool is_form_stop(char c)
{
    return c == '&' || c == ';' || c == '#' || c == '\\' || c == '<' || c == '>' || c == '}' || c == ']' ||
           c == ')' || is_quote(c) || is_space(c);
}

// password=x&a=b, ?token=x, ssid=x; lang=en (cookie strings), password='x'.
void mask_form_fields(std::string_view t, std::vector<Range>& out)
{
    for (std::size_t e = t.find('='); e != std::string_view::npos; e = t.find('=', e + 1)) {
        if (e + 1 < t.size() && t[e + 1] == '=')
            continue;
        std::size_t b = e;
        while (b > 0 && e - b <= kMaxName && is_form_name_char(t[b - 1]))
            --b;
        if (b == e)
            continue;
        const std::string_view name = t.substr(b, e - b);
        const std::size_t v = e + 1;
        if (!is_secret_name(name)) {
            std::size_t ve = v;
            while (ve < t.size() && !is_form_stop(t[ve]))
                ++ve;
            if (is_secret_text(name, t.substr(v, ve - v)))
                out.push_back({v, ve});
            continue;
        }
        if (auto q = quote_at(t, v)) {
            const StringSpan s = string_span(t, *q);
            if (s.content_end > s.content_begin)
                out.push_back({s.content_begin, s.content_end});
            e = s.end - 1;
            continue;
        }
        std::size_t ve = v;
        while (ve < t.size() && !is_form_stop(t[ve]))
            ++ve;
        if (ve > v) {
            out.push_back({v, ve});
            e = ve - 1;  // go on after the value
        }
    }
}

bool is_header_name_char(char c)
{
    return is_alnum(c) || c == '-' || c == '_';
}

// Cookie: ..., Set-Cookie: ..., Authorization: ..., X-MBX-APIKEY: ... up to
// the end of the line (or of the quoted text holding the line).
void mask_header_lines(std::string_view t, std::vector<Range>& out)
{
    for (std::size_t c = t.find(':'); c != std::string_view::npos; c = t.find(':', c + 1)) {
        std::size_t b = c;
        while (b > 0 && c - b <= kMaxName && is_header_name_char(t[b - 1]))
            --b;
        if (b == c)
            continue;
        const std::string_view name = t.substr(b, c - b);
        const bool header_like = name.find('-') != std::string_view::npos || equals_ci(name, "cookie") ||
                                 equals_ci(name, "authorization");
        if (!header_like || !is_secret_name(name))
            continue;
        std::size_t v = c + 1;
        while (v < t.size() && (t[v] == ' ' || t[v] == '\t'))
            ++v;
        std::size_t ve = v;
        while (ve < t.size() && t[ve] != '\r' && t[ve] != '\n' && t[ve] != '\\' && !is_quote(t[ve]))
            ++ve;
        if (ve > v) {
            out.push_back({v, ve});
            c = ve - 1;  // go on after the line
        }
    }
}

// scheme://user:password@host (proxy addresses).
void mask_url_passwords(std::string_view t, std::vector<Range>& out)
{
    for (std::size_t s = t.find("://"); s != std::string_view::npos; s = t.find("://", s + 3)) {
        const std::size_t b = s + 3;
        std::size_t e = b;
        while (e < t.size() && t[e] != '@' && t[e] != '/' && t[e] != '?' && t[e] != '#' && !is_quote(t[e]) &&
               !is_space(t[e]) && t[e] != '\\')
            ++e;
        if (e >= t.size() || t[e] != '@')
            continue;
        const std::size_t colon = t.substr(b, e - b).find(':');
        if (colon != std::string_view::npos && b + colon + 1 < e)
            out.push_back({b + colon + 1, e});
    }
}

// A Telegram bot token in an address: .../bot<digits>:<token>/method.
void mask_bot_tokens(std::string_view t, std::vector<Range>& out)
{
    constexpr std::string_view kBot = "/bot";
    for (std::size_t s = t.find(kBot); s != std::string_view::npos; s = t.find(kBot, s + 1)) {
        const std::size_t b = s + kBot.size();
        std::size_t e = b;
        while (e < t.size() && t[e] >= '0' && t[e] <= '9')
            ++e;
        if (e == b || e >= t.size() || t[e] != ':')
            continue;
        std::size_t te = e + 1;
        while (te < t.size() && (is_alnum(t[te]) || t[te] == '_' || t[te] == '-'))
            ++te;
        if (te > e + 1)
            out.push_back({b, te});
    }
}

}  // namespace

// ------------------------------------------------------------- interface --

void install()
{
    std::call_once(state().installed, [] {
        const QByteArray configured = settings::value(QStringLiteral("log/level")).toUtf8();
        const auto parsed = parse_level(std::string_view(configured.constData(), configured.size()));
        set_level(parsed.value_or(Level::Error));
        qInstallMessageHandler(qt_handler);
        if (!parsed)
            write({}, Level::Error, "log/level \"" + configured.toStdString() + "\" is not a level; using ERROR");
    });
}

void set_level(Level level)
{
    state().root.store(static_cast<int>(level));
}

Level level()
{
    return static_cast<Level>(state().root.load());
}

bool enabled(Level level)
{
    return static_cast<int>(level) >= state().root.load();
}

void set_logger_level(std::string_view logger, std::optional<Level> level)
{
    if (is_root(logger)) {
        if (level)
            set_level(*level);
        return;
    }
    State& s = state();
    std::unique_lock lock(s.levels_mutex);
    if (level) {
        s.levels.insert_or_assign(std::string(logger), static_cast<int>(*level));
    } else {
        auto it = s.levels.find(logger);
        if (it != s.levels.end())
            s.levels.erase(it);
    }
    s.has_levels.store(!s.levels.empty());
}

bool enabled(std::string_view logger, Level level)
{
    return static_cast<int>(level) >= threshold_of(logger);
}

std::optional<Level> parse_level(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    struct Name {
        std::string_view name;
        Level level;
    };
    static constexpr Name kNames[] = {
        {"DEBUG", Level::Debug},  {"INFO", Level::Info},         {"WARNING", Level::Warning},
        {"WARN", Level::Warning}, {"ERROR", Level::Error},       {"CRITICAL", Level::Critical},
        {"FATAL", Level::Critical}, {"10", Level::Debug},        {"20", Level::Info},
        {"30", Level::Warning},   {"40", Level::Error},          {"50", Level::Critical},
    };
    for (const Name& n : kNames) {
        if (equals_ci(text, n.name))
            return n.level;
    }
    return std::nullopt;
}

void write(std::string_view logger, Level level, std::string_view message)
{
    try {
        if (!enabled(logger, level))
            return;
        std::string line = asctime_now();
        line += ' ';
        line += mask_secrets(message);
        line += '\n';
        emit_line(line);
    } catch (...) {
        // Logging is never a reason for the caller to fail.
    }
}

void set_sink(Sink sink)
{
    State& s = state();
    std::lock_guard lock(s.out_mutex);
    s.sink = std::move(sink);
}

std::string mask_secrets(std::string_view text)
{
    try {
        t_steps = 0;
        t_budget = 64 * text.size() + (1u << 20);
        std::vector<Range> ranges;
        mask_members(text, ranges);
        mask_form_fields(text, ranges);
        mask_header_lines(text, ranges);
        mask_url_passwords(text, ranges);
        mask_bot_tokens(text, ranges);
        if (ranges.empty())
            return std::string(text);
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
        std::string out;
        out.reserve(text.size());
        std::size_t pos = 0;
        for (std::size_t i = 0; i < ranges.size();) {
            Range r = ranges[i++];
            while (i < ranges.size() && ranges[i].begin < r.end)
                r.end = std::max(r.end, ranges[i++].end);
            out.append(text.substr(pos, r.begin - pos));
            out += "***";
            pos = std::max(pos, r.end);
        }
        out.append(text.substr(std::min(pos, text.size())));
        return out;
    } catch (...) {
        return "***";  // TooCostly, or out of memory: hide everything
    }
}

std::string asctime_now()
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(Clock::instance().now().time_since_epoch()).count();
    long long secs = us / 1000000;
    long long rest = us % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(rest / 1000));
    return buf;
}

std::string clip(std::string text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // a continuation byte: the cut would split a character
    text.resize(cut);
    return text + "\u2026";
}

}  // namespace platform::log
