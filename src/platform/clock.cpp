#include "platform/clock.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const Clock> clock;
};

Installed& installed()
{
    static Installed slot;
    return slot;
}

// What instance() hands out. A reference to an installed clock could dangle
// once another clock replaces it; this one holds the clock in force for the
// length of each call instead.
class ClockInForce final : public Clock {
public:
    TimePoint now() const override { return Clock::current()->now(); }
};

}  // namespace

const Clock& Clock::instance()
{
    static const ClockInForce in_force;
    return in_force;
}

std::shared_ptr<const Clock> Clock::current()
{
    static const auto system_clock = std::make_shared<const Clock>();
    Installed& slot = installed();
    std::lock_guard lock(slot.mutex);
    return slot.clock ? slot.clock : system_clock;
}

void Clock::install(std::shared_ptr<const Clock> clock)
{
    Installed& slot = installed();
    std::shared_ptr<const Clock> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.clock, std::move(clock));
    }
    // `previous` is released here, outside the lock.
}

double time_seconds()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
    return static_cast<double>(ns) / 1e9;
}

}  // namespace platform
