#include "quotex_client/expiration.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace quotex_client {

double get_expiration_time_quotex(double timestamp, double duration)
{
    if (!std::isfinite(timestamp) || !std::isfinite(duration))
        throw std::out_of_range("timestamp out of range for platform localtime()");
    // The second is read from the moment rounded to the microsecond, as the
    // local date-time of a float timestamp is.
    double whole = std::floor(timestamp);
    if (std::nearbyint((timestamp - whole) * 1e6) >= 1e6)
        whole += 1;
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (static_cast<double>(t) != whole || !localtime_r(&t, &tm))
        throw std::out_of_range("timestamp out of range for platform localtime()");
    const double minute_start = whole - tm.tm_sec;
    const long long minutes = static_cast<long long>(std::trunc(duration / 60.0)) + (tm.tm_sec >= 30 ? 1 : 0);
    return minute_start + 60.0 * static_cast<double>(minutes);
}

}  // namespace quotex_client
