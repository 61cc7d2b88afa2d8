#pragma once
// Sells open options before expiry ("sell-options").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Sell_Option : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // A list of option ids goes out as it is; a single id as a list of one.
    void operator()(const Json& options_ids, const std::string& request_id) const;
};

}  // namespace diroderorir::ws::chanels
