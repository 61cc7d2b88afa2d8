/*
 * Runs HTTP requests with libcurl for sessions that keep headers, cookies, proxy and time-outs
 * from one request to the next. HttpSession::request takes the session, perform sets up the
 * freshly reset easy handle, transfer drives it on the multi handle, and perform then builds the
 * response. Setters and getters take the session in the same way, so they wait while a request
 * runs. An HttpCloser raises a flag and wakes its sessions, which ends both running and waiting
 * requests. A request that fails is reported in the response's error text.
 */
#include "platform/http_session.h"

#include "platform/logging.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr std::chrono::milliseconds kDefaultConnectTimeout{15000};
constexpr long kMaxRedirects = 30;  // as requests
// These three texts reach the caller as HttpResponse::error and tell apart what ended a request:
// the abandon check, the close or the deadline.
constexpr const char* kAbandoned = "the request was given up";
constexpr const char* kClosed = "the request was ended: its session is closed";
constexpr const char* kDeadlinePassed = "the request's deadline passed before it could be made";
constexpr std::string_view kLogger = "platform.http_session";
// How long a transfer waits for its sockets before it looks again whether it
// was given up; a close wakes it at once.
constexpr int kPollMs = 1000;

void global_init()
{
    // Sessions may be made on several threads at once; call_once lets one of them set the library
    // up and holds the others until that is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed: tolower on a negative char is undefined, and bytes above
               // 0x7f are negative where char is signed.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// True for bytes below 0x20 and for 0x7f; bytes from 0x80 up pass. A CR or LF in a header value
// would begin a new line, and a tab would shift the fields of a Netscape cookie line.
bool has_control(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// What may stand in a Cookie header without breaking it apart.
bool valid_cookie(std::string_view name, std::string_view value)
{
    if (name.empty() || has_control(name) || has_control(value))
        return false;
    // Any of these in a name would change where the cookie's name or the cookie itself ends.
    if (name.find_first_of(";=, \"") != std::string_view::npos)
        return false;
    // Only a ';' ends a value in the header, so '=' and spaces are let through here.
    return value.find(';') == std::string_view::npos;
}

bool find_header(const Headers& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.first, name); });
}

// Session defaults first, the request's own replacing by name in place and
// new names appended, as requests merges them.
Headers merge_headers(const Headers& defaults, const Headers& own)
{
    Headers out = defaults;
    for (const auto& h : own) {
        auto it = std::find_if(out.begin(), out.end(), [&](const Header& o) { return iequals(o.first, h.first); });
        // The whole pair is replaced: the header keeps its place but takes the later spelling of
        // its name. When the request names a header twice, the last one wins.
        if (it != out.end())
            *it = h;
        else
            out.push_back(h);
    }
    return out;
}

// Puts the encoded parameters before the fragment: "u?a=1#f" with b=2 becomes "u?a=1&b=2#f". An
// address that ends its query part in '?' or '&' gets no second separator.
std::string with_query(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params)
{
    std::string query = urlencode(params);
    if (query.empty())
        return url;
    size_t hash = url.find('#');
    std::string base = url.substr(0, hash);
    std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    const size_t q = base.find('?');
    if (q == std::string::npos)
        base += '?';
    else if (q + 1 < base.size() && base.back() != '&')
        base += '&';
    return base + query + fragment;
}

struct UrlParts {
    std::string scheme, host, path;
};

// An address that curl cannot parse leaves scheme and host empty and the path "/". Scheme and host
// come back in lower case, so that callers can compare them exactly.
UrlParts url_parts(const std::string& url)
{
    UrlParts parts;
    CURLU* u = curl_url();
    if (!u)
        return parts;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto get = [u](CURLUPart what, std::string& into) {
            char* text = nullptr;
            if (curl_url_get(u, what, &text, 0) == CURLUE_OK && text)
                into = text;
            // The text is allocated by curl and has to be freed here; curl_free takes null too, so
            // a missing part needs no branch of its own.
            curl_free(text);
        };
        get(CURLUPART_SCHEME, parts.scheme);
        get(CURLUPART_HOST, parts.host);
        get(CURLUPART_PATH, parts.path);
    }
    curl_url_cleanup(u);
    parts.scheme = lower(parts.scheme);
    parts.host = lower(parts.host);
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

// The request as the close's log line names it: method, scheme, host and
// path, never the query (it may carry keys or signatures).
std::string request_text(const HttpRequest& req)
{
    const UrlParts parts = url_parts(req.url);
    std::string method = req.method.empty() ? "GET" : req.method;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (parts.host.empty())
        return method + " (an address that could not be read)";
    return method + " " + parts.scheme + "://" + parts.host + parts.path;
}

// A cookie path covers itself and what lies beneath it at a slash: "/api" matches "/api" and
// "/api/x" but not "/apiv2".
bool path_matches(const std::string& cookie_path, const std::string& request_path)
{
    if (cookie_path.empty() || cookie_path == "/")
        return true;
    if (request_path.compare(0, cookie_path.size(), cookie_path) != 0)
        return false;
    // The size test has to come first: with the prefix equal and the sizes different the request
    // path is the longer one, which keeps the index in range.
    return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
           request_path[cookie_path.size()] == '/';
}

