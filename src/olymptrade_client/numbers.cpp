#include "olymptrade_client/numbers.h"

#include <cmath>
#include <limits>

namespace olymptrade_client {

namespace {

// 2^63, exact in a double: every whole double below it and at or above its
// negative fits a long long.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

std::optional<double> finite_number(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<long long> whole_number(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || d >= kTwoTo63 || d < -kTwoTo63)
            return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

bool is_positive_id(const Json& value)
{
    if (!value.is_number_integer())
        return false;
    const std::optional<long long> id = whole_number(value);
    return id && *id > 0;
}

}  // namespace olymptrade_client
