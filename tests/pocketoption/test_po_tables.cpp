// The Pocket Option package's set-up and its tables: the loggers a client
// of the package leaves, the asset and country tables' telling rows, row
// counts and order, and names outside the tables.
#include "platform/logging.h"
#include "pocketoption_client/client_facade.h"
#include "pocketoption_client/constants.h"
#include "pocketoption_client/country_id.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using pocketoption_client::ACTIVES;
using pocketoption_client::ID;

TEST(PocketOptionPackage, AClientLetsTheWebSocketLibraryLogFromDebugAndTheRestAsTheProgram)
{
    test_support::TestEnv env;
    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    // Built, not connected: the package is set up all the same.
    const pocketoption_client::PocketOption client("42[\"auth\",{}]");
    pocketoption_client::_prepare_logging();  // a second time changes nothing
    platform::log::debug("websocket", "a debug record of the WebSocket library");
    platform::log::debug("pocketoption_client.api", "a debug record of the package");
    platform::log::error("pocketoption_client.api", "an error record of the package");
    EXPECT_EQ(log.lines_with("a debug record of the WebSocket library").size(), 1u);
    EXPECT_TRUE(log.lines_with("a debug record of the package").empty());
    EXPECT_EQ(log.lines_with("an error record of the package").size(), 1u);
}

TEST(PocketOptionActives, TellingRows)
{
    struct Case {
        const char* name;
        long long number;
    };
    const Case cases[] = {
        {"EURUSD", 1},   {"EURGBP", 2},     {"GBPJPY", 3},        {"EURJPY", 4},       {"GBPUSD", 5},
        {"USDJPY", 6},   {"AUDCAD", 7},     {"NZDUSD", 8},        {"USDRUB", 10},      {"AMAZON", 31},
        {"USDCHF", 72},  {"XAUUSD", 74},    {"EURUSD-OTC", 76},   {"MMM:US", 252},     {"BTCUSD", 816},
        {"BTCUSD-L", 830}, {"LLOYL-CHIX", 894}, {"AUS200", 1230}, {"TFC", 1353},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ACTIVES().at(c.name), c.number) << c.name;
}

TEST(PocketOptionActives, RowsRiseStrictlyAndNamesStandOnce)
{
    const auto& rows = ACTIVES().rows();
    ASSERT_EQ(rows.size(), 375u);
    EXPECT_EQ(rows.front().first, "EURUSD");
    EXPECT_EQ(rows.back().first, "TFC");
    std::set<std::string> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(names.insert(rows[i].first).second) << rows[i].first;
        if (i > 0) {
            EXPECT_GT(rows[i].second, rows[i - 1].second) << rows[i].first;
        }
    }
    // The forms the table holds: pairs, -OTC, :US, -CHIX and -L rows.
    int otc = 0, us = 0, chix = 0, crypto_l = 0;
    for (const auto& row : rows) {
        const std::string& name = row.first;
        otc += name.ends_with("-OTC");
        us += name.ends_with(":US");
        chix += name.ends_with("-CHIX");
        crypto_l += name.ends_with("-L");
    }
    EXPECT_EQ(otc, 9);
    EXPECT_EQ(us, 100);
    EXPECT_EQ(chix, 46);
    EXPECT_EQ(crypto_l, 16);
}

TEST(PocketOptionActives, NamesOutsideTheTableHaveNoNumber)
{
    for (const char* name : {"DSHUSD-L", "BHPl-CHIX", "UCGM-CHIX", "USDSGD-OTC", "ETCUSD-L", "eurusd", ""})
        EXPECT_FALSE(ACTIVES().find(name)) << name;
}

TEST(PocketOptionCountries, TellingRowsAndOrder)
{
    struct Case {
        const char* code;
        long long number;
    };
    const Case cases[] = {{"Worldwide", 0}, {"AF", 1},   {"AL", 2},   {"DZ", 3},   {"AD", 5},
                          {"GB", 206},      {"RS", 220}, {"ME", 221}, {"IN", 225}, {"TC", 234},
                          {"CD", 235},      {"GG", 236}, {"IM", 237}, {"JE", 239}, {"CW", 246}};
    for (const auto& c : cases)
        EXPECT_EQ(ID().at(c.code), c.number) << c.code;
    const auto& rows = ID().rows();
    ASSERT_EQ(rows.size(), 190u);
    EXPECT_EQ(rows.front().first, "Worldwide");
    EXPECT_EQ(rows.back().first, "CW");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GT(rows[i].second, rows[i - 1].second) << rows[i].first;
    }
}
