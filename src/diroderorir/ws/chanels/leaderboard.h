/*
 * Declares the functor that sends one leaderboard query.
 */
#pragma once
// Asks for the traders' leaderboard ("request-leaderboard-deals-client").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Leader_Board : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // No argument has a default, so a caller gives all nine, in this order: countries, position
    // range, counts of near traders, counts of top traders, and type.
    void operator()(const Json& country_id, const Json& user_country_id, const Json& from_position,
                    const Json& to_position, const Json& near_traders_country_count, const Json& near_traders_count,
                    const Json& top_country_count, const Json& top_count, const Json& top_type) const;
};

}  // namespace diroderorir::ws::chanels
