// Expiry times as tables of instants: the same local-time cases under several
// time zones (whole-hour, negative and 5:45 offsets), then the nights the
// clocks change in New York and Berlin. The clock and TZ are pinned per case.
#include "diroderorir/expiration.h"

#include "platform/clock.h"
#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace diroderorir;
using test_support::PinnedClock;
using test_support::ScopedTimeZone;

namespace {

// Epoch seconds of a UTC calendar time.
long long utc(int y, int mo, int d, int h, int mi, int s)
{
    using namespace std::chrono;
    const sys_days day = year_month_day{year{y}, month{static_cast<unsigned>(mo)}, std::chrono::day{static_cast<unsigned>(d)}};
    return day.time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + s;
}

struct Zone {
    const char* tz;
    long long offset;  // seconds east of UTC on 15 January 2024
};

const Zone kZones[] = {
    {"UTC0", 0},
    {"America/New_York", -5 * 3600},
    {"Europe/Berlin", 3600},
    {"Asia/Kathmandu", 5 * 3600 + 45 * 60},
};

// Epoch seconds of a local wall time on 15 January 2024 (day offsets allowed).
long long local(const Zone& z, int h, int mi, int s, int day = 15)
{
    return utc(2024, 1, day, h, mi, s) - z.offset;
}

struct Hms {
    int h, mi, s;
    int day = 15;
};

}  // namespace

TEST(ExpirationTime, LocalCasesUnderEveryZone)
{
    struct Case {
        Hms moment;
        std::optional<Hms> clock;  // the local clock when it differs from the moment
        double duration;
        Hms expiry;
        int index;
    };
    const std::vector<Case> cases = {
        // 29 s into the minute: marks start at the next minute.
        {{12, 0, 29}, {}, 1, {12, 1, 0}, 0},
        // 30 s left is not more than 30: the next minute is skipped.
        {{12, 0, 30}, {}, 1, {12, 2, 0}, 0},
        {{12, 0, 31}, {}, 1, {12, 2, 0}, 0},
        {{12, 0, 29}, {}, 5, {12, 5, 0}, 4},
        {{12, 0, 29}, {}, 15, {12, 15, 0}, 5},
        {{12, 0, 29}, {}, 30, {12, 30, 0}, 6},
        {{12, 0, 29}, {}, 60, {13, 0, 0}, 8},
        {{12, 0, 0}, {}, 3, {12, 3, 0}, 2},
        // 12:15 is exactly 300 s ahead: a whole-minute mark only.
        {{12, 10, 0}, {}, 5, {12, 15, 0}, 4},
        // 12:15 stands at index 4 and 5 with the same distance: the first wins.
        {{12, 9, 40}, {}, 5, {12, 15, 0}, 4},
        {{12, 9, 59}, {}, 5, {12, 15, 0}, 4},
        {{12, 9, 40}, {}, 15, {12, 30, 0}, 6},
        // Half a day ahead, and the last of the 55 marks (00:30 the next day).
        {{12, 0, 29}, {}, 720, {0, 0, 0, 16}, 52},
        {{12, 0, 29}, {}, 100000, {0, 30, 0, 16}, 54},
        // Remaining time is measured against the local clock, marks from the moment.
        {{12, 0, 29}, Hms{12, 0, 49}, 1, {12, 2, 0}, 1},
        {{12, 0, 29}, Hms{12, 0, 9}, 1, {12, 1, 0}, 0},
        // Crossing midnight: the next quarter hour lies on the next day.
        {{23, 58, 10}, {}, 15, {0, 15, 0, 16}, 5},
        {{23, 59, 40}, {}, 1, {0, 1, 0, 16}, 0},
    };
    for (const auto& zone : kZones) {
        ScopedTimeZone tz(zone.tz);
        for (const auto& c : cases) {
            const long long moment = local(zone, c.moment.h, c.moment.mi, c.moment.s, c.moment.day);
            const Hms clock = c.clock.value_or(c.moment);
            PinnedClock pinned{std::chrono::seconds(local(zone, clock.h, clock.mi, clock.s, clock.day))};
            const auto [expiry, index] = get_expiration_time(static_cast<double>(moment), c.duration);
            const long long want = local(zone, c.expiry.h, c.expiry.mi, c.expiry.s, c.expiry.day);
            EXPECT_EQ(expiry, want) << zone.tz << " " << c.moment.h << ":" << c.moment.mi << ":" << c.moment.s
                                    << " duration " << c.duration;
            EXPECT_EQ(index, c.index) << zone.tz << " " << c.moment.h << ":" << c.moment.mi << ":" << c.moment.s
                                      << " duration " << c.duration;
        }
    }
}

