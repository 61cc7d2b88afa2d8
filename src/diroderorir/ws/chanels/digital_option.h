#pragma once
// Digital option requests: place (an older and a newer form), close one
// position, close several. The answers are filed under the request id.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Digital_options_place_digital_option : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // Version "1.0": user_balance_id, the instrument id and the amount as texts.
    void operator()(const Json& instrument_id, const Json& amount, const std::string& request_id) const;
};

class Digital_options_place_digital_option_V2 : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // An instrument id beginning with "do" goes out as version "2.0" with
    // instrument_index 0 and the asset id read between "do" and the first
    // "A"; any other text as version "1.0". A non-text id throws.
    void operator()(const Json& instrument_id, const Json& amount, const std::string& request_id) const;
};

class Digital_options_close_position : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& position_id, const std::string& request_id) const;
};

class Digital_options_close_position_batch : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& position_ids, const std::string& request_id) const;
};

}  // namespace diroderorir::ws::chanels
