#pragma once
// The order channels: "openOrder" places an option, "cancelOrder" cancels one.
// Neither waits: the broker's answer to an order reaches the facade through
// the connection object's request_data, filed under the order's request id.
#include "pocketoption_client/ws/chanels/base.h"

#include <string>

namespace pocketoption_client::ws::chanels {

class buy_binary : public Base {
public:
    using Base::Base;
    // The order frame: session, asset, amount (the number as given), action,
    // requestId (always a JSON text), isDemo, time (the duration in seconds
    // as given) and optionType 100, in this order.
    static std::string frame(const std::string& session, const std::string& asset, const Json& amount,
                             const std::string& dir, const std::string& req_id, int is_demo, const Json& duration);
    // Takes the session from the connection's authorization frame and the
    // account from its account_mode_isDemo at this moment. False when the
    // frame was dropped (the connection not authorised). Throws
    // std::out_of_range when the connection has no authorization frame and
    // std::invalid_argument when that frame holds no session, and
    // platform::OrdersStopped once orders are stopped; nothing is sent then.
    bool operator()(const std::string& asset, const Json& amount, const std::string& dir, const Json& duration,
                    const std::string& req_id);
};

class cancelOrder : public Base {
public:
    using Base::Base;
    // {"ticket": the ticket as text} (a number as its digits).
    static std::string frame(const Json& ticket);
    // False when the frame was dropped (the connection not authorised, or
    // closed); throws SendError when the link fails as it is sent.
    bool operator()(const Json& ticket);
};

}  // namespace pocketoption_client::ws::chanels
