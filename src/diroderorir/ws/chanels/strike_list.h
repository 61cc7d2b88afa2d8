#pragma once
// Asks for the strike list of a digital-option underlying for its next
// expiry ("get-strike-list").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Strike_list : public DigitalExpiryBase {
public:
    static constexpr const char* name = "sendMessage";
    using DigitalExpiryBase::DigitalExpiryBase;
    // duration in whole minutes; the expiry comes from the server time.
    void operator()(const Json& underlying, const Json& duration) const;
};

}  // namespace diroderorir::ws::chanels
