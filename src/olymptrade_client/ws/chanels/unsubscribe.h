#pragma once
// The end of a quote stream (event 5), named by the broker's subscription id;
// without a request id the frame's uuid is the empty text.
#include "olymptrade_client/ws/chanels/base.h"

namespace olymptrade_client::ws::chanels {

class Unsubscribe : public Base {
public:
    using Base::Base;
    void operator()(const Json& sub_uid, const std::string& req_id = "") const
    {
        send_websocket_request(frame(sub_uid, req_id));
    }
    static Json frame(const Json& sub_uid, const std::string& req_id = "")
    {
        Json d = Json::object();
        d["sub_uid"] = sub_uid;
        return event_frame(5, req_id, Json::array({std::move(d)}));
    }
};

}  // namespace olymptrade_client::ws::chanels
