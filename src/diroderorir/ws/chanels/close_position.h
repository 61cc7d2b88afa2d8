#pragma once
// Closes a margin position ("close-position").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Close_position : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& position_id) const;
};

}  // namespace diroderorir::ws::chanels
