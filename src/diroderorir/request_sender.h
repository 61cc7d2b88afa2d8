#pragma once
// What a request channel needs of the IQ Option connection: a way to send one
// request envelope, the balance the connection trades on and the broker's
// clock. The connection object implements it; tests plug in a recording fake.
#include "platform/json.h"

#include <string>

namespace diroderorir {

class RequestSender {
public:
    virtual ~RequestSender() = default;

    // Writes the envelope {"name": name, "msg": msg, "request_id": request_id}
    // (members in this order, serialised with platform::py::dumps) as one text
    // frame. With no_force_send true the connection's send lock is held for
    // the write; false writes without it, for the one caller that already holds
    // that lock (the heartbeat answer inside the dispatcher). Implementations
    // keep these defaults: callers rely on them.
    virtual void send_websocket_request(const std::string& name, const platform::Json& msg,
                                        const std::string& request_id = "", bool no_force_send = true) = 0;
    // The same, under the send lock, for a request that places an order: it
    // is not written once orders are stopped (platform/order_gate.h), which
    // is looked at right before the write, after any wait for the lock or
    // reconnect; platform::OrdersStopped is thrown then.
    virtual void send_order_request(const std::string& name, const platform::Json& msg,
                                    const std::string& request_id) = 0;

    // The id of the balance the connection trades on, as it was stored (the
    // dispatcher stores the broker's number, the account switch may store a
    // text); null while no balance is selected. Read at each call, so a switch
    // of balance is seen by the next request.
    virtual platform::Json balance_id() const = 0;

    // The broker's clock in seconds (the connection's TimeSync). Throws
    // ws::objects::ServerTimeUnavailable while the connection holds no time.
    virtual double server_timestamp() const = 0;
};

}  // namespace diroderorir
