#pragma once
// The balance request: event 98 asking for event 54, the user's accounts.
#include "olymptrade_client/ws/chanels/base.h"

namespace olymptrade_client::ws::chanels {

class get_balance : public Base {
public:
    using Base::Base;
    void operator()(const std::string& req_id) const { send_websocket_request(frame(req_id)); }
    static Json frame(const std::string& req_id) { return event_frame(98, req_id, Json::array({54})); }
};

}  // namespace olymptrade_client::ws::chanels