// The host must be in lower case already, as url_parts gives it, because only the domain is
// lowered here. A host-only cookie needs an equal host; otherwise "a.com" also covers "x.a.com",
// but not "xa.com".
bool domain_matches(const std::string& domain, bool host_only, const std::string& host)
{
    std::string d = lower(domain);
    if (!d.empty() && d.front() == '.')
        d.erase(0, 1);
    if (host == d)
        return true;
    return !host_only && host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
           host[host.size() - d.size() - 1] == '.';
}

// One line of CURLINFO_COOKIELIST (Netscape format) as a Cookie.
std::optional<Cookie> parse_netscape(const std::string& line)
{
    std::string text = line;
    const std::string http_only = "#HttpOnly_";
    // curl puts this mark in front of the domain of an HttpOnly cookie. Left in place it would
    // become part of the domain, which then would match no host.
    if (text.compare(0, http_only.size(), http_only) == 0)
        text.erase(0, http_only.size());
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, '\t'))
        f.push_back(field);
    // getline yields no field after a trailing tab, so a line that ends in the name and a tab
    // comes out as six fields.
    if (f.size() == 6)
        f.emplace_back();  // empty value
    if (f.size() < 7)
        return std::nullopt;
    Cookie c;
    c.domain = f[0];
    // The dot can go because the second field says the same: TRUE there means that subdomains
    // match too, which is kept as host_only false.
    if (!c.domain.empty() && c.domain.front() == '.')
        c.domain.erase(0, 1);
    c.host_only = f[1] != "TRUE";
    c.path = f[2];
    c.secure = f[3] == "TRUE";
    c.expires = std::strtoll(f[4].c_str(), nullptr, 10);
    c.name = f[5];
    c.value = f[6];
    return c;
}

// The way back from parse_netscape, with tabs between the fields. A cookie of "a.com" that is not
// host-only and has no path starts with ".a.com", "TRUE" and "/". No field may hold a tab itself;
// set_cookie refuses control characters before it calls this.
std::string netscape_line(const Cookie& c)
{
    std::string domain = c.domain;
    if (!domain.empty() && domain.front() == '.')
        domain.erase(0, 1);
    if (!c.host_only)
        domain = "." + domain;
    return domain + "\t" + (c.host_only ? "FALSE" : "TRUE") + "\t" + (c.path.empty() ? "/" : c.path) + "\t" +
           (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) + "\t" + c.name + "\t" + c.value;
}

// A Set-Cookie header: its name and value, and whether it asks the client to
// drop the cookie (Max-Age <= 0 or an Expires in the past).
struct SetCookie {
    std::string name, value;
    bool expired = false;
};

// Splits the header at its semicolons. The first piece must have a '=' with a name before it, else
// there is no cookie. "sid=; Max-Age=0" gives the name "sid", an empty value and expired true.
std::optional<SetCookie> parse_set_cookie(const std::string& header)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t semi = header.find(';', start);
        parts.push_back(header.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    const std::string& first = parts.front();
    size_t eq = first.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    SetCookie sc;
    sc.name = trim(std::string_view(first).substr(0, eq));
    sc.value = trim(std::string_view(first).substr(eq + 1));
    if (sc.name.empty())
        return std::nullopt;
    std::optional<long long> max_age;
    std::optional<std::string> expires;
    for (size_t i = 1; i < parts.size(); ++i) {
        size_t e = parts[i].find('=');
        // For an attribute without '=', such as "Secure", e is npos and substr takes the whole
        // piece as the key.
        std::string key = lower(trim(std::string_view(parts[i]).substr(0, e)));
        std::string val = e == std::string::npos ? std::string() : trim(std::string_view(parts[i]).substr(e + 1));
        if (key == "max-age") {
            char* end = nullptr;
            long long v = std::strtoll(val.c_str(), &end, 10);
            // Max-Age counts only when all of its text is a number: in "10x" strtoll stops at the
            // 'x', the attribute is ignored, and an Expires can still decide.
            if (!val.empty() && end && *end == '\0')
                max_age = v;
        } else if (key == "expires") {
            expires = val;
        }
    }
    // Max-Age goes before Expires whatever their order in the header, as RFC 6265 has it.
    if (max_age)
        sc.expired = *max_age <= 0;
    else if (expires) {
        time_t when = curl_getdate(expires->c_str(), nullptr);
        // curl_getdate answers -1 for a date it cannot read; such a cookie counts as not expired.
        sc.expired = when != -1 && when < std::time(nullptr);
    }
    return sc;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    // curl delivers the body in pieces, so each is appended. Returning any other number than the
    // bytes received would make curl abort the transfer.
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto* headers = static_cast<Headers*>(user);
    const size_t n = size * count;
    // curl hands over one header line per call without a terminating zero, so the length has to
    // bound it.
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (a redirect hop, an interim 100): keep only the last one's headers.
        headers->clear();
        return n;
    }
    std::string text = std::string(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return n;
    if ((text.front() == ' ' || text.front() == '\t') && !headers->empty()) {
        headers->back().second += " " + trim(text);  // folded continuation line
        return n;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return n;
    headers->emplace_back(trim(std::string_view(text).substr(0, colon)),
                          trim(std::string_view(text).substr(colon + 1)));
    return n;
}

// Asked by curl while a request runs: a non-zero answer ends the request.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    try {
        // user points at the session's own function, not at a copy. It cannot change meanwhile,
        // because set_abandon_check waits until the running request has given the session back.
        return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
    } catch (...) {
        return 1;  // nothing may leave through curl; a check that fails gives the request up
    }
}

}  // namespace

