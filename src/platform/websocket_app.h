#pragma once
// Callback-style WebSocket client (RFC 6455) over QtWebSockets. run_forever()
// turns the calling thread into the receive thread: it opens the socket, runs
// an event loop there until the socket closes, then calls on_close and returns.
// It may be called again on the same object (also from inside on_close) to
// reconnect. send() and close() may be called from any thread.
#include "platform/http_session.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QWebSocket;
class QEventLoop;

namespace platform {

class WebSocketApp {
public:
    struct Options {
        Headers headers;      // extra handshake headers; Connection/Upgrade/Sec-WebSocket-* are dropped
        std::string cookie;   // "Cookie" header value; empty: none
        std::string origin;   // empty: none
        ProxyConfig proxy;    // HTTP proxy with optional basic auth
        std::string ca_bundle;  // empty: the setting "tls/ca_bundle", else the system store
        int ping_interval_s = 0;  // 0: no pings of our own
        int ping_timeout_s = 0;   // no pong within this: the socket is dropped
        int connect_timeout_s = 30;  // handshake deadline
    };

    using OpenHandler = std::function<void(WebSocketApp&)>;
    using MessageHandler = std::function<void(WebSocketApp&, const std::string& data, bool binary)>;
    using ErrorHandler = std::function<void(WebSocketApp&, const std::string& error)>;
    // code and reason are absent when the close frame carried none (or no frame came).
    using CloseHandler = std::function<void(WebSocketApp&, std::optional<int> code,
                                            std::optional<std::string> reason)>;

    explicit WebSocketApp(std::string url, Options options = {});
    ~WebSocketApp();
    WebSocketApp(const WebSocketApp&) = delete;
    WebSocketApp& operator=(const WebSocketApp&) = delete;

    // Any handler may be left empty. Set them before run_forever.
    OpenHandler on_open;
    MessageHandler on_message;
    ErrorHandler on_error;
    CloseHandler on_close;

    // Blocks until the socket is closed (by either side, a drop, or a failed
    // handshake: on_error then on_close). Exceptions thrown by handlers are
    // caught and logged. Returns false when the socket never opened.
    bool run_forever();
    // As run_forever, with options replacing those given at construction.
    bool run_forever(const Options& options);

    // Hands a text (or binary) frame to the socket; true when the socket was
    // open at that moment. Never waits for the receive thread.
    bool send(const std::string& data, bool binary = false);
    // Asks the socket to close (normal closure); returns at once.
    void close(int code = 1000, const std::string& reason = {});
    bool is_open() const { return open_.load(); }

    // Process-wide unique, never reused: the identity of this application object.
    std::uint64_t id() const { return id_; }
    const std::string& url() const { return url_; }
    void set_url(std::string url);

private:
    struct Loop;
    std::string url_;
    Options options_;
    const std::uint64_t id_;
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};
    mutable std::mutex mutex_;
    Loop* loop_ = nullptr;  // the running loop, guarded by mutex_
};

}  // namespace platform
