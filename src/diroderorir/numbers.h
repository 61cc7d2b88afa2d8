#pragma once
// Range checks on numbers that come from outside (the broker's frames, a
// caller's arguments) before this client turns them into integers or
// multiplies them: a value that does not fit is refused, never converted.
#include "platform/json.h"

#include <optional>
#include <string>

namespace diroderorir {

// value * factor, or nothing when the product does not fit in a long long.
std::optional<long long> checked_product(long long value, long long factor);

// Whether every number in the value is finite: no NaN, no infinity.
bool all_finite(const platform::Json& value);

// The JSON text of a refused value for a log line, cut short: a hostile
// frame must not write a megabyte into the log.
std::string refused_text(const platform::Json& value);

}  // namespace diroderorir