// Encodes byte by byte, so a UTF-8 character becomes several escapes. "a b&" gives "a+b%26": the
// space turns into '+', and '&' is 0x26, written as its two hexadecimal digits.
std::string quote_plus(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // A byte grows to three characters at most, so this space suffices without another allocation.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        // A pair adds at least its '=', even with an empty name and value, so out is empty only
        // before the first one.
        if (!out.empty())
            out += '&';
        out += quote_plus(name) + "=" + quote_plus(value);
    }
    return out;
}

// A list becomes a repeated name: x with "1" and "2" gives "x=1&x=2". An empty list adds nothing,
// nor does a value that is neither a text nor a list.
std::string urlencode(const Form& form)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [name, value] : form) {
        if (const auto* text = std::get_if<std::string>(&value))
            pairs.emplace_back(name, *text);
        else if (const auto* list = std::get_if<std::vector<std::string>>(&value))
            for (const auto& item : *list)
                pairs.emplace_back(name, item);
    }
    return urlencode(pairs);
}

// Gives the first match in any letter case. Of a header that comes several times, such as
// Set-Cookie, the others have to be read from headers directly.
std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (iequals(n, name))
            return v;
    return std::nullopt;
}

// Once the session is constructed, its settings, cookies and easy handle belong to whoever has
// taken it, from take to give_back. The mutex guards only busy, waiting and in_flight and is not
// held during a transfer; that is what lets a close get in while a request runs.
struct HttpSession::Impl {
    CURL* curl = nullptr;
    // The transfers run on a multi handle of the session's own, so that a
    // close can wake one that waits for its sockets (curl_multi_wakeup).
    CURLM* multi = nullptr;
    // curl keeps a pointer to this buffer on the handle, so it must live longer than one call of
    // perform. transfer writes the multi handle's failures here too.
    char error[CURL_ERROR_SIZE] = {};

    // One user of the session at a time: a request for its whole length, or
    // a change or a reading of its settings and cookies.
    std::mutex gate;
    std::condition_variable gate_cv;
    // A flag, not the held mutex, marks the session as taken, so that a waiting request can leave
    // at its deadline or at a close.
    bool busy = false;
    int waiting = 0;        // requests waiting for the session
    std::string in_flight;  // the request running, for the close's log line

    Headers defaults;
    // Held here because curl's jar matches cookies by host; everywhere_cookies adds these to a
    // request whatever its host is.
    std::vector<Cookie> everywhere;  // cookies without a domain
    ProxyConfig proxy;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
    std::string ca_bundle;
    std::function<bool()> abandoned;  // none: a request is never given up

    std::vector<std::string> jar_lines() const
    {
        std::vector<std::string> lines;
        struct curl_slist* list = nullptr;
        // curl makes this list anew for the call and leaves it to the caller to free.
        if (curl && curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
            for (auto* item = list; item; item = item->next)
                lines.emplace_back(item->data);
            curl_slist_free_all(list);
        }
        return lines;
    }
    // The jar's cookies; curl lists expired ones until it purges them.
    std::vector<Cookie> jar_cookies() const
    {
        const long long now = static_cast<long long>(std::time(nullptr));
        std::vector<Cookie> out;
        for (const auto& line : jar_lines())
            if (auto c = parse_netscape(line); c && (c->expires == 0 || c->expires > now))
                out.push_back(*c);
        return out;
    }
    // The option takes a cookie line or a command word: "ALL" empties the jar and "SESS" drops the
    // cookies that have no expiry.
    void jar_command(const std::string& line)
    {
        if (curl)
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    }

