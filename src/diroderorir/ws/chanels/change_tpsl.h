#pragma once
// Changes the stop-loss and take-profit of an order or position
// ("change-tpsl"); every value goes out as given.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Change_Tpsl : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const std::string& ID_Name, const Json& ID, const Json& stop_lose_kind,
                    const Json& stop_lose_value, const Json& take_profit_kind, const Json& take_profit_value,
                    const Json& use_trail_stop) const;
};

}  // namespace diroderorir::ws::chanels
