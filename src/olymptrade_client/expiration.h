#pragma once
// The expiry-time helpers of the Olymp Trade client package. Nothing in the
// client calls them (its orders carry a duration, not an expiry); they are
// the same marks as the other binary-option clients': five whole minutes,
// then quarter hours.
#include "diroderorir/expiration.h"

namespace olymptrade_client {

using diroderorir::date_to_timestamp;
using diroderorir::get_expiration_time;
using diroderorir::get_remaning_time;
using diroderorir::LocalDateTime;

}  // namespace olymptrade_client
