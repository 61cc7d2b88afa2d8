#pragma once
// The WebSocket side of one Olymp Trade connection: the application object
// with its receive thread, the handlers that record the link's state, and
// the dispatcher that files every incoming frame (a JSON array of event
// objects) into the reply slots of the connection object.
#include "olymptrade_client/global_value.h"
#include "platform/json.h"
#include "platform/websocket_app.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace olymptrade_client {
class Connection;
}

namespace olymptrade_client::ws {

using platform::Json;

// The request id of a frame as the broker writes it (compact, no blank after
// a colon): the text from seven characters after the first "uuid" up to the
// next double quote; nullopt when the text holds no "uuid" or no closing
// quote. A frame written with a blank after the colon gives "".
std::optional<std::string> uuid_of_text(const std::string& text);

class WebsocketClient : public std::enable_shared_from_this<WebsocketClient> {
public:
    // Makes the application object for `url` with the four handlers (the
    // handshake cookie and the proxy are in `options`); connects nothing.
    WebsocketClient(std::weak_ptr<Connection> api, const std::string& url, platform::WebSocketApp::Options options);
    ~WebsocketClient();
    WebsocketClient(const WebsocketClient&) = delete;
    WebsocketClient& operator=(const WebsocketClient&) = delete;

    // The application object; its id() is the connection id.
    platform::WebSocketApp& wss() { return wss_; }
    std::uint64_t id() const { return wss_.id(); }

    // The state of this socket, made by the connection object before the
    // receive loop starts.
    void attach_state(std::shared_ptr<global_value::ConnectionState> state);
    std::shared_ptr<global_value::ConnectionState> state() const { return state_; }

    // Starts the receive thread, which runs the socket once (no reconnect)
    // and keeps this object alive until it ends.
    void start();
    // Closes the socket; the receive thread then ends.
    void stop();
    // Waits until the receive thread has ended; true when it has (or never
    // started). On the receive thread itself it returns false at once.
    bool wait_finished(std::chrono::milliseconds timeout) const;
    bool running() const;

    // Handles one frame under the connection's send lock, which is free
    // again however the handling ends. One event that cannot be handled is
    // logged and passed over; the other events of its frame are handled.
    void on_message(platform::WebSocketApp* ws, const std::string& raw_message_s);
    void on_error(platform::WebSocketApp& wss, const std::string& error);
    void on_open(platform::WebSocketApp& wss);
    void on_close(platform::WebSocketApp& wss, std::optional<int> close_status_code,
                  std::optional<std::string> close_msg);

private:
    void dispatch(Connection& api, const std::string& text);
    void handle_event(Connection& api, const Json& event);
    void run();

    const std::weak_ptr<Connection> api_;
    const platform::WebSocketApp::Options options_;
    platform::WebSocketApp wss_;
    std::shared_ptr<global_value::ConnectionState> state_;

    mutable std::mutex thread_mutex_;
    mutable std::condition_variable thread_cv_;
    bool started_ = false;
    bool finished_ = false;
    std::thread::id thread_id_;
};

}  // namespace olymptrade_client::ws
