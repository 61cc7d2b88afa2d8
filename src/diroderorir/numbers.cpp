/*
 * Guards for numbers and JSON values: an overflow-checked product, a recursive finiteness test and
 * a shortened text for logging.
 */
#include "diroderorir/numbers.h"

#include "platform/pytext.h"

#include <cmath>

namespace diroderorir {

std::optional<long long> checked_product(long long value, long long factor)
{
    long long product = 0;
    // The builtin returns true on overflow: 5000000000 * 2000000000 is 10^19, above the limit of
    // about 9.22 * 10^18, so nothing is returned.
    if (__builtin_mul_overflow(value, factor, &product))
        return std::nullopt;
    return product;
}

bool all_finite(const platform::Json& value)
{
    // parse_json bounds the nesting, so the walk's depth is bounded too.
    switch (value.type()) {
    case platform::Json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case platform::Json::value_t::array:
    case platform::Json::value_t::object:
        // Iterating an object visits its values, not its keys; an empty container counts as
        // finite.
        for (const platform::Json& element : value) {
            if (!all_finite(element))
                return false;
        }
        return true;
    default:
        return true;
    }
}

std::string refused_text(const platform::Json& value)
{
    constexpr std::size_t kShown = 64;
    std::string text = platform::py::dumps(value);
    if (text.size() > kShown) {
        // The cut counts bytes, and the dots come on top: a 65-byte text becomes 67 bytes long.
        text.resize(kShown);
        text += "...";
    }
    return text;
}

}  // namespace diroderorir
