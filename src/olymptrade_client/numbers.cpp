#include "olymptrade_client/numbers.h"

#include <cmath>

namespace olymptrade_client {

namespace {

// 2^63, exact in a double: every whole double below it and at or above its
// negative fits a long long.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

std::optional<long long> whole_number(const Json& value)
{
    if (value.is_number_integer())
        return platform::whole_number(&value);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d >= kTwoTo63 || d < -kTwoTo63)
            return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

}  // namespace olymptrade_client
