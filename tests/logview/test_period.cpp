// The statistics tab's periods as instants (local midnights across clock
// changes), the sums per trader, and the texts of the win rate and of the
// trade history's times.
#include "logview_fixture.h"

using namespace logview;
using logview_test::put;
using logview_test::put_statistics;
using logview_test::trade;
using test_support::utc;

namespace {

// Shortens the conversion to seconds since the epoch, the form in which trade times and period
// bounds are stored and compared.
double at(std::chrono::system_clock::time_point t)
{
    return logview_test::seconds_of(t);
}

}  // namespace

TEST(PeriodText, TheBoxTextsNameThePeriods)
{
    EXPECT_EQ(period_from_text("Today"), Period::Today);
    EXPECT_EQ(period_from_text("Yesterday"), Period::Yesterday);
    EXPECT_EQ(period_from_text("Last 7 Day"), Period::Last7Days);
    EXPECT_EQ(period_from_text("Last 30 Day"), Period::Last30Days);
    EXPECT_EQ(period_from_text("All Time"), Period::AllTime);
    // Case and spelling must match exactly; the added "s" in "Last 7 Days" is enough to give
    // nullopt.
    for (const char* other : {"today", "Last 7 Days", "", "All time"})
        EXPECT_EQ(period_from_text(other), std::nullopt) << other;
}

TEST(PeriodBounds, LocalMidnightsAcrossMidnightAndClockChanges)
{
    struct Case {
        const char* zone;
        std::chrono::system_clock::time_point now;
        Period period;
        double since;
        // Without a value the period is open at its end. Among the cases below, Yesterday is the
        // one that has an end.
        std::optional<double> before;
    };
    // Bounds are found by calendar days, not by multiples of 24 hours. Seven days before 2 April
    // in Berlin is 26 March 00:00 winter time, or 25 March 23:00 UTC; taking 168 hours off the
    // midnight of 2 April would give 22:00 UTC. In the autumn case yesterday runs from 22:00 to
    // 23:00 UTC the day after, which is 25 hours.
    const std::vector<Case> cases = {
        // UTC: midnights are UTC midnights.
        {"UTC", utc(2024, 5, 1, 12), Period::Today, at(utc(2024, 5, 1, 0)), std::nullopt},
        {"UTC", utc(2024, 5, 1, 12), Period::Yesterday, at(utc(2024, 4, 30, 0)), at(utc(2024, 5, 1, 0))},
        {"UTC", utc(2024, 3, 1, 0, 0, 0), Period::Last7Days, at(utc(2024, 2, 23, 0)), std::nullopt},
        {"UTC", utc(2024, 3, 1, 12), Period::Last30Days, at(utc(2024, 1, 31, 0)), std::nullopt},
        // Tokyo (+9): the local date is already the next day at 15:00 UTC.
        {"Asia/Tokyo", utc(2024, 4, 30, 14, 59, 59), Period::Today, at(utc(2024, 4, 29, 15)), std::nullopt},
        {"Asia/Tokyo", utc(2024, 4, 30, 15), Period::Today, at(utc(2024, 4, 30, 15)), std::nullopt},
        {"Asia/Tokyo", utc(2024, 4, 30, 15), Period::Yesterday, at(utc(2024, 4, 29, 15)), at(utc(2024, 4, 30, 15))},
        // Berlin, clocks forward on 2024-03-31 at 02:00 (a 23-hour day).
        {"Europe/Berlin", utc(2024, 3, 31, 21, 59), Period::Today, at(utc(2024, 3, 30, 23)), std::nullopt},
        {"Europe/Berlin", utc(2024, 3, 31, 22, 0, 30), Period::Today, at(utc(2024, 3, 31, 22)), std::nullopt},
        {"Europe/Berlin", utc(2024, 3, 31, 22, 0, 30), Period::Yesterday, at(utc(2024, 3, 30, 23)),
         at(utc(2024, 3, 31, 22))},
        {"Europe/Berlin", utc(2024, 4, 2, 8), Period::Last7Days, at(utc(2024, 3, 25, 23)), std::nullopt},
        {"Europe/Berlin", utc(2024, 4, 2, 8), Period::Last30Days, at(utc(2024, 3, 2, 23)), std::nullopt},
        // Berlin, clocks back on 2024-10-27 at 03:00 (a 25-hour day).
        {"Europe/Berlin", utc(2024, 10, 28, 10), Period::Yesterday, at(utc(2024, 10, 26, 22)),
         at(utc(2024, 10, 27, 23))},
        // Sao Paulo, 2018-11-04: clocks went from 00:00 to 01:00; the day
        // starts at the change.
        {"America/Sao_Paulo", utc(2018, 11, 4, 12), Period::Today, at(utc(2018, 11, 4, 3)), std::nullopt},
        {"America/Sao_Paulo", utc(2018, 11, 5, 12), Period::Yesterday, at(utc(2018, 11, 4, 3)),
         at(utc(2018, 11, 5, 2))},
        // Havana, 2023-11-05: clocks went from 01:00 back to 00:00; the day
        // starts at the first of the two midnights.
        {"America/Havana", utc(2023, 11, 5, 12), Period::Today, at(utc(2023, 11, 5, 4)), std::nullopt},
    };
    for (const Case& c : cases) {
        // The zone has to be set before period_bounds runs, as that call turns now into a local
        // date. The expected values are already instants and do not depend on it.
        test_support::ScopedTimeZone tz(c.zone);
        const auto b = period_bounds(c.period, c.now);
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->since, c.since) << c.zone << " " << static_cast<int>(c.period);
        EXPECT_EQ(b->before, c.before) << c.zone << " " << static_cast<int>(c.period);
    }
    // All Time has no bounds at all, which differs from bounds with an open end: its figures come
    // from the stored totals, not from a span of trades.
    EXPECT_EQ(period_bounds(Period::AllTime, utc(2024, 5, 1)), std::nullopt);
}

