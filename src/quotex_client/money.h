#pragma once
// Amounts of money the broker reports (balances, profits, refunds, stakes).
// A broker, a proxy or a broken network can put anything in their place; an
// amount is taken only when it is a number, finite and within what any
// account could hold. Past that bound a value is noise rather than money
// (and past 2^53 a double no longer holds whole units exactly), so it is
// refused where it arrives, before anything is computed or filed from it.
#include "platform/json.h"

#include <cmath>

namespace quotex_client {

inline constexpr double kMaxAmount = 1e15;

inline bool is_amount(const platform::Json& value)
{
    if (!value.is_number())
        return false;
    const double d = value.get<double>();
    return std::isfinite(d) && std::fabs(d) <= kMaxAmount;
}

}  // namespace quotex_client
