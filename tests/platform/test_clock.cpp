// The swappable clock: what tests install is what every reader sees, and
// swapping it while other threads read is safe.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::Clock;
using platform::FixedClock;
using namespace std::chrono_literals;

Clock::TimePoint at_us(long long us)
{
    return Clock::TimePoint(std::chrono::microseconds(us));
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Clock::install(nullptr); }
};

TEST_F(ClockTest, InstalledClockIsSeenThroughEveryDoor)
{
    const Clock& in_force = Clock::instance();  // kept across the swap on purpose
    auto fixed = std::make_shared<FixedClock>(at_us(1700000000123456));
    Clock::install(fixed);

    EXPECT_EQ(in_force.now(), at_us(1700000000123456));
    EXPECT_EQ(platform::now(), at_us(1700000000123456));
    EXPECT_EQ(Clock::current(), fixed);
    EXPECT_DOUBLE_EQ(platform::time_seconds(), 1700000000.123456);

    fixed->advance(1500ms);
    EXPECT_EQ(in_force.now(), at_us(1700000001623456));
    fixed->set(at_us(-1));
    EXPECT_EQ(platform::now(), at_us(-1));
    EXPECT_DOUBLE_EQ(platform::time_seconds(), -0.000001);
}

TEST_F(ClockTest, NullRestoresTheSystemClock)
{
    Clock::install(std::make_shared<FixedClock>(at_us(0)));
    Clock::install(nullptr);
    ASSERT_NE(Clock::current(), nullptr);
    // The system clock is far past the epoch; no assertion on its exact value.
    EXPECT_GT(platform::now(), at_us(1000000000000000));
    EXPECT_GT(Clock::current()->now(), at_us(1000000000000000));
}

TEST_F(ClockTest, SwappingWhileOthersReadIsSafe)
{
    // Readers only ever see one of the installed instants, never a torn or
    // freed clock (run under a sanitizer, a lifetime fault shows here).
    Clock::install(std::make_shared<FixedClock>(at_us(111)));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto t = Clock::instance().now();
                if (t != at_us(111) && t != at_us(222))
                    bad.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 20000; ++i)
        Clock::install(std::make_shared<FixedClock>(at_us(i % 2 ? 111 : 222)));
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
