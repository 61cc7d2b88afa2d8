#pragma once
// The asset request: event 98 asking for the events 70, 73, 72, 74 and 1054.
#include "olymptrade_client/ws/chanels/base.h"

namespace olymptrade_client::ws::chanels {

class get_asset_data : public Base {
public:
    using Base::Base;
    void operator()(const std::string& req_id) const { send_websocket_request(frame(req_id)); }
    static Json frame(const std::string& req_id)
    {
        return event_frame(98, req_id, Json::array({70, 73, 72, 74, 1054}));
    }
};

}  // namespace olymptrade_client::ws::chanels
