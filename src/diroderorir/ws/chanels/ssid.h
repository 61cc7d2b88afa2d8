#pragma once
// Authenticates the WebSocket with the session id ("authenticate"); the
// broker answers "authenticated" with true or false.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Ssid : public Base {
public:
    static constexpr const char* name = "authenticate";
    using Base::Base;
    void operator()(const Json& ssid, const std::string& req_id) const;
};

}  // namespace diroderorir::ws::chanels
