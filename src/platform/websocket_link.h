#pragma once
// The plumbing every broker's WebSocket client shares: the application
// object with its four handlers, the connection object it reports to, the
// state of its link, the receive thread that runs the socket's loop, and the
// locked send. A client derives from it, gives the handlers its broker's
// meaning (calling these first) and keeps its dispatcher to itself.
//
// Api is the connection object (held weakly: the client never keeps it
// alive); State derives from platform::ConnectionState.
#include "platform/logging.h"
#include "platform/order_gate.h"
#include "platform/receive_thread.h"
#include "platform/websocket_app.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The part that does not depend on the broker: the application object, its
// handlers and the receive thread.
class WebSocketLinkCore : public std::enable_shared_from_this<WebSocketLinkCore> {
public:
    // Makes the application object for `url` with the four handlers;
    // connects nothing. `logger`: the client's log channel (a literal).
    WebSocketLinkCore(const std::string& url, WebSocketApp::Options options, std::string_view logger);
    virtual ~WebSocketLinkCore();
    WebSocketLinkCore(const WebSocketLinkCore&) = delete;
    WebSocketLinkCore& operator=(const WebSocketLinkCore&) = delete;

    // The application object; its id() is the connection id.
    WebSocketApp& wss() { return wss_; }
    std::uint64_t id() const { return wss_.id(); }

    // Starts the receive thread, which runs run() once and keeps this object
    // alive until it ends. A second call does nothing.
    void start();
    // Waits until the receive thread has ended; true when it has (or never
    // started). On the receive thread itself it returns false at once.
    bool wait_finished(std::chrono::milliseconds timeout) const { return thread_.wait_finished(timeout); }
    bool running() const { return thread_.running(); }
    bool on_receive_thread() const { return thread_.on_this_thread(); }

    // The four handlers, on the receive thread.
    virtual void on_open(WebSocketApp& wss);
    virtual void on_message(WebSocketApp& wss, const std::string& message, bool binary) = 0;
    virtual void on_error(WebSocketApp& wss, const std::string& error) = 0;
    virtual void on_close(WebSocketApp& wss, std::optional<int> close_status_code,
                          std::optional<std::string> close_msg) = 0;

protected:
    // The receive thread's work: one run of the socket's loop (the link is
    // never reopened). A client that reruns after a drop replaces it.
    virtual void run();

    const WebSocketApp::Options& options() const { return options_; }
    std::string_view logger() const { return logger_; }

private:
    const std::string_view logger_;
    const WebSocketApp::Options options_;
    WebSocketApp wss_;
    ReceiveThread thread_;
};

template <class Api, class State>
class WebSocketLink : public WebSocketLinkCore {
public:
    WebSocketLink(std::weak_ptr<Api> api, const std::string& url, WebSocketApp::Options options,
                  std::string_view logger)
        : WebSocketLinkCore(url, std::move(options), logger), api_(std::move(api))
    {
    }

    // The state of this link, made by the connection object before the
    // receive loop starts.
    void attach_state(std::shared_ptr<State> state) { state_ = std::move(state); }
    std::shared_ptr<State> state() const { return state_; }

    // Stops for good: the state is marked closed (every wait on it ends) and
    // the socket closed; the receive loop then ends.
    void stop()
    {
        if (state_)
            state_->mark_closed();
        wss().close();
    }

    // How a locked send ended.
    enum class Sent { Yes, NotOpen, LockBusy, OnReceiveThread };
    // Sends one text frame while holding the link's send lock, waited for
    // at most `timeout`. Nothing is sent from the receive thread (which holds
    // the lock while it handles a frame), without the lock, or once the
    // state is closed. An order is held back once orders are stopped, looked
    // at with the lock held, after however long it took: OrdersStopped is
    // thrown then.
    Sent send_locked(const std::string& frame, std::chrono::milliseconds timeout,
                     WriteKind kind = WriteKind::Request)
    {
        if (on_receive_thread())
            return Sent::OnReceiveThread;
        std::unique_lock lock(state_->ssl_Mutex, std::defer_lock);
        if (!lock.try_lock_for(timeout))
            return Sent::LockBusy;
        check_order_gate(kind);
        if (state_->closed())
            return Sent::NotOpen;
        return wss().send(frame) ? Sent::Yes : Sent::NotOpen;
    }

    // These record the link's state; a client adds its own steps after them.
    void on_error(WebSocketApp&, const std::string& error) override
    {
        log::error(logger(), error);
        if (state_)
            state_->set_error(error);
    }
    void on_close(WebSocketApp&, std::optional<int>, std::optional<std::string>) override
    {
        log::debug(logger(), "Websocket connection closed.");
        if (state_)
            state_->set_check_websocket_if_connect(0);
    }

protected:
    // The connection object, while it lives.
    std::shared_ptr<Api> api() const { return api_.lock(); }

    std::shared_ptr<State> state_;

private:
    const std::weak_ptr<Api> api_;
};

}  // namespace platform
