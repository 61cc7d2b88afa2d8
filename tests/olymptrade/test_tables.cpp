// The Olymp Trade package's own expiry helpers and leftover tables: the asset
// table without the rows IQ Option added later, the country table, and the
// expiry marks at a pinned instant.
#include "olymptrade_client/constants.h"
#include "olymptrade_client/country_id.h"
#include "olymptrade_client/expiration.h"
#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace olymptrade_client;

TEST(OlymptradeTables, AssetAndCountryTables)
{
    const IdTable& actives = ACTIVES();
    ASSERT_EQ(actives.size(), 375u);
    EXPECT_EQ(actives.rows().front(), IdTable::Row("EURUSD", 1));
    EXPECT_EQ(actives.rows().back(), IdTable::Row("TFC", 1353));
    for (const char* later : {"COIN", "DSHUSD-L", "USDSGD-OTC", "ETCUSD-L", "BHPl-CHIX"})
        EXPECT_FALSE(actives.contains(later)) << later;
    for (std::size_t i = 1; i < actives.size(); ++i)
        EXPECT_LT(actives.rows()[i - 1].second, actives.rows()[i].second) << actives.rows()[i].first;
    EXPECT_EQ(actives.at("BTCUSD"), 816);
    EXPECT_EQ(actives.at("US30"), 1235);

    EXPECT_EQ(ID().size(), 190u);
    EXPECT_EQ(ID().at("Worldwide"), 0);
    EXPECT_EQ(ID().at("CW"), 246);
}

TEST(OlymptradeTables, ExpiryMarksAtAPinnedInstant)
{
    test_support::ScopedTimeZone utc_zone("UTC");
    const auto at = test_support::utc(2024, 5, 1, 10, 9, 40);  // 10:09:40
    test_support::PinnedClock pinned(at.time_since_epoch());
    const double now = std::chrono::duration<double>(at.time_since_epoch()).count();
    const auto base = static_cast<long long>(now) - 580;  // 10:00:00

    EXPECT_EQ(get_expiration_time(now, 5), std::make_pair(base + 15 * 60, 4));
    EXPECT_EQ(get_expiration_time(now, 15), std::make_pair(base + 30 * 60, 6));
    const auto remaining = get_remaning_time(now);
    ASSERT_EQ(remaining.size(), 16u);
    EXPECT_EQ(remaining[0], std::make_pair(1, 80LL));
    EXPECT_EQ(remaining[4], std::make_pair(5, 320LL));
    EXPECT_EQ(remaining[5], std::make_pair(15, 320LL));
    EXPECT_EQ(remaining[6], std::make_pair(30, 1220LL));
}
