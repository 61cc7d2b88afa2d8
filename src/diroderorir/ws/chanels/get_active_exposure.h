#pragma once
// Asks for the call and put exposure of an asset for one expiry
// ("get-active-exposure"); the expiry follows from the server time.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_Active_Exposure : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // "digital-option" (exactly) takes the digital expiry, any other type the
    // binary one; duration in minutes.
    void operator()(const Json& instrument_type, const Json& active_id, const Json& duration,
                    const std::string& request_id, const Json& currency = "USD") const;
};

}  // namespace diroderorir::ws::chanels
