#pragma once
// The WebSocket side of one Olymp Trade connection: the application object
// with its receive thread, the handlers that record the link's state, and
// the dispatcher that files every incoming frame (a JSON array of event
// objects) into the reply slots of the connection object. An answer to a
// request or the close of a deal is filed only while somebody waits for it
// (Connection::requests, Connection::deals). Numbers are read with their
// range checked: a frame whose event number is no whole number long long
// holds is dropped whole, and an event with a malformed field (NaN, an
// infinity or 1e300 where a finite number or an id belongs, a text for a
// number or the reverse) is passed over, with one log line each.
#include "olymptrade_client/global_value.h"
#include "platform/json.h"
#include "platform/websocket_link.h"

#include <memory>
#include <optional>
#include <string>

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

class WebsocketClient : public platform::WebSocketLink<Connection, global_value::ConnectionState> {
public:
    // Makes the application object for `url` with the four handlers (the
    // handshake cookie and the proxy are in `options`); connects nothing.
    // The receive thread runs the socket once (no reconnect).
    WebsocketClient(std::weak_ptr<Connection> api, const std::string& url, platform::WebSocketApp::Options options);

    // Handles one frame under the connection's send lock, which is free
    // again however the handling ends. One event that cannot be handled is
    // logged and passed over; the other events of its frame are handled.
    void on_message(platform::WebSocketApp& wss, const std::string& raw_message_s, bool binary) override;
    void on_open(platform::WebSocketApp& wss) override;
    void on_close(platform::WebSocketApp& wss, std::optional<int> close_status_code,
                  std::optional<std::string> close_msg) override;

private:
    void dispatch(Connection& api, const std::string& text);
    void handle_event(Connection& api, const Json& event);
};

}  // namespace olymptrade_client::ws
