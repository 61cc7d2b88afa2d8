#pragma once
// Subscribing to the broker's own trade signals: the event "signal/subscribe".
// (The numbered-event subscription of another broker's link, which this link
// cannot carry, is not offered.)
#include "quotex_client/ws/chanels/base.h"

namespace quotex_client::ws::chanels {

class Subscribe_Signal : public Base {
public:
    using Base::Base;
    static constexpr std::string_view kFrame = R"(42["signal/subscribe"])";
    bool operator()() const;
};

}  // namespace quotex_client::ws::chanels
