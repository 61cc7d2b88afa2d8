#pragma once
// One blocking HTTP session (libcurl easy handle): cookie jar, default headers,
// proxy with basic auth, time-outs, TLS always verified against the configured
// CA bundle. Every broker client and the vendor client use this class.
// Failures are values: a transport failure gives a response with status 0 and
// `error` set; nothing throws out of request(). One request runs at a time on
// a session; its owner's close (HttpCloser) ends it, and those waiting for
// the session, at once.
#include "platform/json.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// A form field: null is left out, a text is sent once, a list once per element.
using FormValue = std::variant<std::monostate, std::string, std::vector<std::string>>;
using Form = std::vector<std::pair<std::string, FormValue>>;

// Python's urllib.parse.quote_plus (safe=""): letters, digits and "_.-~" kept,
// a space as '+', every other byte as %XX (upper-case hex).
std::string quote_plus(std::string_view text);
// urlencode(pairs, doseq=True) as requests writes form bodies and query
// strings: "a=1&b=x+y", a list once per element, a null left out.
std::string urlencode(const Form& form);
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

struct ProxyConfig {
    std::string host;  // empty: no proxy
    int port = 0;      // 0: 80, as an "http://host" proxy address without a port
    std::string user;  // empty: no authentication
    std::string password;
    bool enabled() const { return !host.empty(); }
};

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    std::vector<std::pair<std::string, std::string>> params{};  // appended as a query string
    Headers headers{};                                          // over the session's defaults, by name
    // Body: at most one of these. Methods other than GET and HEAD always send
    // a body (an empty one when none is given), with Content-Length.
    std::optional<Form> form{};         // application/x-www-form-urlencoded, in order
    std::optional<Json> json{};         // written with py::dumps, Content-Type application/json
    std::optional<std::string> body{};  // sent exactly as given
    // Cookies for this request only, beside the jar's; they do not enter the
    // jar. A "Cookie" header of the request (or a default one) replaces every
    // cookie: then neither the jar nor these are sent, as requests does.
    std::vector<std::pair<std::string, std::string>> cookies{};
    bool follow_redirects = false;
    std::optional<std::chrono::milliseconds> timeout{};  // none: the session's; 0: no limit
    // The moment the caller's wait is over: the request gives up then, also
    // while it still waits for the session (another request running on it),
    // and its transfer ends by then whatever the timeout. None: no limit but
    // the timeout, and a request waits for the session as long as it takes.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

struct HttpResponse {
    long status_code = 0;  // 0 when no reply came
    std::string text;      // body
    Headers headers;       // reply headers in order (last response of a redirect chain)
    // Cookies the (final) reply set, by name; cookies it expired are left out.
    std::map<std::string, std::string> cookies;
    std::string url;       // final URL after redirects
    std::string error;     // transport failure text; empty when a reply came

    bool ok() const { return error.empty() && status_code >= 200 && status_code < 400; }
    bool transport_failed() const { return !error.empty(); }
    // First header of that name, case-insensitive.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<Json> json() const { return parse_json(text); }
};

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // empty: sent to every host
    std::string path = "/";
    bool secure = false;
    long long expires = 0;   // Unix time; 0: a session cookie
    bool host_only = false;  // with a domain: that host only, not its subdomains
};

class HttpSession;

// What a broker client's close uses to end its HTTP requests: every session
// made with one closer (the client's own session and the short-lived ones it
// makes for a login or a re-login) ends with it. Shared by those sessions;
// any thread may call.
class HttpCloser {
public:
    HttpCloser() = default;
    HttpCloser(const HttpCloser&) = delete;
    HttpCloser& operator=(const HttpCloser&) = delete;

    // Ends at once every request running on its sessions or waiting for
    // one of them, and refuses their next requests until reopen(): each
    // fails as a request that got no answer (status 0, `error` set). Says
    // in the log which request in flight it ended.
    void close();
    // Lets requests run again (the owner connects anew, or logs out after
    // its close).
    void reopen();
    bool closed() const { return closed_.load(); }

private:
    friend class HttpSession;
    void join(HttpSession* session);
    void leave(HttpSession* session);

    std::atomic<bool> closed_{false};
    std::mutex mutex_;  // guards sessions_; a session leaves under it before it goes
    std::vector<HttpSession*> sessions_;
};

class HttpSession {
public:
    // A session with a closer of its own.
    HttpSession();
    // A session that ends with `closer` (and with the sessions that share
    // it); none: a closer of its own.
    explicit HttpSession(std::shared_ptr<HttpCloser> closer);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    HttpResponse request(const HttpRequest& req);
    HttpResponse get(const std::string& url, const Headers& headers = {});
    HttpResponse post_form(const std::string& url, const Form& form, const Headers& headers = {});
    HttpResponse post_json(const std::string& url, const Json& body, const Headers& headers = {});
    // HEAD that follows redirects; the response's url is the final address.
    // (request() with method "HEAD" follows them only when asked.)
    HttpResponse head(const std::string& url, const Headers& headers = {});

    // Default headers, sent with every request unless the request names the header.
    void set_default_header(const std::string& name, const std::string& value);
    void update_default_headers(const Headers& headers);  // same name replaced
    Headers default_headers() const;

    // Cookie jar. A cookie without a domain goes to every host. A name or
    // value that could break the Cookie header (control bytes, ';', a name
    // with '=' or blanks) is refused: set_cookie returns false.
    std::optional<std::string> cookie(const std::string& name) const;
    bool set_cookie(const Cookie& cookie);
    bool set_cookie(const std::string& name, const std::string& value);  // every host, path "/"
    void clear_session_cookies();  // drops cookies without an expiry time
    // A broker connection's set_session: merges `headers` into the defaults,
    // drops the session cookies, then adds `cookies` for every host.
    void replace_session(const std::vector<std::pair<std::string, std::string>>& cookies, const Headers& headers);
    void clear_cookies();
    std::vector<Cookie> cookies() const;

    void set_proxy(const ProxyConfig& proxy);  // environment proxies never apply
    ProxyConfig proxy() const;
    void set_timeout(std::chrono::milliseconds timeout);  // whole request; default 30 s; 0: no limit
    void set_connect_timeout(std::chrono::milliseconds timeout);  // default 15 s; 0: curl's own (300 s)
    // CA bundle file; empty: the setting "tls/ca_bundle", else the system store.
    void set_ca_bundle(const std::string& path);
    // Asked before a request and while it runs (as data moves, and about
    // once a second while it waits for an answer): true gives the request
    // up, a transport failure. None by default.
    void set_abandon_check(std::function<bool()> abandoned);

    // The session's closer, for the sessions that are to end with this one.
    const std::shared_ptr<HttpCloser>& closer() const { return closer_; }
    // The closer's close and reopen: they act on every session made with it.
    void close() { closer_->close(); }
    void reopen() { closer_->reopen(); }

private:
    friend class HttpCloser;
    struct Impl;

    const std::shared_ptr<HttpCloser> closer_;
    std::unique_ptr<Impl> d_;
};

}  // namespace platform
