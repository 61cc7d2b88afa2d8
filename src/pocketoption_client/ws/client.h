#pragma once
// The WebSocket side of one Pocket Option connection start: socket.io over
// engine protocol 4. The client owns the WebSocket application object and
// its receive thread; its handlers answer the engine's handshake and pings,
// send the stored authorization frame, mark the connection authorised when
// the broker confirms it, and file every event payload into the reply slots
// of the connection object. It never reconnects: a closed link stays closed.
#include "platform/json.h"
#include "platform/receive_thread.h"
#include "platform/websocket_app.h"
#include "pocketoption_client/global_value.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace pocketoption_client {
class pocketoption_client;
}

namespace pocketoption_client::ws {

using platform::Json;

// The header frames of the three events whose payload follows as a binary
// attachment, compared byte for byte.
inline constexpr const char* kAssetsHeader = R"(451-["updateAssets",{"_placeholder":true,"num":0}])";
inline constexpr const char* kStreamHeader = R"(451-["updateStream",{"_placeholder":true,"num":0}])";
inline constexpr const char* kBalanceHeader = R"(451-["successupdateBalance",{"_placeholder":true,"num":0}])";

class WebsocketClient : public std::enable_shared_from_this<WebsocketClient> {
public:
    // Makes the application object for the URL with the connection object's
    // handshake headers and the four handlers; connects nothing.
    WebsocketClient(std::weak_ptr<pocketoption_client> api, const std::string& url,
                    platform::WebSocketApp::Options options);
    ~WebsocketClient();
    WebsocketClient(const WebsocketClient&) = delete;
    WebsocketClient& operator=(const WebsocketClient&) = delete;

    // The application object; its id() is the connection id.
    platform::WebSocketApp& wss() { return wss_; }
    std::uint64_t id() const { return wss_.id(); }

    void attach_state(std::shared_ptr<global_value::ConnectionState> state);
    std::shared_ptr<global_value::ConnectionState> state() const { return state_; }

    // Starts the receive thread, which runs the socket's loop once. The
    // thread keeps this object alive until it ends.
    void start();
    // Closes the socket; the loop then ends.
    void stop();
    // Waits until the receive thread has ended; true when it has (or never started).
    bool wait_finished(std::chrono::milliseconds timeout) const;
    bool running() const;
    bool on_receive_thread() const;

    // One incoming frame (text, or binary when `binary`). Holds the send lock
    // for the whole handling, released on every path.
    void on_message(const std::string& frame, bool binary);
    void on_error(const std::string& error);
    void on_open();
    void on_close(std::optional<int> close_status_code, std::optional<std::string> close_msg);

private:
    void handle(pocketoption_client& api, const std::string& frame, bool binary);
    bool apply_pending_payload(pocketoption_client& api, const std::string& frame, bool binary);
    void authorize(const std::string& frame);
    void file_by_shape(pocketoption_client& api, const std::string& frame);
    // Writes a frame of the handshake directly on the socket (no lock: the
    // receive thread already holds it).
    void send_direct(const std::string& frame);
    const std::weak_ptr<pocketoption_client> api_;
    const platform::WebSocketApp::Options options_;
    platform::WebSocketApp wss_;
    std::shared_ptr<global_value::ConnectionState> state_;
    platform::ReceiveThread thread_;
};

}  // namespace pocketoption_client::ws
