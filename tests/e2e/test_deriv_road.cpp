// The road of a signal to Deriv from end to end: an alert on the trader's
// signal key over a real mosquitto reaches the real main window, logged in
// through the real login thread, and becomes a contract bought on a proposal
// of the scripted Deriv API, one trade record and one row; with the payout
// refusal and a link dropped while the trade waits for its result.
#include "deriv_road.h"
#include "road_checks.h"
#include "signal_road_fixture.h"

#include <QTest>

using namespace e2e;

using DerivRoadTest = RoadTest<DerivRoad>;

TEST_F(DerivRoadTest, AWonAndALostContractEachGiveOneOrderOneRecordAndOneRow)
{
    road->desk_outcomes(Json::array({8.2, -10}));

    signal("EURUSD", "buy");
    const Json call = next_order();
    ASSERT_FALSE(call.is_null());
    EXPECT_EQ(call["display_name"], "EURUSD");
    EXPECT_EQ(call["symbol"], "frxEURUSD");
    EXPECT_EQ(call["contract_type"], "CALL");
    EXPECT_EQ(call["amount"], 10);
    EXPECT_EQ(call["duration"], 60);
    ASSERT_TRUE(trades_done(1));
    auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    expect_completed(records[0], platform::py::str(call["order_id"]), "EURUSD", "call", now_text(), 8.2);

    signal("GBPUSD", "sell");
    const Json put = next_order();
    ASSERT_FALSE(put.is_null());
    EXPECT_EQ(put["contract_type"], "PUT");
    ASSERT_TRUE(trades_done(2));
    records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    expect_completed(records[1], platform::py::str(put["order_id"]), "GBPUSD", "put", now_text(), -10);

    const auto shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].pair, "GBPUSD");
    EXPECT_EQ(shown[0].signal, "PUT");
    EXPECT_EQ(shown[0].result_text, "-10.0");
    EXPECT_EQ(shown[1].pair, "EURUSD");
    EXPECT_EQ(shown[1].result_text, "+8.2");
    EXPECT_EQ(label("label_34"), "2");
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(DerivRoadTest, APayoutBelowTheFilterAndAnUnknownNameAreRefusedWithoutABuy)
{
    signal("USDJPY", "buy");  // pays 70 %
    ASSERT_TRUE(trades_done(1));
    signal("Nowhere Index", "sell");
    ASSERT_TRUE(trades_done(2));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].EXP_DATE, "Broker\u2019s payout is less than Profit Filter | Unable to trade");
    EXPECT_EQ(records[1].EXP_DATE, "Nowhere Index isn\u2019t Listed on The Broker | Unable to trade");
    EXPECT_FALSE(any_order_frame());
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(DerivRoadTest, ALinkDroppedDuringTheResultWaitIsRenewedAndTheTradeEndsWithItsResult)
{
    road->desk_outcomes(Json::array({"hold"}));
    gv().martingal_check.set(true);
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null());
    ASSERT_TRUE(pump_while([&] { return broker().peer.wait_request("proposal_open_contract"); }));
    EXPECT_TRUE(gv().martingale_lock.load());

    EXPECT_GE(broker().peer.drop_clients(), 1);
    ASSERT_TRUE(pump_while([&] {
        return broker().peer.wait_event("authorize", [&](const Json& e) { return e["client"] != order["client"]; },
                                        std::chrono::seconds(30));
    }));
    EXPECT_EQ(road->desk_close(9.5), 1);
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, platform::py::str(order["order_id"]));
    EXPECT_DOUBLE_EQ(records[0].RESULT, 9.5);
    EXPECT_FALSE(gv().martingale_lock.load());

    // Later signals trade on the renewed link.
    signal("GBPUSD", "sell");
    ASSERT_FALSE(next_order().is_null());
    ASSERT_TRUE(trades_done(2));
    EXPECT_EQ(stored("PRACTICE").size(), 2u);
}
