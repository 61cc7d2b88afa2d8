#pragma once
// The WebSocket client of one Quotex link: the application object of the
// link with its four handlers, and the receive thread that runs it. The open,
// error and close handlers keep the link's flags; on_message is the
// dispatcher of every incoming frame: it answers the socket.io connect packet
// with the authorization frame, records the broker's acceptance, pairs
// binary-event headers with their attachment and files every recognised
// payload in a result slot of the connection object.
#include "platform/json.h"
#include "platform/websocket_link.h"
#include "quotex_client/global_value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quotex_client {
class quotex_client;
}

namespace quotex_client::ws {

class WebsocketClient : public platform::WebSocketLink<quotex_client, global_value::ConnectionState> {
public:
    // The headers of the two announced payloads, compared as whole texts.
    static constexpr const char* kMessageClos = R"(451-["s_orders/close",{"_placeholder":true,"num":0}])";
    static constexpr const char* kMessageCancel = R"(451-["s_orders/cancel",{"_placeholder":true,"num":0}])";
    static constexpr const char* kSettingsList = R"(451-["settings/list",{"_placeholder":true,"num":0}])";
    static constexpr const char* kCandleList = R"(451-["history/list/v2",{"_placeholder":true,"num":0}])";

    // Makes the application object for api's wss_url, header map and cookie
    // with the four handlers; connects nothing. The receive thread runs the
    // socket's loop once: the link is never reopened.
    WebsocketClient(std::weak_ptr<quotex_client> api, const std::string& url, platform::WebSocketApp::Options options);

    // The announced deal-closed or order-cancelled header ("" when none).
    std::string status() const;

    void on_error(platform::WebSocketApp& wss, const std::string& error) override;
    void on_close(platform::WebSocketApp& wss, std::optional<int> close_status_code,
                  std::optional<std::string> close_msg) override;
    // One frame: text, or the bytes of a binary frame.
    void on_message(platform::WebSocketApp& wss, const std::string& raw_message, bool binary) override;

private:
    void run() override;
    // Step 8 of the dispatch: the payload filed by its content.
    void dispatch_content(quotex_client& api, const platform::Json& P);

    std::string status_;  // receive thread only, read by status() under status_mutex_
    mutable std::mutex status_mutex_;
};

}  // namespace quotex_client::ws
