#pragma once
// Switches the automatic margin call of an order or position
// ("change-auto-margin-call"); ID_Name is "order_id" or "position_id".
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class ChangeAutoMarginCall : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const std::string& ID_Name, const Json& ID, const Json& auto_margin_call) const;
};

}  // namespace diroderorir::ws::chanels
