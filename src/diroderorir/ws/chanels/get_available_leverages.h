#pragma once
// Asks for the leverages available on an instrument ("get-available-leverages").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_available_leverages : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // actives: one asset id, or the empty text for no particular asset.
    void operator()(const Json& instrument_type, const Json& actives) const;
};

}  // namespace diroderorir::ws::chanels