TEST(RemainingTime, MenuUnderEveryZone)
{
    using Menu = std::vector<std::pair<int, long long>>;
    const Menu at_00_29 = {{1, 31},     {2, 91},     {3, 151},    {4, 211},    {5, 271},    {15, 871},
                           {30, 1771},  {45, 2671},  {60, 3571},  {75, 4471},  {90, 5371},  {105, 6271},
                           {120, 7171}, {135, 8071}, {150, 8971}, {165, 9871}};
    for (const auto& zone : kZones) {
        ScopedTimeZone tz(zone.tz);
        {
            const long long moment = local(zone, 12, 0, 29);
            PinnedClock pinned{std::chrono::seconds(moment)};
            EXPECT_EQ(get_remaning_time(static_cast<double>(moment)), at_00_29) << zone.tz;
        }
        {
            const long long moment = local(zone, 12, 9, 40);
            PinnedClock pinned{std::chrono::seconds(moment)};
            const Menu menu = get_remaning_time(static_cast<double>(moment));
            ASSERT_EQ(menu.size(), 16u);
            EXPECT_EQ(menu[4], std::make_pair(5, 320LL)) << zone.tz;
            EXPECT_EQ(menu[5], std::make_pair(15, 320LL)) << zone.tz;
            EXPECT_EQ(menu[15], std::make_pair(165, 320LL + 150 * 60)) << zone.tz;
        }
        {
            // Remaining seconds follow the clock, not the moment.
            const long long moment = local(zone, 12, 0, 29);
            PinnedClock pinned{std::chrono::seconds(moment + 20)};
            EXPECT_EQ(get_remaning_time(static_cast<double>(moment))[0], std::make_pair(1, 11LL)) << zone.tz;
        }
    }
}

TEST(DigitalExpiry, LocalCasesUnderEveryZone)
{
    struct Case {
        Hms moment;
        double duration;
        Hms expiry;
        bool integral;
    };
    const std::vector<Case> cases = {
        {{12, 0, 10}, 5, {12, 5, 40}, false},
        {{12, 3, 45}, 5, {12, 5, 15}, false},
        {{12, 3, 30}, 5, {12, 5, 0}, false},
        {{12, 4, 0}, 5, {12, 5, 30}, false},
        {{12, 58, 50}, 15, {13, 0, 20}, false},
        {{12, 0, 10}, 2, {12, 2, 40}, false},
        {{12, 30, 0}, 60, {13, 0, 30}, false},
        {{12, 0, 29}, 1, {12, 1, 0}, true},
        {{12, 0, 31}, 1, {12, 2, 0}, true},
    };
    for (const auto& zone : kZones) {
        ScopedTimeZone tz(zone.tz);
        for (const auto& c : cases) {
            const long long moment = local(zone, c.moment.h, c.moment.mi, c.moment.s);
            PinnedClock pinned{std::chrono::seconds(moment)};
            const DigitalExpiry want{local(zone, c.expiry.h, c.expiry.mi, c.expiry.s), c.integral};
            EXPECT_EQ(get_digital_exp(static_cast<double>(moment), c.duration), want)
                << zone.tz << " " << c.moment.h << ":" << c.moment.mi << ":" << c.moment.s << " d" << c.duration;
        }
    }
    EXPECT_THROW(get_digital_exp(1705320010.0, 0), std::domain_error);
}

TEST(DigitalExpiry, KindTravelsInTheJson)
{
    EXPECT_TRUE((DigitalExpiry{1705320060, true}.to_json().is_number_integer()));
    EXPECT_TRUE((DigitalExpiry{1705320340, false}.to_json().is_number_float()));
    EXPECT_EQ((DigitalExpiry{1705320340, false}.to_json().get<double>()), 1705320340.0);
}

