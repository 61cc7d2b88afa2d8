// The road of a signal from end to end on Quotex: the browser login against
// the scripted Quotex site, the client's two links on the scripted broker (a
// real socket.io 2 server), a real mosquitto carrying the trader's alerts and
// the real main window offscreen with trading armed. A "buy" becomes a call
// and a "sell" a put on the link of the selected account, each ending as one
// record and one row with the lock released; a refusal gives its exact text;
// amounts carry the currency the broker names for the account.
#include "quotex_road.h"
#include "signal_road_fixture.h"

#include "robot/buy_contract.h"

using namespace e2e;

using QuotexRoadTest = RoadTest<QuotexRoad>;

namespace {

struct ModeCase {
    const char* name;
    const char* mode;
    const char* other_mode;
    int isDemo;
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

using QuotexTradeInMode = RoadInMode<QuotexRoad, ModeCase>;

const ModeCase kModes[] = {
    {"Practice", "PRACTICE", "REAL", 1},
    {"Real", "REAL", "PRACTICE", 0},
};

}  // namespace

TEST_P(QuotexTradeInMode, BuyAndSellBecomeCallAndPutWithOneRecordAndOneRow)
{
    const ModeCase& c = GetParam();
    EXPECT_TRUE(broker().browser_gone()) << "the sign-in's browser was left running";
    road->desk_outcomes(Json::array({8.5, -10}));

    signal("EURUSD", "buy");
    const Json call = next_order();
    ASSERT_FALSE(call.is_null()) << broker().transcript();
    EXPECT_EQ(call["action"], "call");
    EXPECT_EQ(call["asset"], "EURUSD");
    EXPECT_EQ(call["amount"], 10);
    EXPECT_EQ(call["isDemo"], c.isDemo);
    EXPECT_EQ(call["optionType"], 1);
    // One minute from 12:00:00.250: the start of 12:01.
    EXPECT_EQ(call["time"], 1714564860);
    ASSERT_TRUE(trades_done(1));

    auto records = stored(c.mode);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, call["order_id"].get<std::string>());
    EXPECT_EQ(records[0].PAIR, "EURUSD");
    EXPECT_EQ(records[0].SIGNAL, "call");
    EXPECT_EQ(records[0].ORDER_DATE, now_text());
    EXPECT_DOUBLE_EQ(records[0].RESULT, 8.5);
    EXPECT_TRUE(stored(c.other_mode).empty());
    EXPECT_FALSE(gv().martingale_lock.load());
    auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pair, "EURUSD");
    EXPECT_EQ(shown[0].signal, "CALL");
    EXPECT_EQ(shown[0].result_text, "+8.5");

    signal("GBPUSD", "sell");
    const Json put = next_order();
    ASSERT_FALSE(put.is_null()) << broker().transcript();
    EXPECT_EQ(put["action"], "put");
    EXPECT_EQ(put["asset"], "GBPUSD");
    EXPECT_EQ(put["isDemo"], c.isDemo);
    EXPECT_NE(put["order_id"], call["order_id"]);
    ASSERT_TRUE(trades_done(2));

    records = stored(c.mode);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].PAIR, "GBPUSD");
    EXPECT_EQ(records[1].SIGNAL, "put");
    EXPECT_DOUBLE_EQ(records[1].RESULT, -10);
    shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].signal, "PUT");
    EXPECT_EQ(shown[0].result_text, "-10.0");
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, QuotexTradeInMode, ::testing::ValuesIn(kModes),
                         test_support::ParamName());

namespace {

struct RefusalCase {
    const char* name;
    const char* symbol;
    Json outcome;  // the desk's answer to the order; null: no order goes out
    std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuotexRefusal : public QuotexRoadTest, public ::testing::WithParamInterface<RefusalCase> {};

const RefusalCase kRefusals[] = {
    {"UnderMinimum", "EURUSD", "refuse", std::string(robot::kUnderMinimum)},
    {"OverMaximum", "EURUSD", Json{{"refuse", {{"error", "The amount is above max_amount"}}}},
     std::string(robot::kOverMaximum)},
    {"NotListed", "XAUUSD", nullptr, robot::not_listed_text("XAUUSD")},
};

}  // namespace

TEST_P(QuotexRefusal, GivesOneRecordAndOneRowWithTheExactText)
{
    const RefusalCase& c = GetParam();
    if (!c.outcome.is_null())
        road->desk_outcomes(Json::array({c.outcome}));
    signal(c.symbol, "buy");
    ASSERT_TRUE(trades_done(1));

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, now_text());
    EXPECT_EQ(records[0].PAIR, c.symbol);
    EXPECT_EQ(records[0].SIGNAL, "call");
    EXPECT_EQ(records[0].EXP_DATE, c.text);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].message_row);
    EXPECT_EQ(shown[0].expiry, DuraZavuzovi::trade_row::clean_message(QString::fromStdString(c.text)).toStdString());
    EXPECT_TRUE(road->desk_orders().empty());
    EXPECT_EQ(any_order_frame(), !c.outcome.is_null());
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, QuotexRefusal, ::testing::ValuesIn(kRefusals),
                         test_support::ParamName());

TEST_F(QuotexRoadTest, AmountsAreShownInTheCurrencyTheBrokerNames)
{
    EXPECT_EQ(gv().currency.get(), QuotexRoad::kCurrency);
    road->desk_outcomes(Json::array({8.5}));
    signal("EURUSD", "buy");
    ASSERT_TRUE(trades_done(1));
    EXPECT_EQ(label("TotalProfit").toStdString(), std::string("8.50") + QuotexRoad::kCurrency);
}

// A dropped link that no re-login mends: the trade waits for the next login
// until its deadline, then ends as one without a result, and the lock goes.
TEST_F(QuotexRoadTest, ADroppedLinkThatNoReloginMendsEndsTheTradeAtItsDeadlineAndReleasesTheLock)
{
    // The deadline: the trade's minute and a second.
    road->env.set("trade/result_grace_seconds", "1");
    road->desk_outcomes(Json::array({"hold"}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null()) << broker().transcript();
    ASSERT_GE(broker().peer.drop_clients(), 2);  // and the browser's socket if the broker still holds it
    ASSERT_TRUE(QTest::qWaitFor([&] { return trade_rows() == 1 && road->trades_finished(); }, 180000));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, order["order_id"].get<std::string>());
    EXPECT_EQ(records[0].EXP_DATE, std::string(robot::kNoResult));
    EXPECT_FALSE(gv().martingale_lock.load());
}
