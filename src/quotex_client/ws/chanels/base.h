#pragma once
// Common base of the Quotex request channels: a channel is bound to one
// connection object, builds one frame per call and hands it to that
// connection's sender; it never waits for an answer. Also the two frame forms
// the channels write: the socket.io event frame of the Quotex link and the
// numbered-event request of the leftover channels.
#include "platform/json.h"
#include "platform/socketio.h"

#include <string>
#include <string_view>

namespace quotex_client {
class quotex_client;
}

namespace quotex_client::ws::chanels {

using platform::Json;

// "42" and the JSON array [name] or [name, payload]: ", " between items,
// ": " after a member name, member order kept, texts escaped as JSON requires
// (non-ASCII as \uXXXX), whole floats with ".0". The text is valid JSON after
// its "42", so a socket.io server reads it back exactly.
using platform::socketio::event_frame;

// [{"t": 2, "e": e, "uuid": uuid, "d": d}] in the same writing, without any
// socket.io prefix: the request form of the leftover channels.
std::string numbered_request(int e, const Json& uuid, const Json& d);

class Base {
public:
    explicit Base(quotex_client& api) : api(api) {}

    // Hands the text unchanged to the connection's sender; true when it went
    // to an authorised, open link (a frame for a link not authorised or
    // closed is dropped without an error).
    bool send_websocket_request(const std::string& msg, bool no_force_send = true) const;
    // The same for an order, which the connection holds back once orders
    // are stopped (platform::OrdersStopped).
    bool send_order(const std::string& msg) const;

protected:
    // The connection the channel sends on; not owned, outlives the channel.
    quotex_client& api;
};

}  // namespace quotex_client::ws::chanels
