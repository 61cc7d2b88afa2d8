#pragma once
// The program's clock held at one instant for a scope; the system clock is
// back in force when the scope ends.
#include "platform/clock.h"

#include <chrono>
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

}  // namespace test_support
