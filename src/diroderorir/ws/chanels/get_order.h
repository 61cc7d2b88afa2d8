#pragma once
// Asks for one order by its id ("get-order"); the answer is filed under the
// request id. The trade result is read through it.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_order : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& order_id, const std::string& request_id) const;
};

}  // namespace diroderorir::ws::chanels