TEST(DigitalExpirationTime, TenSecondBoundaryUnderEveryZone)
{
    struct Case {
        Hms server;
        long long duration;
        Hms expiry;
    };
    const std::vector<Case> cases = {
        {{12, 0, 50}, 1, {12, 1, 0}},
        {{12, 0, 51}, 1, {12, 2, 0}},
        {{12, 12, 30}, 5, {12, 15, 0}},
        {{12, 14, 50}, 5, {12, 15, 0}},
        {{12, 14, 55}, 5, {12, 20, 0}},
        {{12, 15, 0}, 5, {12, 20, 0}},
        {{12, 59, 59}, 15, {13, 15, 0}},
    };
    for (const auto& zone : kZones) {
        ScopedTimeZone tz(zone.tz);
        for (const auto& c : cases) {
            const long long server = local(zone, c.server.h, c.server.mi, c.server.s);
            EXPECT_EQ(digital_expiration_time(static_cast<double>(server) + 0.75, c.duration),
                      local(zone, c.expiry.h, c.expiry.mi, c.expiry.s))
                << zone.tz << " " << c.server.h << ":" << c.server.mi << ":" << c.server.s;
        }
    }
    EXPECT_THROW(digital_expiration_time(1705320000.0, 0), std::domain_error);
}

// A moment a date-time cannot stand for, or a duration whose arithmetic
// would not fit, is refused before anything is computed from it.
TEST(ExpirationTime, MomentsAndDurationsOutOfRangeAreRefused)
{
    ScopedTimeZone tz("UTC0");
    PinnedClock clock(std::chrono::seconds(1705320000));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double moment : {1e22, 1e19, 9.3e18, -1e19, -1e300, 1e300, nan, inf, -inf, kEndTimestamp,
                                kFirstTimestamp - 1}) {
        SCOPED_TRACE(moment);
        EXPECT_THROW(get_expiration_time(moment, 1), std::out_of_range);
        EXPECT_THROW(get_remaning_time(moment), std::out_of_range);
        EXPECT_THROW(get_digital_exp(moment, 5), std::out_of_range);
        EXPECT_THROW(digital_expiration_time(moment, 1), std::out_of_range);
        EXPECT_THROW(local_datetime(moment), std::out_of_range);
    }
    // The last second of year 9999 still is a moment.
    EXPECT_EQ(local_datetime(kEndTimestamp - 1), (LocalDateTime{9999, 12, 31, 23, 59, 59, 0}));

    const long long longest = static_cast<long long>(kEndTimestamp) / 120;
    EXPECT_EQ(digital_expiration_time(1705320000.0, longest) % 60, 0);
    for (const long long duration : {longest + 1, std::numeric_limits<long long>::max() / 60 + 1,
                                     std::numeric_limits<long long>::max()}) {
        SCOPED_TRACE(duration);
        EXPECT_THROW(digital_expiration_time(1705320000.0, duration), std::out_of_range);
    }
}