    // Builds the text for CURLOPT_COOKIE. Expired cookies, secure ones on a plain address and
    // those of another path are left out; then the request's own replace by name or are appended.
    // With a=1 and b=2 kept, and b=3 and c=4 from the request, the result is "a=1; b=3; c=4".
    std::string everywhere_cookies(const UrlParts& url, const std::vector<std::pair<std::string, std::string>>& own)
    {
        const long long now = static_cast<long long>(std::time(nullptr));
        std::vector<std::pair<std::string, std::string>> send;
        for (const auto& c : everywhere) {
            if (c.expires != 0 && c.expires <= now)
                continue;
            if (c.secure && url.scheme != "https")
                continue;
            if (path_matches(c.path, url.path))
                send.emplace_back(c.name, c.value);
        }
        // A cookie of the request replaces a jar cookie of the same name.
        for (const auto& [name, value] : own) {
            // A cookie that would break the header apart is passed over without an error, and the
            // request goes out without it.
            if (!valid_cookie(name, value))
                continue;
            auto it = std::find_if(send.begin(), send.end(), [&](const auto& p) { return p.first == name; });
            if (it != send.end())
                it->second = value;
            else
                send.emplace_back(name, value);
        }
        std::string text;
        for (const auto& [name, value] : send)
            text += (text.empty() ? "" : "; ") + name + "=" + value;
        return text;
    }

    // Waits until the session is free and takes it: nullptr. A request
    // (`closer` given) gives up when its session is closed or its deadline
    // passes: the reason then.
    const char* take(const HttpCloser* closer, const HttpRequest* req)
    {
        std::unique_lock lock(gate);
        // The close raises its flag first and locks the gate before it notifies. A waiter
        // therefore either sees the flag in this test or is already waiting when the notification
        // comes.
        const auto free_or_closed = [&] { return !busy || (closer && closer->closed()); };
        const int counted = closer ? 1 : 0;
        // Only requests are counted, as they are what a close ends; a settings call waits on until
        // the session is free.
        waiting += counted;
        bool in_time = true;
        // wait_until tests the condition first, so a free session is taken even when the deadline
        // is already past; perform compares the deadline with the clock again.
        if (req && req->deadline)
            in_time = gate_cv.wait_until(lock, *req->deadline, free_or_closed);
        else
            gate_cv.wait(lock, free_or_closed);
        waiting -= counted;
        // Tested before busy is set: a closed session refuses a request even when it is free, and
        // a refused request must leave busy alone, since another user may have set it.
        if (closer && closer->closed())
            return kClosed;
        if (!in_time)
            return kDeadlinePassed;
        busy = true;
        // Written under the gate, where wake_for_close reads it.
        if (req && closer)
            in_flight = request_text(*req);
        return nullptr;
    }
    // The session taken for a change or a reading of its settings and
    // cookies, given back at the end of the scope; also a request's, taken
    // already.
    struct Turn {
        // Without a closer and a deadline, take has no reason to refuse, so its answer can be
        // ignored. The wait lasts as long as the request that is running. Turns do not nest: a
        // second one inside the first would wait for itself.
        explicit Turn(Impl& session) : d(session) { d.take(nullptr, nullptr); }
        Turn(Impl& session, std::adopt_lock_t) : d(session) {}
        ~Turn() { d.give_back(); }
        // A copy would give the session back a second time, perhaps while another user has it.
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Impl& d;
    };
    void give_back()
    {
        {
            std::lock_guard lock(gate);
            busy = false;
            in_flight.clear();
        }
        // Notified after the lock is released, so that a woken waiter does not run straight into a
        // held mutex.
        gate_cv.notify_all();
    }
    // Wakes the request running and those waiting, so that they see the
    // close; what that ended, for the close's log line (nothing when no
    // request ran or waited).
    std::optional<std::string> wake_for_close()
    {
        std::string ended;
        {
            std::lock_guard lock(gate);
            if (!in_flight.empty())
                ended = "the close ended an HTTP request in flight: " + in_flight;
            if (waiting > 0)
                ended += (ended.empty() ? "the close ended " : "; and ") + std::to_string(waiting) +
                         (waiting == 1 ? " request" : " requests") + " waiting for its session";
        }
        gate_cv.notify_all();
        // Of the multi functions this is the one that may be called from another thread during a
        // transfer. When no poll is waiting at the moment, the next one returns at once, so the
        // wake is not lost.
        if (multi)
            curl_multi_wakeup(multi);
        if (ended.empty())
            return std::nullopt;
        return ended;
    }

    // curl_easy_perform on the session's multi handle, ended by the close.
    CURLcode transfer(const HttpCloser& closer, bool& ended_by_close);
    HttpResponse perform(const HttpRequest& req, const HttpCloser& closer);
};

