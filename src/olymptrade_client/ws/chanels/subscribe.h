#pragma once
// The quote stream of one pair (event 8) and the candle history of one pair
// (event 10).
#include "olymptrade_client/ws/chanels/base.h"

namespace olymptrade_client::ws::chanels {

class Subscribe : public Base {
public:
    using Base::Base;
    void operator()(const Json& asset, const std::string& req_id) const { send_websocket_request(frame(asset, req_id)); }
    static Json frame(const Json& asset, const std::string& req_id);
};

// `to`: the end of the range in whole epoch seconds; "solid" goes out as the
// JSON literal true.
class GetCandles : public Base {
public:
    using Base::Base;
    void operator()(const Json& pair, const Json& size, const Json& to, const std::string& uuid) const
    {
        send_websocket_request(frame(pair, size, to, uuid));
    }
    static Json frame(const Json& pair, const Json& size, const Json& to, const std::string& uuid);
};

}  // namespace olymptrade_client::ws::chanels
