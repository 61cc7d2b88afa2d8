#pragma once
// The WebSocket side of one Pocket Option connection start: socket.io over
// engine protocol 4. The client owns the WebSocket application object and
// its receive thread; its handlers answer the engine's handshake and pings,
// send the stored authorization frame, mark the connection authorised when
// the broker confirms it, and file every event payload into the reply slots
// of the connection object. It never reconnects: a closed link stays closed.
#include "platform/json.h"
#include "platform/websocket_link.h"
#include "pocketoption_client/global_value.h"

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

class WebsocketClient : public platform::WebSocketLink<pocketoption_client, global_value::ConnectionState> {
public:
    // Makes the application object for the URL with the connection object's
    // handshake headers and the four handlers; connects nothing. The receive
    // thread runs the socket's loop once.
    WebsocketClient(std::weak_ptr<pocketoption_client> api, const std::string& url,
                    platform::WebSocketApp::Options options);

    // One incoming frame (text, or binary when `binary`). Holds the send lock
    // for the whole handling, released on every path.
    void on_message(platform::WebSocketApp& wss, const std::string& frame, bool binary) override;
    void on_close(platform::WebSocketApp& wss, std::optional<int> close_status_code,
                  std::optional<std::string> close_msg) override;

private:
    void handle(pocketoption_client& api, const std::string& frame, bool binary);
    // False for a binary frame that no binary event announced as its one
    // attachment; such a frame is not read.
    bool paired(const std::string& frame, bool binary);
    bool apply_pending_payload(pocketoption_client& api, const std::string& frame, bool binary);
    void authorize(const std::string& frame);
    void file_by_shape(pocketoption_client& api, const std::string& frame);
    // Writes a frame of the handshake directly on the socket (no lock: the
    // receive thread already holds it).
    void send_direct(const std::string& frame);

    // A binary event announced its one attachment, which has not come yet
    // (receive thread only).
    bool attachment_due_ = false;
};

}  // namespace pocketoption_client::ws