// The nights the clocks change. Instants are given in UTC; the comments give
// the local readings.
TEST(ExpirationTime, ClockChanges)
{
    struct Case {
        const char* tz;
        long long moment;
        double duration;
        long long expiry;
        int index;
    };
    const std::vector<Case> cases = {
        // New York, 10 March 2024: 01:59:59 EST is followed by 03:00:00 EDT.
        {"America/New_York", utc(2024, 3, 10, 6, 58, 10), 1, utc(2024, 3, 10, 6, 59, 0), 0},   // 01:58:10 -> 01:59
        {"America/New_York", utc(2024, 3, 10, 6, 58, 10), 5, utc(2024, 3, 10, 7, 3, 0), 4},    // -> 03:03 EDT
        {"America/New_York", utc(2024, 3, 10, 6, 58, 10), 15, utc(2024, 3, 10, 7, 15, 0), 5},  // -> 03:15 EDT
        // New York, 3 November 2024: 01:59:59 EDT is followed by 01:00:00 EST.
        {"America/New_York", utc(2024, 11, 3, 5, 58, 10), 1, utc(2024, 11, 3, 5, 59, 0), 0},   // 01:58:10 EDT
        {"America/New_York", utc(2024, 11, 3, 5, 58, 10), 5, utc(2024, 11, 3, 6, 3, 0), 4},    // -> 01:03 EST
        {"America/New_York", utc(2024, 11, 3, 5, 58, 10), 15, utc(2024, 11, 3, 6, 15, 0), 5},  // -> 01:15 EST
        {"America/New_York", utc(2024, 11, 3, 6, 30, 10), 1, utc(2024, 11, 3, 6, 31, 0), 0},   // 01:30:10 EST
        {"America/New_York", utc(2024, 11, 3, 6, 30, 10), 5, utc(2024, 11, 3, 6, 35, 0), 4},
        {"America/New_York", utc(2024, 11, 3, 6, 30, 10), 15, utc(2024, 11, 3, 6, 45, 0), 5},  // -> 01:45 EST
        // Berlin, 31 March 2024: 01:59:59 CET is followed by 03:00:00 CEST.
        {"Europe/Berlin", utc(2024, 3, 31, 0, 58, 10), 5, utc(2024, 3, 31, 1, 3, 0), 4},
        {"Europe/Berlin", utc(2024, 3, 31, 0, 58, 10), 15, utc(2024, 3, 31, 1, 15, 0), 5},
        // Berlin, 27 October 2024: 02:59:59 CEST is followed by 02:00:00 CET.
        {"Europe/Berlin", utc(2024, 10, 27, 0, 58, 40), 1, utc(2024, 10, 27, 1, 0, 0), 0},  // 02:58:40 CEST -> 02:00 CET
        {"Europe/Berlin", utc(2024, 10, 27, 1, 30, 10), 1, utc(2024, 10, 27, 1, 31, 0), 0},  // 02:30:10 CET
        {"Europe/Berlin", utc(2024, 10, 27, 1, 30, 10), 5, utc(2024, 10, 27, 1, 35, 0), 4},
        {"Europe/Berlin", utc(2024, 10, 27, 1, 30, 10), 30, utc(2024, 10, 27, 2, 0, 0), 6},  // 02:45, then 03:00 CET
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.tz);
        PinnedClock pinned{std::chrono::seconds(c.moment)};
        const auto [expiry, index] = get_expiration_time(static_cast<double>(c.moment), c.duration);
        EXPECT_EQ(expiry, c.expiry) << c.tz << " " << c.moment << " d" << c.duration;
        EXPECT_EQ(index, c.index) << c.tz << " " << c.moment << " d" << c.duration;
        // Every mark lies ahead of the moment.
        EXPECT_GT(expiry, c.moment);
    }
}

TEST(DigitalExpiry, ClockChanges)
{
    struct Case {
        const char* tz;
        long long moment;
        double duration;
        long long expiry;
    };
    const std::vector<Case> cases = {
        // 01:58:10 EST: 01:59:40, then 03:00:40 EDT (local minute 0).
        {"America/New_York", utc(2024, 3, 10, 6, 58, 10), 5, utc(2024, 3, 10, 7, 0, 40)},
        // 01:58:10 EDT: 01:59:40 EDT, then 01:00:40 EST.
        {"America/New_York", utc(2024, 11, 3, 5, 58, 10), 5, utc(2024, 11, 3, 6, 0, 40)},
        // 01:30:10 EST, in the repeated hour.
        {"America/New_York", utc(2024, 11, 3, 6, 30, 10), 5, utc(2024, 11, 3, 6, 35, 40)},
        {"Europe/Berlin", utc(2024, 10, 27, 1, 30, 10), 15, utc(2024, 10, 27, 1, 45, 40)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.tz);
        PinnedClock pinned{std::chrono::seconds(c.moment)};
        EXPECT_EQ(get_digital_exp(static_cast<double>(c.moment), c.duration), (DigitalExpiry{c.expiry, false}))
            << c.tz << " " << c.moment;
    }
    {
        ScopedTimeZone tz("America/New_York");
        // 01:58:30 EDT, duration 5: minute 58 -> the start of 01:00 EST.
        EXPECT_EQ(digital_expiration_time(static_cast<double>(utc(2024, 11, 3, 5, 58, 30)), 5),
                  utc(2024, 11, 3, 6, 0, 0));
        // 01:58:30 EST, duration 5: 03:00 EDT.
        EXPECT_EQ(digital_expiration_time(static_cast<double>(utc(2024, 3, 10, 6, 58, 30)), 5),
                  utc(2024, 3, 10, 7, 0, 0));
    }
}

