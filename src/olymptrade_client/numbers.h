#pragma once
// Numbers the broker sends, read with their range checked: a value that no
// double or long long of ours can hold as meant (NaN, an infinity, 1e300 where
// a whole number belongs) is refused as a malformed field, before anything is
// computed from it.
#include "platform/json.h"

#include <optional>

namespace olymptrade_client {

using platform::Json;

// A JSON number that is a whole number long long holds: an integer in its
// range or a whole finite float within it (23.0 is 23); nullopt otherwise
// (1e300, 2^64 - 1, NaN, 2.5, "23").
std::optional<long long> whole_number(const Json& value);

}  // namespace olymptrade_client
