#pragma once
// Asks for the strike list of a digital-option underlying for its next
// expiry ("get-strike-list").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Strike_list : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // duration in whole minutes; the expiry comes from the server time.
    void operator()(const Json& underlying, const Json& duration) const;
    long long get_digital_expiration_time(long long duration) const
    {
        return digital_expiration_from_server(api, duration);
    }
};

}  // namespace diroderorir::ws::chanels
