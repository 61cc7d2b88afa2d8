#pragma once
// Places a margin order ("place-order-temp") with leverage, limit and stop
// prices, stop-loss and take-profit, trailing stop and automatic margin call.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Buy_place_order_temp : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& instrument_type, const Json& instrument_id, const Json& side, const Json& amount,
                    const Json& leverage, const Json& type, const Json& limit_price, const Json& stop_price,
                    const Json& stop_lose_kind, const Json& stop_lose_value, const Json& take_profit_kind,
                    const Json& take_profit_value, const Json& use_trail_stop, const Json& auto_margin_call,
                    const Json& use_token_for_commission, const std::string& req_id = "") const;
};

}  // namespace diroderorir::ws::chanels
