#pragma once
// Expiry times of Quotex orders. An order of a given length expires at the
// start of a whole minute: the next minutes counted from the start of the
// current local minute, one more when the order is placed in the second half
// of that minute. The minutes are real minutes, so an order placed on the
// night the clocks change still expires the given time after it was placed.
//
// The expiry menu of the client (get_expiration_time, get_remaning_time) and
// date_to_timestamp are the same marks as the IQ Option client's; they are
// offered here as the Quotex client's own names.
#include "diroderorir/expiration.h"

namespace quotex_client {

using diroderorir::date_to_timestamp;
using diroderorir::get_expiration_time;
using diroderorir::get_remaning_time;
using diroderorir::LocalDateTime;

// The expiry of an order of `duration` seconds placed at `timestamp` (epoch
// seconds, fraction allowed): the start of the local minute of `timestamp`
// plus the whole minutes of duration / 60, plus one more when the second of
// `timestamp` is 30 or more. Whole epoch seconds, as a float. Throws
// std::out_of_range for a moment the platform cannot convert.
double get_expiration_time_quotex(double timestamp, double duration);

}  // namespace quotex_client