// Runs the transfer step by step, so that the closer can be asked in between. A close is reported
// through ended_by_close, because result is still CURLE_OK when the loop is left that way.
CURLcode HttpSession::Impl::transfer(const HttpCloser& closer, bool& ended_by_close)
{
    // Multi errors have a code type of their own. The text goes into error, which perform prefers
    // to the general text of the returned code, so the actual reason reaches the caller.
    const auto multi_failed = [this](CURLMcode code) {
        std::snprintf(error, sizeof error, "%s", curl_multi_strerror(code));
        return CURLE_FAILED_INIT;
    };
    ended_by_close = false;
    if (!multi)
        return multi_failed(CURLM_BAD_HANDLE);
    if (const CURLMcode added = curl_multi_add_handle(multi, curl); added != CURLM_OK)
        return multi_failed(added);
    CURLcode result = CURLE_OK;
    for (;;) {
        // Asked before the first step too, so a close that came before the transfer began ends it
        // with nothing sent.
        if (closer.closed()) {
            ended_by_close = true;
            break;
        }
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            result = multi_failed(code);
            break;
        }
        int queued = 0;
        const CURLMsg* msg = curl_multi_info_read(multi, &queued);
        if (msg && msg->msg == CURLMSG_DONE) {
            // Copied out now, because the message belongs to curl and does not survive the removal
            // of the handle. Only one handle is on the multi handle, so the message is about this
            // request.
            result = msg->data.result;
            break;
        }
        // Returns on socket activity, on a timer of curl's own, on a wakeup or after kPollMs,
        // whichever is first. The loop then calls curl_multi_perform, within which curl asks the
        // abandon check.
        if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr); code != CURLM_OK) {
            result = multi_failed(code);
            break;
        }
    }
    // Whichever way the loop ends, the handle is taken off here; it has to be free before the next
    // request adds it again.
    curl_multi_remove_handle(multi, curl);
    return result;
}

