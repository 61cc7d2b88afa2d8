#pragma once
// Cancels a margin order ("cancel-order"); the reply lands in one slot per
// connection.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Cancel_order : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& order_id) const;
};

}  // namespace diroderorir::ws::chanels
