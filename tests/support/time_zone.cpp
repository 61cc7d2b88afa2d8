/*
 * Calls tzset after each change of TZ, because functions such as localtime_r need not read the
 * variable again themselves.
 */
#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace test_support {

ScopedTimeZone::ScopedTimeZone(const char* tz)
{
    if (const char* old = std::getenv("TZ"))
        saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (saved_)
        setenv("TZ", saved_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace test_support