// Expects the session to be taken by the caller. The strings and lists built here must live until
// transfer returns, since curl keeps plain pointers to some of them.
HttpResponse HttpSession::Impl::perform(const HttpRequest& req, const HttpCloser& closer)
{
    HttpResponse resp;
    if (!curl) {
        resp.error = "the HTTP client could not be created";
        return resp;
    }
    // Drops the options of the request before, with their pointers into data that is gone. Open
    // connections and the cookie jar outlast a reset.
    curl_easy_reset(curl);
    // A failure reports this text first, so one left from an earlier request would hide the real
    // reason.
    error[0] = '\0';
    // Asked once before anything is sent; during the transfer on_progress asks again.
    if (abandoned && abandoned()) {
        resp.url = req.url;
        resp.error = kAbandoned;
        return resp;
    }

    std::string method = req.method.empty() ? "GET" : req.method;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string url = with_query(req.url, req.params);
    resp.url = url;

    // Body and its type.
    Headers headers = merge_headers(defaults, req.headers);
    std::string body;
    std::optional<std::string> content_type;
    bool has_body = false;
    // When several are set, form goes before json and json before body. An empty form or body
    // counts as none, so a GET with it stays a plain GET, while JSON has some text even for an
    // empty value.
    if (req.form) {
        body = urlencode(*req.form);
        has_body = !body.empty();
        if (has_body)
            content_type = "application/x-www-form-urlencoded";
    } else if (req.json) {
        body = py::dumps(*req.json);
        has_body = true;
        content_type = "application/json";
    } else if (req.body) {
        body = *req.body;
        has_body = !body.empty();
    }
    // A type named by the request or by the session's defaults wins over the one derived from the
    // body.
    if (content_type && !find_header(headers, "Content-Type"))
        headers.emplace_back("Content-Type", *content_type);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Keeps curl from using signals for its time-outs, which do not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on HTTPS never falls back to plain HTTP on a
    // redirect: its cookies and body would travel in the clear.
    const bool https_only = url_parts(url).scheme == "https";
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode

    // Method.
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !has_body) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        // Every other method carries a body, an empty one included, so the
        // server sees a Content-Length as requests sends it.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // curl does not copy this text, so body must stay unchanged until the transfer has ended.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // POSTFIELDS alone makes the request a POST; this changes just the word in the request
        // line. A PUT, a DELETE and a GET with a body go this way.
        if (method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Headers. curl adds its own Content-Type to every body and Expect to big
    // ones; requests sends neither, so they go unless named.
    struct curl_slist* header_list = nullptr;
    bool header_ok = true;
    // curl_slist_append answers null when memory runs out and leaves the old list intact.
    // header_list therefore keeps its old head, which can still be freed.
    auto add_header = [&](const std::string& line) {
        if (!header_ok)
            return;
        auto* next = curl_slist_append(header_list, line.c_str());
        if (next)
            header_list = next;
        else
            header_ok = false;
    };
    for (const auto& [name, value] : headers) {
        // A line break in a value would begin another header, and a colon or space in a name would
        // move the place where the name ends. The whole request is refused, not just this header.
        if (name.empty() || has_control(name) || has_control(value) ||
            name.find_first_of(": ") != std::string::npos) {
            resp.error = "a header name or value holds a forbidden character";
            curl_slist_free_all(header_list);
            return resp;
        }
        // To curl "Name:" means that the header is to be left out, while "Name;" sends it with an
        // empty value.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    // The condition mirrors the choice of method above: only requests given POSTFIELDS would get a
    // Content-Type from curl.
    if (!find_header(headers, "Content-Type") && method != "HEAD" && !(method == "GET" && !has_body))
        add_header("Content-Type:");
    if (!find_header(headers, "Expect"))
        add_header("Expect:");
    if (!header_ok) {
        curl_slist_free_all(header_list);
        resp.error = "out of memory building the request headers";
        return resp;
    }
    // curl keeps the list by pointer, so it may be freed only after the transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    // Cookies: the jar (curl's, matched by host), the ones for every host and
    // the request's own. A Cookie header given by name replaces all of them.
    const UrlParts parts = url_parts(url);
    const bool own_cookie_header = find_header(headers, "Cookie");
    std::string extra_cookies;
    std::vector<std::string> saved_jar;
    if (own_cookie_header) {
        // curl would send the jar's matching cookies beside a Cookie header given by name, so the
        // lines are noted and the jar emptied before the transfer.
        saved_jar = jar_lines();
        jar_command("ALL");
    } else {
        extra_cookies = everywhere_cookies(parts, req.cookies);
        // Sent together with the jar's cookies that match the host; it does not replace them.
        if (!extra_cookies.empty())
            curl_easy_setopt(curl, CURLOPT_COOKIE, extra_cookies.c_str());
    }

    // Redirects.
    if (req.follow_redirects) {
        // Unless this is set, a 302 comes back as the response itself, with its Location header.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    }

    // Time-outs: the request's own (else the session's), and no later than
    // the caller's deadline.
    auto total = req.timeout.value_or(timeout);
    if (req.deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*req.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            curl_slist_free_all(header_list);
            resp.error = kDeadlinePassed;
            return resp;
        }
        // A total of 0 means no limit, so it counts as longer than the time left: time-out 0 with
        // 5 s to the deadline gives 5000 ms.
        if (total.count() <= 0 || total > left)
            total = left;
    }
    // Negative values become 0, which for curl is no limit on the whole request, and its built-in
    // default for the connect phase below.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(0, total.count())));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(0, connect_timeout.count())));

    // TLS: always verified, against the configured bundle or the system store.
    std::string ca = ca_bundle;
    // The session's own bundle goes before the setting. With both empty CAINFO stays unset and
    // curl's default store applies.
    if (ca.empty())
        ca = settings::value("tls/ca_bundle").toStdString();
    // The two checks belong together: PEER tests the certificate's chain, HOST at 2 that the
    // certificate names this host. The PROXY pair does the same for a proxy spoken to over TLS.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, ca.c_str());
    }

    // Proxy: only our own; the process environment's never applies.
    std::string proxy_url;
    if (proxy.enabled()) {
        const bool v6 = proxy.host.find(':') != std::string::npos && proxy.host.front() != '[';
        proxy_url = "http://" + (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" +
                    std::to_string(proxy.port > 0 ? proxy.port : 80);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
        // Set to empty, not left out: curl would otherwise take exceptions from the no_proxy
        // variable and go past the proxy.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        if (!proxy.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        }
    } else {
        // An empty text turns proxies off, whereas an unset option makes curl look for http_proxy
        // and its like.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    // Keeps a proxy's answer to CONNECT away from on_header, so that only the server's headers are
    // gathered.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp.text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &resp.headers);
    if (abandoned) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abandoned);
        // curl calls the progress function only when this is switched off from its default of 1.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    bool ended_by_close = false;
    const CURLcode rc = transfer(closer, ended_by_close);
    curl_slist_free_all(header_list);

    char* effective = nullptr;
    // After redirects this is the last address reached; the text is curl's, so it is copied. The
    // cookie repair below takes the host from it.
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        resp.url = effective;

    // Holds the cookies of the last response only, since on_header drops the headers of earlier
    // hops.
    std::vector<SetCookie> set_cookies;
    for (const auto& [name, value] : resp.headers)
        if (iequals(name, "Set-Cookie"))
            if (auto sc = parse_set_cookie(value))
                set_cookies.push_back(*sc);

    if (own_cookie_header) {
        // The jar was out of the way for this request; put it back, the
        // reply's cookies over it, and without those the reply expired.
        std::vector<Cookie> from_reply = jar_cookies();
        // The reply's cookies were read out just before. Emptying the jar again lets the saved
        // lines go in first and the reply's overwrite them.
        jar_command("ALL");
        const std::string host = url_parts(resp.url).host;
        for (const auto& line : saved_jar) {
            auto c = parse_netscape(line);
            // The jar does not list a cookie that the reply expired, so the Set-Cookie headers
            // have to tell: a saved "sid" of a.com is left out when a.com answers "sid=;
            // Max-Age=0". A saved line that cannot be parsed goes back unchanged.
            bool dropped = c && std::any_of(set_cookies.begin(), set_cookies.end(), [&](const SetCookie& sc) {
                               return sc.expired && sc.name == c->name && domain_matches(c->domain, c->host_only, host);
                           });
            if (!dropped)
                jar_command(line);
        }
        for (const auto& c : from_reply)
            jar_command(netscape_line(c));
    }

    if (rc != CURLE_OK || ended_by_close) {
        resp.status_code = 0;
        // The reasons are set in rising order of precedence: curl's detailed or general text, then
        // the abandon check, then the close.
        resp.error = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            resp.error = kAbandoned;
        if (ended_by_close)
            resp.error = kClosed;
        if (https_only && rc == CURLE_UNSUPPORTED_PROTOCOL)
            resp.error = "a redirect from HTTPS to plain HTTP was refused (" + resp.error + ")";
        while (!resp.error.empty() && (resp.error.back() == '\n' || resp.error.back() == '\r'))
            resp.error.pop_back();
        // What came in before the failure is thrown away, so that half a body cannot pass for an
        // answer; the address stays.
        resp.text.clear();
        resp.headers.clear();
        return resp;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A 404 or a 500 ends up here too, with its body: to curl a transfer that brought an error
    // status has succeeded.
    resp.status_code = status;
    // Taken in the order of the headers, so the last word on a name counts: set and then expired
    // leaves no cookie.
    for (const auto& sc : set_cookies) {
        if (sc.expired)
            resp.cookies.erase(sc.name);
        else
            resp.cookies[sc.name] = sc.value;
    }
    return resp;
}

// The flag goes up before the sessions are woken, so that whoever wakes finds it. The lines are
// logged after mutex_ is released, and join and leave need not wait for the log. mutex_ is taken
// before a session's gate here, so code that holds a gate must not wait for mutex_.
void HttpCloser::close()
{
    closed_ = true;
    std::vector<std::string> ended;
    {
        std::lock_guard lock(mutex_);
        for (HttpSession* session : sessions_)
            if (std::optional<std::string> line = session->d_->wake_for_close())
                ended.push_back(std::move(*line));
    }
    for (const std::string& line : ended)
        log::error(kLogger, line);
}

// The sessions are still in the list, so new requests pass again; requests that the close ended
// are not repeated.
void HttpCloser::reopen()
{
    closed_ = false;
}

void HttpCloser::join(HttpSession* session)
{
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
}

// Waits while a close walks the list. Once this returns, no close holds a pointer to the session
// any more.
void HttpCloser::leave(HttpSession* session)
{
    std::lock_guard lock(mutex_);
    std::erase(sessions_, session);
}

HttpSession::HttpSession() : HttpSession(nullptr) {}

// A session given no closer gets one of its own, so closer_ is not null and is used without a
// test. Either handle may be null if curl could not make it: perform and transfer answer that with
// an error.
HttpSession::HttpSession(std::shared_ptr<HttpCloser> closer)
    : closer_(closer ? std::move(closer) : std::make_shared<HttpCloser>()), d_(std::make_unique<Impl>())
{
    // Must come before the first handle: curl_easy_init would otherwise set the library up by
    // itself, outside the call_once.
    global_init();
    d_->curl = curl_easy_init();
    d_->multi = curl_multi_init();
    // The cookie engine starts once, with an empty jar, and outlives every
    // curl_easy_reset. Not through CURLOPT_COOKIEFILE: the list of files it
    // keeps is dropped, not freed, at each reset, a leak per request.
    if (d_->curl)
        curl_easy_setopt(d_->curl, CURLOPT_COOKIELIST, "Set-Cookie: pexaron-start=; Max-Age=0");
    // Comes last, so that a close can reach the session only when its handles are in place.
    closer_->join(this);
}

HttpSession::~HttpSession()
{
    // First of all: a close on another thread no longer reaches this session.
    closer_->leave(this);
    // The destructor does not take the session, so no request may be running or waiting on it by
    // now.
    if (d_->multi)
        curl_multi_cleanup(d_->multi);
    if (d_->curl)
        curl_easy_cleanup(d_->curl);
}

HttpResponse HttpSession::request(const HttpRequest& req)
{
    HttpResponse refused;
    refused.url = req.url;
    // A refusal returns before a Turn exists; otherwise it would give back a session that someone
    // else has taken.
    if (const char* why_not = d_->take(closer_.get(), &req)) {
        refused.error = why_not;
        return refused;
    }
    // take has marked the session already, so this Turn only gives it back, after a return and
    // after an exception alike.
    const Impl::Turn turn(*d_, std::adopt_lock);
    try {
        return d_->perform(req, *closer_);
    } catch (const std::exception& e) {
        refused.error = std::string("the request could not be made: ") + e.what();
        return refused;
    }
}

HttpResponse HttpSession::get(const std::string& url, const Headers& headers)
{
    HttpRequest req;
    req.url = url;
    req.headers = headers;
    return request(req);
}

HttpResponse HttpSession::post_form(const std::string& url, const Form& form, const Headers& headers)
{
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = headers;
    req.form = form;
    return request(req);
}

HttpResponse HttpSession::post_json(const std::string& url, const Json& body, const Headers& headers)
{
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = headers;
    req.json = body;
    return request(req);
}

// Turns redirects on itself, while the other shortcuts leave them at HttpRequest's default.
HttpResponse HttpSession::head(const std::string& url, const Headers& headers)
{
    HttpRequest req;
    req.method = "HEAD";
    req.url = url;
    req.headers = headers;
    req.follow_redirects = true;
    return request(req);
}

void HttpSession::set_default_header(const std::string& name, const std::string& value)
{
    update_default_headers({{name, value}});
}

// Replaces by name and adds new names; it takes none out. A default set to an empty value is still
// sent, as an empty header.
void HttpSession::update_default_headers(const Headers& headers)
{
    const Impl::Turn turn(*d_);
    d_->defaults = merge_headers(d_->defaults, headers);
}

Headers HttpSession::default_headers() const
{
    const Impl::Turn turn(*d_);
    return d_->defaults;
}

// Cookies without a domain go before the jar's. When several domains have the name, the first one
// that curl lists is returned.
std::optional<std::string> HttpSession::cookie(const std::string& name) const
{
    const Impl::Turn turn(*d_);
    for (const auto& c : d_->everywhere)
        if (c.name == name)
            return c.value;
    for (const auto& c : d_->jar_cookies())
        if (c.name == name)
            return c.value;
    return std::nullopt;
}

// The texts are checked before the session is taken, so a refusal does not wait. A cookie without
// a domain goes into everywhere, any other into curl's jar.
bool HttpSession::set_cookie(const Cookie& cookie)
{
    if (!valid_cookie(cookie.name, cookie.value) || has_control(cookie.domain) || has_control(cookie.path) ||
        cookie.domain.find_first_of(" \t;") != std::string::npos)
        return false;
    const Impl::Turn turn(*d_);
    if (cookie.domain.empty()) {
        Cookie c = cookie;
        if (c.path.empty())
            c.path = "/";
        // Name and path together are the key: "a" at "/" and "a" at "/x" stand side by side. The
        // empty path was made "/" above, so that both spellings meet.
        auto it = std::find_if(d_->everywhere.begin(), d_->everywhere.end(),
                               [&](const Cookie& o) { return o.name == c.name && o.path == c.path; });
        if (it != d_->everywhere.end())
            *it = c;
        else
            d_->everywhere.push_back(c);
        return true;
    }
    if (!d_->curl)
        return false;
    return curl_easy_setopt(d_->curl, CURLOPT_COOKIELIST, netscape_line(cookie).c_str()) == CURLE_OK;
}

bool HttpSession::set_cookie(const std::string& name, const std::string& value)
{
    Cookie c;
    c.name = name;
    c.value = value;
    return set_cookie(c);
}

// An expiry of 0 marks a cookie of the session. Both stores are cleared under one turn, and
// cookies with an expiry stay in both.
void HttpSession::clear_session_cookies()
{
    const Impl::Turn turn(*d_);
    d_->jar_command("SESS");
    std::erase_if(d_->everywhere, [](const Cookie& c) { return c.expires == 0; });
}

// Each call takes a turn of its own, since one held around them all would block the first. Old
// cookies go before the new ones are set, else the clearing could take those too. The new cookies
// have no domain and so go to every host.
void HttpSession::replace_session(const std::vector<std::pair<std::string, std::string>>& cookies,
                                  const Headers& headers)
{
    update_default_headers(headers);
    clear_session_cookies();
    for (const auto& [name, value] : cookies)
        set_cookie(name, value);
}

void HttpSession::clear_cookies()
{
    const Impl::Turn turn(*d_);
    d_->jar_command("ALL");
    d_->everywhere.clear();
}

std::vector<Cookie> HttpSession::cookies() const
{
    const Impl::Turn turn(*d_);
    std::vector<Cookie> out = d_->everywhere;
    for (const auto& c : d_->jar_cookies())
        out.push_back(c);
    return out;
}

// Counts from the next request on, because perform writes the proxy options anew each time.
void HttpSession::set_proxy(const ProxyConfig& proxy)
{
    const Impl::Turn turn(*d_);
    d_->proxy = proxy;
}

ProxyConfig HttpSession::proxy() const
{
    const Impl::Turn turn(*d_);
    return d_->proxy;
}

// Zero or less means no limit. A request's own timeout goes before this one, and its deadline can
// shorten either.
void HttpSession::set_timeout(std::chrono::milliseconds timeout)
{
    const Impl::Turn turn(*d_);
    d_->timeout = timeout;
}

void HttpSession::set_connect_timeout(std::chrono::milliseconds timeout)
{
    const Impl::Turn turn(*d_);
    d_->connect_timeout = timeout;
}

// An empty path hands the choice back to the tls/ca_bundle setting.
void HttpSession::set_ca_bundle(const std::string& path)
{
    const Impl::Turn turn(*d_);
    d_->ca_bundle = path;
}

// An empty function switches the check off. It runs on the requesting thread while the session is
// taken, so it must not call methods that take a turn: they would wait for the very request that
// is asking. If it throws during a transfer, the request is given up.
void HttpSession::set_abandon_check(std::function<bool()> abandoned)
{
    const Impl::Turn turn(*d_);
    d_->abandoned = std::move(abandoned);
}

}  // namespace platform
