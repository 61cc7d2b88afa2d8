// The Pocket Option expiry functions on a pinned clock in UTC: the minute
// and quarter-hour marks, the closest mark to a trade length and the menu.
#include "pocketoption_client/expiration.h"

#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

using pocketoption_client::get_expiration_time;
using pocketoption_client::get_remaning_time;
using test_support::PinnedClock;
using test_support::ScopedTimeZone;

namespace {

// The Unix time of 2024-03-05 at the given UTC time of day.
double at(int h, int mi, double s)
{
    const auto day = test_support::utc(2024, 3, 5, 0, 0, 0);
    return std::chrono::duration<double>(day.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

long long whole(int h, int mi)
{
    return static_cast<long long>(at(h, mi, 0));
}

}  // namespace

TEST(PocketOptionExpiration, ClosestMark)
{
    struct Case {
        double moment;
        double duration;
        long long expiry;
        int position;
    };
    const Case cases[] = {
        {at(10, 0, 20), 1, whole(10, 1), 0},     // 40 s left of the first minute mark
        {at(10, 0, 30), 1, whole(10, 2), 0},     // 30 s left is not more than 30: starts at 10:02
        {at(10, 0, 29.5), 1, whole(10, 1), 0},
        {at(10, 0, 30.5), 1, whole(10, 2), 0},
        {at(10, 0, 20), 5, whole(10, 5), 4},
        {at(10, 0, 20), 15, whole(10, 15), 5},   // the first quarter hour, 880 s left
        {at(10, 9, 50), 5, whole(10, 15), 4},    // a tie with the quarter-hour mark: the earlier wins
        {at(10, 10, 10), 15, whole(10, 30), 5},  // 10:15 is only 290 s ahead
    };
    ScopedTimeZone tz("UTC");
    for (const auto& c : cases) {
        PinnedClock clock{std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::duration<double>(c.moment))};
        EXPECT_EQ(get_expiration_time(c.moment, c.duration), std::make_pair(c.expiry, c.position))
            << c.moment << " " << c.duration;
    }
}

TEST(PocketOptionExpiration, RemainingTimeMenu)
{
    ScopedTimeZone tz("UTC");
    PinnedClock clock{std::chrono::seconds(static_cast<long long>(at(10, 0, 20)))};
    const std::vector<std::pair<int, long long>> expected = {
        {1, 40},      {2, 100},     {3, 160},     {4, 220},     {5, 280},     {15, 880},
        {30, 1780},   {45, 2680},   {60, 3580},   {75, 4480},   {90, 5380},   {105, 6280},
        {120, 7180},  {135, 8080},  {150, 8980},  {165, 9880},
    };
    EXPECT_EQ(get_remaning_time(at(10, 0, 20)), expected);
}