TEST(WinFraction, NoTradeIsZeroNeverADivisionByZero)
{
    EXPECT_EQ(win_fraction(3, 4), 0.75);
    EXPECT_EQ(win_fraction(0, 5), 0.0);
    EXPECT_EQ(win_fraction(0, 0), 0.0);
    // The guard looks at the number of trades, not at the wins, so even two wins of no trades give
    // zero.
    EXPECT_EQ(win_fraction(2, 0), 0.0);
}

TEST(WinrateText, PythonFloatTextWithAPercentSign)
{
    // The fraction is multiplied by 100 in double precision and printed with the fewest digits
    // that read back as the same number. So 0.07 shows 7.000000000000001, a whole value keeps its
    // ".0", and very small ones take an exponent of two digits.
    const std::vector<std::pair<double, const char*>> cases = {
        {0.5, "50.0%"},
        {1.0 / 3, "33.33333333333333%"},
        {0.07, "7.000000000000001%"},
        {0.29, "28.999999999999996%"},
        {1.0, "100.0%"},
        {0.0, "0.0%"},
        {1e-6, "9.999999999999999e-05%"},
    };
    for (const auto& [w, text] : cases)
        EXPECT_EQ(winrate_text(w).toStdString(), text) << w;
}

TEST(LocalTimeText, LocalWallTimeRoundedToTheMicrosecond)
{
    test_support::ScopedTimeZone tz("Europe/Berlin");
    const double t = at(utc(2024, 1, 31, 12, 5, 7));  // 13:05:07 CET
    // The fraction is printed with six digits, or left out when it rounds to zero. Adding
    // 0.9999996 rounds to a full second, so the carry moves 07 to 08 and no fraction remains.
    const std::vector<std::pair<double, const char*>> cases = {
        {t, "2024-01-31 13:05:07"},
        {t + 0.25, "2024-01-31 13:05:07.250000"},
        {t + 0.9999996, "2024-01-31 13:05:08"},       // rounds up to the next second
        {t + 0.0000004, "2024-01-31 13:05:07"},       // rounds down to the second
        {2.5e-6, "1970-01-01 01:00:00.000002"},       // a tie goes to the even microsecond
        {3.5e-6, "1970-01-01 01:00:00.000004"},
        {at(utc(2024, 7, 1, 0)), "2024-07-01 02:00:00"},  // summer time
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(local_time_text(seconds).toStdString(), text) << std::to_string(seconds);
    // NaN and infinity have no date, and 1e12 seconds lies more than 30000 years ahead, so all
    // three must throw rather than give some text.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e12})
        EXPECT_THROW(local_time_text(bad), std::out_of_range) << bad;
}

// ------------------------------------------------------------- the sums ---

class PeriodStatistics : public ::testing::Test {
protected:
    dialog_test::DialogEnv denv;
    // In UTC there is no clock change, so the tests may step back a day by subtracting 86400
    // seconds.
    test_support::ScopedTimeZone tz{"UTC"};
    const std::chrono::system_clock::time_point now = utc(2024, 5, 10, 12);
    // This is the midnight at which Today starts for the noon in now, and thus the bound that the
    // trades are placed around.
    const double today = at(utc(2024, 5, 10, 0));
};

TEST_F(PeriodStatistics, AnEmptyStoreGivesNoRowsForEveryPeriodAndMode)
{
    for (const char* mode : {"PRACTICE", "REAL"})
        for (Period p : {Period::Today, Period::Yesterday, Period::Last7Days, Period::Last30Days, Period::AllTime})
            EXPECT_TRUE(period_statistics(mode, p, now).empty()) << mode << static_cast<int>(p);
}

TEST_F(PeriodStatistics, SumsPerTraderInOrderOfFirstAppearance)
{
    put("PRACTICE", trade(1, "beta", today + 10, 5, 1));
    // A win needs a profit above zero. With its one trade at 0, alpha has a fraction of 0.0 but
    // still gets a row.
    put("PRACTICE", trade(2, "alpha", today + 20, 0, 0));  // a draw is a trade but no win
    put("PRACTICE", trade(3, "beta", today + 30, -2, 0.5));
    put("PRACTICE", trade(4, "gamma", today + 40, -1, 0));
    put("REAL", trade(5, "beta", today + 50, 100, 10));  // another mode
    const std::vector<TraderStatistics> rows = period_statistics("PRACTICE", Period::Today, now);
    // For beta one win in two trades gives 0.5, the profit is 5 - 2 = 3 and the commission 1 + 0.5
    // = 1.5. The 100 booked under REAL would show in these sums if the modes were mixed. The order
    // is neither alphabetical nor by profit.
    const std::vector<TraderStatistics> expected = {
        {"beta", 0.5, 3, 1.5},
        {"alpha", 0.0, 0, 0},
        {"gamma", 0.0, -1, 0},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(PeriodStatistics, TheBoundCountsAndYesterdayEndsAtTodaysMidnight)
{
    // The four trades surround the two midnights: one exactly on today's, one a second before it,
    // one exactly on yesterday's and one half a second before that.
    put("REAL", trade(1, "at-bound", today, 1));
    put("REAL", trade(2, "just-before", today - 1, 1));
    put("REAL", trade(3, "yesterday-start", today - 86400, 1));
    put("REAL", trade(4, "too-old", today - 86400 - 0.5, 1));
    auto traders = [&](Period p) {
        std::vector<std::string> v;
        for (const auto& r : period_statistics("REAL", p, now))
            v.push_back(r.trader);
        return v;
    };
    EXPECT_EQ(traders(Period::Today), std::vector<std::string>({"at-bound"}));
    // A trade on a midnight belongs to the day that starts there. So "at-bound" is missing here,
    // and no trade is counted in both days.
    EXPECT_EQ(traders(Period::Yesterday), std::vector<std::string>({"just-before", "yesterday-start"}));
    EXPECT_EQ(traders(Period::Last7Days),
              std::vector<std::string>({"at-bound", "just-before", "yesterday-start", "too-old"}));
}

TEST_F(PeriodStatistics, AllTimeShowsTheStoredTotalsAndZeroForNoTrades)
{
    // The numbers are wins, trades, profit and commission; 3 of 4 becomes the fraction 0.75 below.
    put_statistics("REAL", "a", 3, 4, 10.5, 1.0);
    put_statistics("REAL", "empty", 0, 0, 0, 0);
    // This trader has a trade but no totals row. Its absence from the result shows that All Time
    // does not add up the trades table.
    put("REAL", trade(1, "only-in-trades", today, 1));
    const std::vector<TraderStatistics> expected = {{"a", 0.75, 10.5, 1.0}, {"empty", 0.0, 0, 0}};
    EXPECT_EQ(period_statistics("REAL", Period::AllTime, now), expected);
    EXPECT_TRUE(period_statistics("PRACTICE", Period::AllTime, now).empty());
}
