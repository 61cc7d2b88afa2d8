#pragma once
// Expiry times of Pocket Option options on the local clock: the next five
// minute marks and the quarter hours more than five minutes ahead, the mark
// closest to a wanted trade length, and the menu of marks with the seconds
// left until each. No operation of the client calls them (an order carries
// its duration in seconds); they are part of what the client offers.
//
// The broker's marks are the same as IQ Option's binary and turbo marks, so
// both clients compute them in one place (diroderorir/expiration.h, which
// also says how the marks behave on the nights the clocks change).
#include "diroderorir/expiration.h"

#include <utility>
#include <vector>

namespace pocketoption_client {

using diroderorir::LocalDateTime;

// Epoch seconds of a naive local date-time, whole (sub-seconds dropped).
inline double date_to_timestamp(const LocalDateTime& dt)
{
    return diroderorir::date_to_timestamp(dt);
}

// (expiry in whole epoch seconds, position 0 to 54 of the chosen mark): the
// mark whose time left on the program's clock is closest to `duration`
// minutes, the earlier position on a tie.
inline std::pair<long long, int> get_expiration_time(double timestamp, double duration)
{
    return diroderorir::get_expiration_time(timestamp, duration);
}

// The 16 marks as (label in minutes: 1 to 5, then 15 to 165; seconds left).
inline std::vector<std::pair<int, long long>> get_remaning_time(double timestamp)
{
    return diroderorir::get_remaning_time(timestamp);
}

}  // namespace pocketoption_client
