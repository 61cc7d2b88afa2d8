// The store of copied trades in the statistics file: one table per account
// mode, kinds of values kept, one row per id, reads by trade-time span.
#include "logview_fixture.h"

using namespace interaction_with_database;
using logview_test::put;
using logview_test::trade;
using platform::Json;

namespace {

// Google Test builds a new fixture object for each TEST_F, so each test starts with its own
// environment. The tests count on the store being empty at that point: several compare the whole
// content of a table.
class CopiedTradeStore : public ::testing::Test {
protected:
    dialog_test::DialogEnv denv;
};

}  // namespace

// The lookup compares the whole text: lower case "real" and "REAL " with its trailing space both
// give no table. An unknown mode is nullopt here, while the insert and the reads turn it into a
// StoreError.
TEST(CopiedTradeModeToTable, OnlyTheTwoAccountModesHaveATable)
{
    EXPECT_EQ(copied_trade_mode_to_table("REAL"), std::optional<std::string_view>("copied_trade_real"));
    EXPECT_EQ(copied_trade_mode_to_table("PRACTICE"), std::optional<std::string_view>("copied_trade_practice"));
    for (const char* other : {"Live", "Demo", "real", "", "REAL "})
        EXPECT_EQ(copied_trade_mode_to_table(other), std::nullopt) << other;
}

TEST_F(CopiedTradeStore, AnEmptyStoreReadsNothingInEitherMode)
{
    EXPECT_TRUE(select_all_copied_trade("PRACTICE").empty());
    EXPECT_TRUE(select_all_copied_trade("REAL").empty());
    EXPECT_TRUE(select_all_realtime("PRACTICE").empty());
    EXPECT_TRUE(select_all_realtime("REAL").empty());
}

TEST_F(CopiedTradeStore, ATradeReadsBackWithItsValuesAndTheirKinds)
{
    // The arguments run id, trader, trade time, profit, commission. The quarter second has an
    // exact binary form, so the later comparison needs no tolerance.
    CopiedTrade t = trade(987654321, "Leader One", 1714564800.25, -20, 0);
    t.amount = nullptr;  // the leader's stake may be unknown
    t.signal_amount = 12.5;
    t.action = "down";
    put("REAL", t);
    CopiedTrade text_id = trade("a1b2", "Leader Two", 1714564900.0, 17.6, 1.76);
    put("REAL", text_id);

    const std::vector<CopiedTrade> read = select_all_copied_trade("REAL");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], t);
    // The kinds are checked apart from the equality, since a number id must not come back as text,
    // nor a null amount as zero.
    EXPECT_TRUE(read[0].id.is_number_integer());
    EXPECT_TRUE(read[0].amount.is_null());
    EXPECT_TRUE(read[0].signal_amount.is_number_float());
    EXPECT_EQ(read[1], text_id);
    EXPECT_TRUE(read[1].id.is_string());
    EXPECT_TRUE(select_all_copied_trade("PRACTICE").empty());
}

TEST_F(CopiedTradeStore, ASecondTradeWithTheSameIdTextIsNotStored)
{
    put("PRACTICE", trade(42, "a", 100, 5));
    // Ids collide by their text, so the number 42 and the string "42" are one key. A duplicate is
    // reported by false, not by an exception, and the first row stays as it was.
    EXPECT_FALSE(insert_copied_trade("PRACTICE", trade(42, "b", 200, -5)));
    EXPECT_FALSE(insert_copied_trade("PRACTICE", trade("42", "c", 300, 1)));
    EXPECT_TRUE(insert_copied_trade("REAL", trade(42, "d", 400, 1)));  // the other mode's table
    const auto read = select_all_copied_trade("PRACTICE");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].trader, "a");
}

TEST_F(CopiedTradeStore, ASpanKeepsTradesFromItsStartAndBeforeItsEndInStoredOrder)
{
    put("PRACTICE", trade(3, "c", 300, 1));
    put("PRACTICE", trade(1, "a", 100, 1));
    put("PRACTICE", trade(2, "b", 200, 1));
    put("PRACTICE", trade(4, "d", 299.999, 1));
    auto traders = [](const std::vector<CopiedTrade>& v) {
        std::string s;
        for (const auto& t : v)
            s += t.trader;
        return s;
    };
    EXPECT_EQ(traders(select_all_copied_trade("PRACTICE")), "cabd");
    // The start counts and the order stays that of insertion: from 200 on, c (300), b (200) and d
    // (299.999) remain.
    EXPECT_EQ(traders(select_all_copied_trade("PRACTICE", 200)), "cbd");
    // The end does not count, so c at exactly 300 drops out while d at 299.999 stays.
    EXPECT_EQ(traders(select_all_copied_trade("PRACTICE", 200, 300)), "bd");
    // A missing start leaves the span open below, and b at exactly 200 is already outside.
    EXPECT_EQ(traders(select_all_copied_trade("PRACTICE", std::nullopt, 200)), "a");
    EXPECT_EQ(traders(select_all_copied_trade("PRACTICE", 301)), "");
}

TEST_F(CopiedTradeStore, UnusableValuesAndModesAreRefusedAndNothingIsStored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::pair<std::string, CopiedTrade>> bad;
    // An id must be an integer or text; each other kind tried here throws.
    bad.emplace_back("null id", trade(nullptr, "a", 1, 1));
    bad.emplace_back("float id", trade(1.5, "a", 1, 1));
    bad.emplace_back("bool id", trade(true, "a", 1, 1));
    bad.emplace_back("list id", trade(Json::array({1}), "a", 1, 1));
    // Non-finite times and sums are refused before anything is written. SQLite, for one, stores a
    // bound NaN as NULL, which could not read back as the number given.
    bad.emplace_back("trade time", trade(1, "a", nan, 1));
    bad.emplace_back("profit", trade(2, "a", 1, nan));
    bad.emplace_back("commission", trade(3, "a", 1, 1, inf));
    CopiedTrade signal_time = trade(4, "a", 1, 1);
    signal_time.signal_time = inf;
    bad.emplace_back("signal time", signal_time);
    CopiedTrade delay = trade(5, "a", 1, 1);
    delay.signal_delay = nan;
    bad.emplace_back("signal delay", delay);
    for (const auto& [what, t] : bad)
        EXPECT_THROW(insert_copied_trade("PRACTICE", t), StoreError) << what;
    EXPECT_THROW(insert_copied_trade("Demo", trade(6, "a", 1, 1)), StoreError);
    EXPECT_THROW(select_all_copied_trade("Live"), StoreError);
    // The refusals must leave no partial row, hence the read after all the throws.
    EXPECT_TRUE(select_all_copied_trade("PRACTICE").empty());
}

TEST_F(CopiedTradeStore, TextValuesAreStoredAsGivenNeverAsSql)
{
    // Pasted into a statement, this text would close the value list and start a second statement
    // on the very table the trade goes to. Reading it back unchanged from that table shows it was
    // handled as a value.
    const std::string odd = "x'); DROP TABLE copied_trade_real; --";
    CopiedTrade t = trade(odd, odd, 10, 1);
    put("REAL", t);
    const auto read = select_all_copied_trade("REAL");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, Json(odd));
    EXPECT_EQ(read[0].trader, odd);
}
