#pragma once
// The WebSocket client of one Quotex link: the application object of the
// link with its four handlers, and the receive thread that runs it. The open,
// error and close handlers keep the link's flags; on_message is the
// dispatcher of every incoming frame: it answers the socket.io connect packet
// with the authorization frame, records the broker's acceptance, pairs
// binary-event headers with their attachment and files every recognised
// payload in a result slot of the connection object.
#include "platform/json.h"
#include "platform/receive_thread.h"
#include "platform/websocket_app.h"
#include "quotex_client/global_value.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quotex_client {
class quotex_client;
}

namespace quotex_client::ws {

class WebsocketClient : public std::enable_shared_from_this<WebsocketClient> {
public:
    // The headers of the two announced payloads, compared as whole texts.
    static constexpr const char* kMessageClos = R"(451-["s_orders/close",{"_placeholder":true,"num":0}])";
    static constexpr const char* kMessageCancel = R"(451-["s_orders/cancel",{"_placeholder":true,"num":0}])";
    static constexpr const char* kSettingsList = R"(451-["settings/list",{"_placeholder":true,"num":0}])";
    static constexpr const char* kCandleList = R"(451-["history/list/v2",{"_placeholder":true,"num":0}])";

    // Makes the application object for api's wss_url, header map and cookie
    // with the four handlers; connects nothing.
    WebsocketClient(std::weak_ptr<quotex_client> api, const std::string& url, platform::WebSocketApp::Options options);
    ~WebsocketClient();
    WebsocketClient(const WebsocketClient&) = delete;
    WebsocketClient& operator=(const WebsocketClient&) = delete;

    // The application object; its id() is the connection id.
    platform::WebSocketApp& wss() { return wss_; }
    std::uint64_t id() const { return wss_.id(); }

    // The link's state, made by the connection object before the loop runs.
    void attach_state(std::shared_ptr<global_value::ConnectionState> state);
    std::shared_ptr<global_value::ConnectionState> state() const { return state_; }

    // Starts the receive thread: one run of the socket's loop (the link is
    // never reopened). The thread keeps this object alive until it ends.
    void start();
    // Waits until the receive thread has ended; true when it has (or never started).
    bool wait_finished(std::chrono::milliseconds timeout) const { return thread_.wait_finished(timeout); }
    bool running() const { return thread_.running(); }
    bool on_receive_thread() const { return thread_.on_this_thread(); }

    // The announced deal-closed or order-cancelled header ("" when none).
    std::string status() const;

    // The four handlers.
    void on_open(platform::WebSocketApp& wss);
    void on_error(platform::WebSocketApp& wss, const std::string& error);
    void on_close(platform::WebSocketApp& wss, std::optional<int> close_status_code,
                  std::optional<std::string> close_msg);
    // One frame: text, or the bytes of a binary frame.
    void on_message(platform::WebSocketApp& wss, const std::string& raw_message, bool binary);

private:
    // Step 8 of the dispatch: the payload filed by its content.
    void dispatch_content(quotex_client& api, const platform::Json& P);

    std::weak_ptr<quotex_client> api_;
    const platform::WebSocketApp::Options options_;
    platform::WebSocketApp wss_;
    std::shared_ptr<global_value::ConnectionState> state_;
    std::string status_;  // receive thread only, read by status() under status_mutex_
    mutable std::mutex status_mutex_;

    platform::ReceiveThread thread_;
};

}  // namespace quotex_client::ws
