#pragma once
// The program's clock held at one instant for a scope; the system clock is
// back in force when the scope ends.
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <memory>

namespace test_support {

class PinnedClock {
public:
    // The instant as time since the epoch (seconds, milliseconds, ...).
    explicit PinnedClock(std::chrono::system_clock::duration since_epoch)
        : clock_(std::make_shared<platform::FixedClock>(platform::Clock::TimePoint(since_epoch)))
    {
        platform::Clock::install(clock_);
    }
    ~PinnedClock() { platform::Clock::install(nullptr); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

    platform::FixedClock& clock() { return *clock_; }

private:
    std::shared_ptr<platform::FixedClock> clock_;
};

// The instant of a UTC calendar date and time.
inline platform::Clock::TimePoint utc(int y, int mo, int d, int h = 12, int mi = 0, int s = 0)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

}  // namespace test_support
