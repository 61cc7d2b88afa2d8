#pragma once
// The request channels of the Pocket Option client: small function objects,
// each bound to one connection object, that build one outgoing frame and
// hand it to the connection object's sender. Every frame is written by the
// JSON writer: "42" and the array of the event name and its payload, with
// ", " and ": " between the tokens, so a text value holding a quote, a
// backslash or an apostrophe travels exactly as given.
#include "platform/json.h"
#include "platform/socketio.h"

#include <string>

namespace pocketoption_client {
class pocketoption_client;
}

namespace pocketoption_client::ws::chanels {

using platform::Json;

// "42" followed by ["name"] or ["name", payload], with ", " and ": ".
using platform::socketio::event_frame;

// A request record of the numbered-event form, in a one-element list:
// [{"t": 2, "e": e, "uuid": uuid, "d": d}] ("d" left out when null).
Json numbered_request(int e, const Json& uuid, const Json& d);

class Base {
public:
    explicit Base(pocketoption_client& api) : api(api) {}

    // Hands the frame to the connection object's sender: sent only while
    // the connection is authorised, otherwise dropped without a word (false).
    bool send_websocket_request(const std::string& msg, bool no_force_send = true);
    // The same for an order, which the connection holds back once orders
    // are stopped (platform::OrdersStopped).
    bool send_order(const std::string& msg);
    // A request record is no frame of this link: dropped while the
    // connection is not authorised, refused with std::invalid_argument
    // (nothing sent) while it is.
    void send_request_record(const Json& record);

protected:
    pocketoption_client& api;
};

}  // namespace pocketoption_client::ws::chanels
