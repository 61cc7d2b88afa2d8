#pragma once
// REST calls to one service, fit for many threads at once. Each call runs on
// an HttpSession of its own for its whole length: an idle one from a small
// pool (so connections are reused), or a new one when none is idle. No curl
// handle is ever used by two threads at once, and no call waits for another.
// Calls carry no cookies from earlier calls. The reply is HttpSession's:
// status_code (0 when no reply came, with `error` set), text, headers;
// nothing throws out of call().
#include "platform/http_session.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct RestRequest {
    std::string method = "GET";
    std::string path;  // after the base address, as "/fapi/v2/balance"
    // Written as urlencode(query) after a "?": sign that same text.
    std::vector<std::pair<std::string, std::string>> query;
    Headers headers;                   // over the client's default headers, by name
    std::optional<std::string> body;   // sent exactly as given (name its Content-Type in headers)
    std::optional<std::chrono::milliseconds> timeout;  // none: the client's
};

class RestClient {
public:
    // base_url: scheme and host (with a port where needed), no trailing "/",
    // e.g. "https://fapi.example.com". Up to max_idle sessions are kept for
    // reuse between calls.
    explicit RestClient(std::string base_url, std::size_t max_idle = 4);
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    HttpResponse call(const RestRequest& request);

    // Settings for the calls that begin afterwards.
    void set_timeout(std::chrono::milliseconds timeout);  // whole call; default 10 s; 0: no limit
    void set_proxy(const ProxyConfig& proxy);             // default: none (environment proxies never apply)
    void set_ca_bundle(const std::string& path);          // empty: as HttpSession
    void set_default_header(const std::string& name, const std::string& value);  // same name replaced

    const std::string& base_url() const { return base_url_; }
    // The idle sessions kept now (for tests).
    std::size_t idle_sessions() const;

private:
    struct Config {
        std::chrono::milliseconds timeout{10000};
        ProxyConfig proxy;
        std::string ca_bundle;
        Headers default_headers;
    };
    struct Pooled {
        std::unique_ptr<HttpSession> session;
        std::uint64_t generation = 0;
    };
    Pooled take();
    void give_back(Pooled pooled);
    void reconfigure(const std::function<void(Config&)>& change);

    const std::string base_url_;
    const std::size_t max_idle_;
    mutable std::mutex mutex_;  // guards the three below
    Config config_;
    std::uint64_t generation_ = 0;  // bumped by every settings change
    std::vector<Pooled> idle_;
};

}  // namespace platform
