#pragma once
// Callback-style WebSocket client (RFC 6455) over QtWebSockets. run_forever()
// turns the calling thread into the receive thread: it opens the socket, runs
// an event loop there until the socket closes, then calls on_close and returns.
// It may be called again on the same object (also from inside on_close) to
// reconnect. send() and close() may be called from any thread.
//
// A QCoreApplication must exist; the calling thread may be any thread (a plain
// std::thread too): the run creates the thread's event dispatcher itself.
#include "platform/http_session.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class WebSocketApp {
public:
    struct Options {
        // Extra handshake headers, sent as given. The library owns Host,
        // Connection, Upgrade and Sec-WebSocket-*: those are dropped (so no
        // compression is ever advertised). An "Origin" here is used when
        // `origin` is empty, a "Cookie" here when `cookie` is empty; either
        // way the handshake carries at most one of each.
        Headers headers;
        std::string cookie;   // "Cookie" header value; empty: none
        std::string origin;   // empty: none (the library makes up no Origin)
        ProxyConfig proxy;    // HTTP proxy (CONNECT) with optional basic auth; port 0: 80.
                              // No proxy: a direct connection, whatever the environment says.
        std::string ca_bundle;  // PEM file; empty: the setting "tls/ca_bundle", else the system store
        double ping_interval_s = 0;    // 0: no pings of our own
        double ping_timeout_s = 0;     // no pong this long after a ping: the socket is dropped; 0: no limit
        double connect_timeout_s = 30;  // deadline for TCP, proxy, TLS and handshake together; 0: none
    };

    using OpenHandler = std::function<void(WebSocketApp&)>;
    using MessageHandler = std::function<void(WebSocketApp&, const std::string& data, bool binary)>;
    using ErrorHandler = std::function<void(WebSocketApp&, const std::string& error)>;
    // code and reason are absent when no close frame came (a drop, a failure,
    // our own close); the reason is also absent when the frame carried none.
    // A close frame without a status code is seen as 1000 (QtWebSockets does
    // not tell the two apart).
    using CloseHandler = std::function<void(WebSocketApp&, std::optional<int> code,
                                            std::optional<std::string> reason)>;

    explicit WebSocketApp(std::string url);
    WebSocketApp(std::string url, Options options);
    // Must not run while run_forever runs on another thread.
    ~WebSocketApp();
    WebSocketApp(const WebSocketApp&) = delete;
    WebSocketApp& operator=(const WebSocketApp&) = delete;

    // Any handler may be left empty. Set them before run_forever. They run on
    // the receive thread; an exception escaping one is caught and logged.
    OpenHandler on_open;        // after the handshake, before any message
    MessageHandler on_message;  // every text (UTF-8) and binary message
    ErrorHandler on_error;      // the first failure of a run: connect, TLS, proxy, handshake, receive, ping time-out
    CloseHandler on_close;      // once per run, after the socket and its loop are gone

    // Blocks until the socket is closed (by either side, a drop, or a failed
    // connect: on_error then on_close). Returns whether the socket opened.
    // Returns false at once, calling no handler, when a run of this object is
    // already active.
    bool run_forever();
    // As run_forever, with options replacing those given at construction for this run.
    bool run_forever(const Options& options);

    // Hands a text (or binary) frame to the socket; true when the socket was
    // open at that moment. On the receive thread the frame is written at
    // once; from any other thread it is queued to the receive thread, and the
    // caller never waits for that thread.
    bool send(const std::string& data, bool binary = false);
    // Asks the socket to close (a close frame when open, else the connect is
    // abandoned); returns at once. Called while no run is active, it makes the
    // next run end at once (so a thread that was started but has not reached
    // run_forever yet still ends).
    void close(int code = 1000, const std::string& reason = {});
    bool is_open() const { return open_.load(); }

    // Process-wide unique, never reused: the identity of this application object.
    std::uint64_t id() const { return id_; }
    std::string url() const;
    void set_url(std::string url);  // used by the next run

private:
    struct Loop;
    void open_socket(Loop& loop, const std::string& url, const Options& options);
    void fail(Loop& loop, const std::string& error, int rank = 1);
    void finish_if_unconnected(Loop& loop);

    std::string url_;  // guarded by mutex_
    const Options options_;
    const std::uint64_t id_;
    std::atomic<bool> open_{false};
    std::atomic<bool> closing_{false};  // a close asked for while no run was active
    mutable std::mutex mutex_;
    Loop* loop_ = nullptr;  // the running loop, guarded by mutex_
};

}  // namespace platform
