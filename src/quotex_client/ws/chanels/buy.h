#pragma once
// Opening and cancelling an order: the events "orders/open" and "orders/cancel".
#include "quotex_client/ws/chanels/base.h"

namespace quotex_client::ws::chanels {

class buy_binary : public Base {
public:
    using Base::Base;
    // One "orders/open" frame on this connection, carrying the connection's
    // own account flag as "isDemo". Numbers go out in the kind given (a
    // float expiry with ".0"). True when the frame went out; throws
    // platform::OrdersStopped once orders are stopped.
    bool operator()(const std::string& asset, const Json& amount, const std::string& dir, const Json& duration,
                    const std::string& req_id, int option_type = 1) const;
    // The frame: {"asset", "amount", "action", "requestId", "isDemo", "time", "optionType"}.
    static std::string frame(const std::string& asset, const Json& amount, const std::string& dir,
                             const std::string& req_id, int isDemo, const Json& duration, int option_type);
};

class cancelOrder : public Base {
public:
    using Base::Base;
    // One "orders/cancel" frame whose "ticket" is the ticket's text form.
    bool operator()(const Json& ticket) const;
    static std::string frame(const Json& ticket);
};

}  // namespace quotex_client::ws::chanels
