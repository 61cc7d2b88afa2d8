#pragma once
// Binary and turbo option buys ("binary-options.open-option"). The expiry and
// the option kind follow from the local clock: a mark among the next five
// whole minutes is a turbo option, a quarter hour further ahead a binary one.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Buyv3 : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // price and active go out unchanged; direction in lower case; duration in
    // minutes; the request id is sent as its text.
    void operator()(const Json& price, const Json& active, const Json& direction, const Json& duration,
                    const Json& request_id) const;
};

class Buyv3_by_raw_expired : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // option: "turbo" (type 3), "binary" (type 1) or an integer type id;
    // expired: the expiry in epoch seconds, cut to a whole second.
    void operator()(const Json& price, const Json& active, const Json& direction, const Json& option,
                    const Json& expired, const Json& request_id) const;
};

// The body shared by both buys, members in wire order.
Json open_option_message(const Json& price, const Json& active, long long expired, const Json& direction,
                         long long option_type_id, long long user_balance_id);
// The direction as sent: a text in lower case; anything else throws.
std::string lower_direction(const Json& direction);
// The expiry and option type id for `duration` minutes from the local clock.
std::pair<long long, long long> local_expiry_and_type(const Json& duration);

}  // namespace diroderorir::ws::chanels
