#pragma once
// The keep-alive frames: the event "tick" and the engine ping "2".
#include "quotex_client/ws/chanels/base.h"

namespace quotex_client::ws::chanels {

class Ping_To_Server : public Base {
public:
    using Base::Base;
    static constexpr std::string_view kFrame = R"(42["tick"])";
    bool operator()() const;
};

class Ping_To_Server_2 : public Base {
public:
    using Base::Base;
    static constexpr std::string_view kFrame = platform::socketio::kPing;
    bool operator()() const;
};

}  // namespace quotex_client::ws::chanels
