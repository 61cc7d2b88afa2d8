#pragma once
// Asks for the deferred (pending) orders of an instrument type
// ("get-deferred-orders").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class GetDeferredOrders : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& instrument_type) const;
};

}  // namespace diroderorir::ws::chanels
