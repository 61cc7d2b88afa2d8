#pragma once
// The keep-alive frame 42["ps"], sent by the facade every 10 s.
#include "pocketoption_client/ws/chanels/base.h"

namespace pocketoption_client::ws::chanels {

class Ping_To_Server : public Base {
public:
    using Base::Base;
    static std::string frame() { return event_frame("ps"); }
    void operator()() { send_websocket_request(frame()); }
};

}  // namespace pocketoption_client::ws::chanels
