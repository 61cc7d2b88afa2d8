#pragma once
// Asks for the instrument list of one instrument type ("get-instruments").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_instruments : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& types) const;
};

}  // namespace diroderorir::ws::chanels