TEST(RemainingTime, RepeatedHour)
{
    ScopedTimeZone tz("America/New_York");
    const long long moment = utc(2024, 11, 3, 6, 30, 10);  // 01:30:10 EST
    PinnedClock pinned{std::chrono::seconds(moment)};
    const auto menu = get_remaning_time(static_cast<double>(moment));
    ASSERT_EQ(menu.size(), 16u);
    EXPECT_EQ(menu[0], std::make_pair(1, 50LL));
    EXPECT_EQ(menu[4], std::make_pair(5, 290LL));
    EXPECT_EQ(menu[5], std::make_pair(15, 890LL));
    EXPECT_EQ(menu[6], std::make_pair(30, 1790LL));
}

TEST(LocalDateTimes, ConversionsBothWays)
{
    struct Case {
        const char* tz;
        LocalDateTime local;
        long long epoch;
    };
    const std::vector<Case> cases = {
        {"UTC0", {2024, 1, 15, 12, 0, 0, 0}, utc(2024, 1, 15, 12, 0, 0)},
        {"America/New_York", {2024, 1, 15, 12, 0, 0, 0}, utc(2024, 1, 15, 17, 0, 0)},
        {"America/New_York", {2024, 7, 1, 12, 0, 0, 0}, utc(2024, 7, 1, 16, 0, 0)},
        {"Europe/Berlin", {2024, 1, 15, 12, 0, 0, 0}, utc(2024, 1, 15, 11, 0, 0)},
        {"Europe/Berlin", {2024, 7, 1, 12, 0, 0, 0}, utc(2024, 7, 1, 10, 0, 0)},
        {"Asia/Kathmandu", {2024, 1, 15, 12, 0, 0, 0}, utc(2024, 1, 15, 6, 15, 0)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone tz(c.tz);
        EXPECT_EQ(date_to_timestamp(c.local), static_cast<double>(c.epoch)) << c.tz;
        EXPECT_EQ(local_datetime(static_cast<double>(c.epoch)), c.local) << c.tz;
    }

    ScopedTimeZone tz("America/New_York");
    // A reading that occurs twice gives the first; a skipped one the offset before.
    EXPECT_EQ(date_to_timestamp({2024, 11, 3, 1, 30, 0, 0}), static_cast<double>(utc(2024, 11, 3, 5, 30, 0)));
    EXPECT_EQ(date_to_timestamp({2024, 3, 10, 2, 30, 0, 0}), static_cast<double>(utc(2024, 3, 10, 7, 30, 0)));
    // Sub-seconds are dropped; the local reading keeps microseconds.
    EXPECT_EQ(date_to_timestamp({2024, 1, 15, 12, 0, 0, 999999}), static_cast<double>(utc(2024, 1, 15, 17, 0, 0)));
    EXPECT_EQ(local_datetime(static_cast<double>(utc(2024, 11, 3, 6, 30, 10)) + 0.5),
              (LocalDateTime{2024, 11, 3, 1, 30, 10, 500000}));
    // Wall-clock arithmetic crosses month and year ends.
    EXPECT_EQ(add_minutes({2023, 12, 31, 23, 59, 30, 7}, 1), (LocalDateTime{2024, 1, 1, 0, 0, 30, 7}));
    EXPECT_EQ(add_seconds({2024, 3, 1, 0, 0, 0, 0}, -1), (LocalDateTime{2024, 2, 29, 23, 59, 59, 0}));
    EXPECT_THROW(date_to_timestamp({2023, 2, 29, 0, 0, 0, 0}), std::out_of_range);
    EXPECT_THROW(date_to_timestamp({2024, 1, 15, 24, 0, 0, 0}), std::out_of_range);
}
