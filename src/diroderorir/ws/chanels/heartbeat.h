#pragma once
// The answer to the broker's heartbeat. It is sent from inside the
// dispatcher, which already holds the connection's send lock, so it is the one
// request that sends without taking that lock.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Heartbeat : public Base {
public:
    static constexpr const char* name = "heartbeat";
    using Base::Base;
    // Echoes the heartbeat as an integer, with the server clock in
    // milliseconds; throws (sending nothing) while no server time is held.
    void operator()(const Json& heartbeatTime) const;
};

}  // namespace diroderorir::ws::chanels
