// The Quotex expiry of an order and the client's two leftover tables.
#include "quotex_client/constants.h"
#include "quotex_client/country_id.h"
#include "quotex_client/expiration.h"
#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace {

using test_support::ScopedTimeZone;
using test_support::utc;

// Whole seconds since the epoch, as a double because that is the type the expiry function is
// given.
double epoch(std::chrono::system_clock::time_point t)
{
    return static_cast<double>(std::chrono::system_clock::to_time_t(t));
}

struct ExpiryCase {
    const char* name;
    double offset;    // seconds after 10:00:00 UTC
    double duration;  // seconds
    double expected;  // seconds after 10:00:00 UTC
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const ExpiryCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuotexExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(QuotexExpiry, StartsAWholeMinute)
{
    // The zone is pinned so that the result does not depend on the machine's setting.
    ScopedTimeZone tz("UTC");
    const double base = epoch(utc(2024, 3, 4, 10, 0, 0));
    const ExpiryCase& c = GetParam();
    const double got = quotex_client::get_expiration_time_quotex(base + c.offset, c.duration);
    EXPECT_EQ(got, base + c.expected) << c.name;
    EXPECT_EQ(got, static_cast<double>(static_cast<long long>(got))) << "no fraction";
}

// From second 30 on, one more minute is added: :45 with 300 s gives 60 + 300 = 360. Durations
// count in whole minutes, so 90 s adds 60, and 30 s adds nothing: at :05 that gives 0, the minute
// already begun. The names hold spaces and colons, which GoogleTest does not allow in test names,
// hence the numbered ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotexExpiry,
    ::testing::Values(ExpiryCase{"one minute at :29", 29, 60, 60}, ExpiryCase{"one minute at :29.9", 29.9, 60, 60},
                      ExpiryCase{"one minute at :30", 30, 60, 120}, ExpiryCase{"five minutes at :45", 45, 300, 360},
                      ExpiryCase{"90 s adds one minute", 10, 90, 60}, ExpiryCase{"90 s at :40", 40, 90, 120},
                      ExpiryCase{"30 s below second 30 is the past minute", 5, 30, 0},
                      ExpiryCase{"30 s from second 30", 31.5, 30, 60},
                      ExpiryCase{"a fraction of a second", 12.345678, 120, 120}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// On the nights the clocks change, an order still expires the given real
// time after the start of its minute.
TEST(QuotexExpiryClockChange, CountsRealMinutesAcrossBothChanges)
{
    ScopedTimeZone tz("Europe/London");
    // Clocks forward: 01:00 GMT becomes 02:00 BST on 31 March 2024.
    const double spring = epoch(utc(2024, 3, 31, 0, 59, 40));  // 00:59:40 GMT
    // Second 40 moves the start from 00:59 to 01:00, and one minute more gives 01:01 UTC. Twenty
    // seconds earlier, at :20, the start stays 00:59, and five minutes give 01:04.
    EXPECT_EQ(quotex_client::get_expiration_time_quotex(spring, 60), epoch(utc(2024, 3, 31, 1, 1, 0)));
    EXPECT_EQ(quotex_client::get_expiration_time_quotex(spring - 20, 300), epoch(utc(2024, 3, 31, 1, 4, 0)));
    // Clocks back: 02:00 BST becomes 01:00 GMT on 27 October 2024; 01:59:40
    // BST is 00:59:40 UTC, and the order's two minutes end at 01:01 GMT.
    const double autumn = epoch(utc(2024, 10, 27, 0, 59, 40));
    // The local hour from 01:00 to 02:00 occurs twice this night. A result that took the wrong one
    // of the two would be off by 3600 seconds.
    EXPECT_EQ(quotex_client::get_expiration_time_quotex(autumn, 60), epoch(utc(2024, 10, 27, 1, 1, 0)));
    EXPECT_EQ(quotex_client::get_expiration_time_quotex(autumn - 20, 300), epoch(utc(2024, 10, 27, 1, 4, 0)));
}

TEST(QuotexExpiryClockChange, HalfHourZonesStartTheSameMinutes)
{
    // An offset of five and a half hours is still a whole number of minutes, so minutes begin at
    // the same instants as in UTC.
    ScopedTimeZone tz("Asia/Kolkata");
    const double t = epoch(utc(2024, 3, 4, 10, 0, 31));
    EXPECT_EQ(quotex_client::get_expiration_time_quotex(t, 60), epoch(utc(2024, 3, 4, 10, 2, 0)));
}

TEST(QuotexTables, AssetsAreTheIqOptionRowsLessFifteen)
{
    const auto& table = quotex_client::ACTIVES();
    EXPECT_EQ(table.size(), 375u);
    // The parentheses around the row keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ(table.rows().front(), (quotex_client::IdTable::Row{"EURUSD", 1}));
    EXPECT_EQ(table.rows().back(), (quotex_client::IdTable::Row{"TFC", 1353}));
    EXPECT_FALSE(table.contains("COIN"));
    EXPECT_FALSE(table.contains("DSHUSD-L"));
    EXPECT_EQ(table.at("US30"), 1235);
    // Starting from 0, this demands positive ids that rise strictly from row to row, which also
    // rules out a repeated id.
    long long last = 0;
    for (const auto& [name, id] : table.rows()) {
        EXPECT_GT(id, last) << name;
        last = id;
    }
}

TEST(QuotexTables, CountriesAreTheIqOptionTable)
{
    const auto& table = quotex_client::ID();
    EXPECT_EQ(table.size(), 190u);
    // Zero is a valid id in this table, so it cannot stand for a country that was not found.
    EXPECT_EQ(table.at("Worldwide"), 0);
    EXPECT_EQ(table.at("CW"), 246);
}

}  // namespace
