#pragma once
// The one source of "now" for the program. Tests install a fixed clock so that
// expiry times, Today/Yesterday rows, news windows and liveness checks do not
// depend on the wall clock. The time zone is the process's (TZ).
#include <atomic>
#include <chrono>
#include <memory>

namespace platform {

class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const { return std::chrono::system_clock::now(); }

    // The clock in force, safe to keep and to call from any thread: it asks
    // whichever clock is installed at the moment of each now().
    static const Clock& instance();
    // The installed clock itself (the system clock when none is installed).
    static std::shared_ptr<const Clock> current();
    // Replaces the clock in force (nullptr restores the system clock); any
    // thread may do so while others read the time.
    static void install(std::shared_ptr<const Clock> clock);
};

// A clock that stays at a set instant until moved; for tests.
class FixedClock : public Clock {
public:
    explicit FixedClock(TimePoint t) : us_(to_us(t)) {}
    TimePoint now() const override { return TimePoint(std::chrono::microseconds(us_.load())); }
    void set(TimePoint t) { us_ = to_us(t); }
    void advance(std::chrono::microseconds d) { us_ += d.count(); }

private:
    static long long to_us(TimePoint t)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    }
    std::atomic<long long> us_;
};

inline Clock::TimePoint now() { return Clock::instance().now(); }
// Seconds since the epoch as a float, like time.time().
double time_seconds();

}  // namespace platform
