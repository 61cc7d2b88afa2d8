#pragma once
// Asks for the overnight fee of a margin instrument ("get-overnight-fee").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_overnight_fee : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& instrument_type, const Json& active_id) const;
};

}  // namespace diroderorir::ws::chanels
