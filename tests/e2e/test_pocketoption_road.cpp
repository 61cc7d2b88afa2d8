// The road of a signal traded on Pocket Option, from end to end: an alert on
// a real mosquitto reaches the real window, logged in through the real login
// thread (web sign-in, captcha, socket.io 4 link to the scripted broker); the
// trade thread orders through the Pocket Option client, and the trade ends as
// one record, one row and the martingale lock released; a refusal gives its
// exact text, and a link dropped during the result wait keeps the trade in
// flight until its deadline, which ends it with a clear record.
#include "pocketoption_road.h"
#include "signal_road_fixture.h"

#include "robot/buy_contract.h"

#include <vector>

using namespace e2e;

using PocketOptionRoadTest = RoadTest<PocketOptionRoad>;

namespace {

// The road logged in on the account mode() names.
class PocketOptionAccountRoad : public PocketOptionRoadTest {
protected:
    virtual std::string mode() const { return "PRACTICE"; }
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.account_mode = mode();
        return config;
    }

    // A won call and a lost put on that account: the orders say which, and
    // each trade leaves one record, one row and the lock released.
    void buy_and_sell(const std::string& other_mode, int is_demo)
    {
        road->desk_outcomes(Json::array({8.2, -10}));

        signal("EURUSD", "buy");
        const Json call = next_order();
        ASSERT_FALSE(call.is_null()) << road->broker_road().transcript();
        EXPECT_EQ(call["action"], "call");
        EXPECT_EQ(call["asset"], "EURUSD");
        EXPECT_EQ(call["amount"], 10);
        EXPECT_EQ(call["time"], 60);
        EXPECT_EQ(call["isDemo"], is_demo);
        EXPECT_EQ(call["optionType"], 100);
        ASSERT_TRUE(trades_done(1));

        auto records = stored(mode());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].order_id, call["order_id"].get<std::string>());
        EXPECT_EQ(records[0].PAIR, "EURUSD");
        EXPECT_EQ(records[0].SIGNAL, "call");
        EXPECT_EQ(records[0].ORDER_DATE, now_text());
        EXPECT_DOUBLE_EQ(records[0].RESULT, 8.2);
        EXPECT_TRUE(stored(other_mode).empty());
        EXPECT_FALSE(gv().martingale_lock.load());
        auto shown = rows();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].pair, "EURUSD");
        EXPECT_EQ(shown[0].signal, "CALL");
        EXPECT_EQ(shown[0].result_text, "+8.2");

        signal("GBPUSD", "sell");
        const Json put = next_order();
        ASSERT_FALSE(put.is_null());
        EXPECT_EQ(put["action"], "put");
        EXPECT_EQ(put["asset"], "GBPUSD");
        ASSERT_TRUE(trades_done(2));
        records = stored(mode());
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].order_id, put["order_id"].get<std::string>());
        EXPECT_DOUBLE_EQ(records[1].RESULT, -10);
        shown = rows();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].pair, "GBPUSD");
        EXPECT_EQ(shown[0].result_text, "-10.0");
        EXPECT_EQ(label("label_34"), "2");
        EXPECT_DOUBLE_EQ(win_percentage(), 50);
        EXPECT_FALSE(gv().martingale_lock.load());
        EXPECT_TRUE(boxes.boxes().empty());
    }
};

class PocketOptionRealAccountRoad : public PocketOptionAccountRoad {
protected:
    std::string mode() const override { return "REAL"; }
};

}  // namespace

TEST_F(PocketOptionAccountRoad, TradesOnTheDemoAccount)
{
    buy_and_sell("REAL", 1);
}

TEST_F(PocketOptionRealAccountRoad, TradesOnTheRealAccount)
{
    buy_and_sell("PRACTICE", 0);
}

TEST_F(PocketOptionRoadTest, RefusalsGiveTheirExactText)
{
    struct Case {
        const char* code;
        std::string text;
    };
    const Case cases[] = {
        {"IncorrectMinAmount", std::string(robot::kUnderMinimum)},
        {"IncorrectMaxAmount", std::string(robot::kOverMaximum)},
        // A refusal the adapter has no text of its own for: the broker's reply.
        {"NotEnoughMoney", R"({"error": "NotEnoughMoney", "amount": 10, "requestId": "3"})"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.code);
        road->desk_outcomes(Json::array({std::string("refuse:") + c.code}));
        signal("EURUSD", "buy");
        ASSERT_TRUE(trades_done(static_cast<int>(i) + 1));
        const auto records = stored("PRACTICE");
        ASSERT_EQ(records.size(), i + 1);
        EXPECT_EQ(records[i].EXP_DATE, c.text);
        EXPECT_DOUBLE_EQ(records[i].RESULT, 0);
        EXPECT_EQ(rows()[0].expiry, c.text);
        EXPECT_TRUE(rows()[0].message_row);
        EXPECT_FALSE(gv().martingale_lock.load());
    }
    EXPECT_TRUE(road->desk_orders().empty());
}

TEST_F(PocketOptionRoadTest, ASymbolTheBrokerDoesNotListIsRefusedWithoutAnOrder)
{
    signal("USDCAD", "buy");
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, robot::not_listed_text("USDCAD"));
    EXPECT_FALSE(any_order_frame());
    EXPECT_FALSE(gv().martingale_lock.load());
}

