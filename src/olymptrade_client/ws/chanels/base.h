#pragma once
// Common base of the Olymp Trade request channels. A frame is a list of one
// event object {"t": 2, "e": event number, "uuid": request id, "d": data}
// (keys in this order; the time request has no "d"); a channel builds its
// frame at call time from its arguments and the connection's selected
// account, hands it to the connection's sender and never waits for the
// answer. The frame builders are public so their bytes can be checked.
#include "platform/json.h"

#include <string>
#include <utility>

namespace olymptrade_client::ws::chanels {

using platform::Json;

// The account an order goes to: its group ("demo" or "real") and its id, read
// together so they always belong to the same account.
using OrderAccount = std::pair<std::string, Json>;

// What a channel needs of its connection. The connection object implements
// it; tests plug in a recording fake.
class FrameSender {
public:
    virtual ~FrameSender() = default;
    // Writes the frame (platform::py::dumps) as one text message under the
    // connection's send lock. Throws when it could not be handed to an open
    // socket; nothing is queued or retried.
    virtual void send_websocket_request(const Json& frame) = 0;
    // The same for a frame that places an order: held back once orders are
    // stopped (looked at with the send lock held), with
    // platform::OrdersStopped.
    virtual void send_order(const Json& frame) = 0;
    // The selected account with its group, read at each call.
    virtual OrderAccount order_account() const = 0;
};

// [{"t": 2, "e": e, "uuid": uuid, "d": d}].
Json event_frame(int e, const std::string& uuid, Json d);
// [{"t": 2, "e": e, "uuid": uuid}]: a request without data.
Json event_frame(int e, const std::string& uuid);

class Base {
public:
    explicit Base(FrameSender& api) : api(api) {}

    // Hands the frame to the connection's sender.
    void send_websocket_request(const Json& msg) const { api.send_websocket_request(msg); }
    void send_order(const Json& msg) const { api.send_order(msg); }

protected:
    // The connection the channel sends on; not owned.
    FrameSender& api;
};

}  // namespace olymptrade_client::ws::chanels