using PocketOptionShortResultWait = ShortResultWaitRoadTest<PocketOptionRoad>;

// The link drops while the trade awaits its result: the trade goes on
// waiting (a re-login to the account takes the wait over), and with no
// result by its deadline it ends with one record that says so.
TEST_F(PocketOptionShortResultWait, ALinkDroppedDuringTheResultWaitKeepsTheTradeUntilItsDeadline)
{
    road->desk_outcomes(Json::array({"hold"}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    EXPECT_TRUE(gv().martingale_lock.load());
    auto& broker = dynamic_cast<PocketOptionRoad&>(road->broker_road());
    ASSERT_EQ(broker.peer.drop_clients(), 1);
    // The one-minute option and its second of grace.
    ASSERT_TRUE(trades_done(1, std::chrono::minutes(3)));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, order["order_id"].get<std::string>());
    EXPECT_EQ(records[0].EXP_DATE, robot::kNoResult);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(PocketOptionRoadTest, TheAccountsCurrencyIsShownWithTheProfit)
{
    // The login took the currency that the broker's balance report names.
    EXPECT_EQ(gv().currency.get(), "USD");
    road->desk_outcomes(Json::array({8.2}));
    signal("EURUSD", "buy");
    ASSERT_TRUE(trades_done(1));
    EXPECT_EQ(label("TotalProfit"), "8.20USD");
}

TEST_F(PocketOptionRoadTest, AProfitThatIsNoNumberIsNoResultTheTrueOneIs)
{
    road->desk_outcomes(Json::array({"hold"}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    const Json id = order["order_id"];
    broker().peer.push_binary("updateClosedDeals", Json::array({{{"id", id}, {"profit", "9.2"}, {"closePrice", 1.2}}}));
    broker().peer.push_binary("updateClosedDeals", Json::array({{{"id", id}, {"profit", 1e300}, {"closePrice", 1.2}}}));
    ASSERT_EQ(road->desk_close(-10), 1);
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, id.get<std::string>());
    EXPECT_EQ(records[0].EXP_DATE, now_text());
    EXPECT_DOUBLE_EQ(records[0].RESULT, -10);
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(PocketOptionRoadTest, AnOrderWhoseStakeComesBackUnreadableFailsUnderItsId)
{
    road->desk_outcomes(Json::array({"silent"}));
    signal("EURUSD", "buy");
    auto& peer = broker().peer;
    const auto order =
        pump_while([&] { return peer.wait_event("order", [](const Json& e) { return e["order_id"].is_null(); }); });
    ASSERT_TRUE(order);
    peer.push_binary("successopenOrder", Json{{"requestId", (*order)["requestId"]}, {"id", "po-odd"}, {"amount", "ten"}});
    // The result cannot be told without the stake: one record under the
    // order's id that sends the trader to the broker.
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, "po-odd");
    EXPECT_EQ(records[0].EXP_DATE, robot::kTradeFailed);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}

namespace {

// The road with the peer printing only its desk's events, as a burst of
// orders would otherwise flood its output.
class PocketOptionBurstRoad : public PocketOptionRoadTest {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.record_frames = false;
        return config;
    }
};

}  // namespace

TEST_F(PocketOptionBurstRoad, AThousandSignalsAtOnceAreEachRecordedUnderTheirOrderId)
{
    constexpr int kBurst = 1000;
    std::vector<mqtt::delivery_token_ptr> tokens;
    for (int i = 0; i < kBurst; ++i) {
        const bool buy = i % 2 == 0;
        tokens.push_back(road->alerts.send(road->config().signal_key,
                                           signal_record(buy ? "EURUSD" : "GBPUSD", buy ? "buy" : "sell")));
    }
    for (auto& token : tokens)
        ASSERT_TRUE(token->wait_for(std::chrono::seconds(60)));
    // Every trade ends whatever happens to it: its waits have deadlines.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return road->trades_started() == static_cast<std::size_t>(kBurst) && road->trades_finished(); },
        500000));

    // One record per signal: the newest rows and today's older ones.
    const auto recent = stored("PRACTICE");
    const auto older = interaction_with_database::day_results_before_recent("PRACTICE", now_text().substr(0, 10));
    EXPECT_EQ(recent.size() + older.size(), static_cast<std::size_t>(kBurst));
    int unanswered = 0;
    for (const auto& r : recent)
        unanswered += r.EXP_DATE == robot::kNoAnswer;
    EXPECT_EQ(unanswered, 0);
    // Each order the broker opened is recorded under its id with its result.
    const std::vector<Json> opened = road->desk_orders();
    EXPECT_EQ(opened.size(), static_cast<std::size_t>(kBurst));
    int missing = 0;
    for (const Json& order : opened) {
        const auto r = interaction_with_database::select_trade("PRACTICE", order["order_id"]);
        if (!r || r->EXP_DATE != now_text() || r->RESULT != 9.2) {
            ++missing;
            ADD_FAILURE() << order["order_id"] << ": " << (r ? r->EXP_DATE : std::string("no record"));
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_FALSE(gv().martingale_lock.load());
}
