// The road of a signal to the Binance futures exchange from end to end: an
// alert on the trader's signal key over a real mosquitto reaches the real
// main window, logged in through the real login thread, and becomes a futures
// market order on the scripted exchange, one trade record and one row; with
// refusals, the leverage pass and the take-profit order that closes a trade.
#include "binance_road.h"
#include "road_checks.h"
#include "signal_road_fixture.h"

#include "DuraZavuzovi/workers.h"
#include "robot/binance_wapper.h"

#include <QTest>

using namespace e2e;

using BinanceRoadTest = RoadTest<BinanceRoad>;

namespace {

// Builds an alert record with more fields than signal_record gives. A key in `extra` that repeats
// symbol or side replaces it; values keep their JSON type, so a price can go out as a number or as
// text.
std::string record_text(const std::string& symbol, const std::string& side, const Json& extra)
{
    Json record = Json{{"symbol", symbol}, {"side", side}};
    for (const auto& [key, value] : extra.items())
        record[key] = value;
    return platform::py::dumps(record);
}

}  // namespace

TEST_F(BinanceRoadTest, AWonAndALostTradeEachGiveOneOrderOneRecordAndOneRow)
{
    // Scripted before the first signal because the desk answers an order as it arrives: the first
    // order earns 8.5, the second loses 4.
    road->desk_outcomes(Json::array({8.5, -4}));

    signal("EURUSD", "buy");
    const Json buy = next_order();
    ASSERT_FALSE(buy.is_null());
    EXPECT_EQ(buy["symbol"], "EURUSD");
    EXPECT_EQ(buy["side"], "BUY");
    EXPECT_EQ(buy["type"], "MARKET");
    // The stake is the BaseAmount of 10 set at login: 10 / 100.1 is about 0.0999, sent as the text
    // 0.1.
    EXPECT_EQ(buy["quantity"], "0.1");  // 10 USDT at the ask of 100.1
    ASSERT_TRUE(trades_done(1));
    auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    // The stored id is a text made of the result, the entry price and the exchange's order id.
    // Both dates equal now_text() because the fixed clock does not move while the trade runs.
    expect_completed(records[0], robot::entry_exit_text(8.5, "100.1", buy["order_id"].get<long long>()), "EURUSD",
                     "call", now_text(), 8.5);

    signal("GBPUSD", "sell");
    const Json sell = next_order();
    ASSERT_FALSE(sell.is_null());
    EXPECT_EQ(sell["side"], "SELL");
    ASSERT_TRUE(trades_done(2));
    records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    // A sell enters at 100.0, where the buy entered at 100.1, and is stored as a put.
    expect_completed(records[1], robot::entry_exit_text(-4, "100.0", sell["order_id"].get<long long>()), "GBPUSD",
                     "put", now_text(), -4);

    // The list shows the newest trade first, while the store returns the oldest first, so the
    // indexes are reversed here.
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].pair, "GBPUSD");
    EXPECT_EQ(shown[0].result_text, "-4.0");
    EXPECT_EQ(shown[1].pair, "EURUSD");
    EXPECT_EQ(shown[1].result_text, "+8.5");
    EXPECT_EQ(road->desk_orders().size(), 2u);
    EXPECT_FALSE(gv().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(BinanceRoadTest, AnUnlistedSymbolAndARefusedOrderAreRecordedWithTheirReasons)
{
    signal("BTCUSDT", "buy");
    ASSERT_TRUE(trades_done(1));
    // Has to be checked before the second signal, whose order does reach the peer and would make
    // this true.
    EXPECT_FALSE(any_order_frame());

    // An object with a code and a message, in place of a number, makes the desk refuse the order.
    road->desk_outcomes(Json::array({Json{{"code", -2019}, {"msg", "Margin is insufficient."}}}));
    signal("EURUSD", "sell");
    ASSERT_TRUE(trades_done(2));

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    // For a trade that never opened, EXP_DATE holds the reason in place of a settlement time.
    EXPECT_EQ(records[0].EXP_DATE, "BTCUSDT isn\u2019t Listed on The Broker | Unable to trade");
    EXPECT_EQ(records[1].EXP_DATE, "Buy EURUSD Error: APIError(code=-2019): Margin is insufficient.");
    EXPECT_NE(records[0].order_id, records[1].order_id);
    for (const auto& r : records)
        EXPECT_DOUBLE_EQ(r.RESULT, 0);
    // The refused order did arrive as a frame, yet the desk lists no order for it.
    EXPECT_TRUE(any_order_frame());
    EXPECT_TRUE(road->desk_orders().empty());
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].message_row);
    EXPECT_FALSE(gv().martingale_lock.load());
}

TEST_F(BinanceRoadTest, TheLeveragePassSetsEverySymbolAndARefusedSymbolIsNotTraded)
{
    broker().peer.call(Json{{"cmd", "leverage_refuse"}, {"symbols", Json::array({"GBPUSD"})}});
    // The leverage pass takes its level from trade_minute, so 3 here is the leverage expected for
    // each accepted symbol below.
    gv().trade_minute = 3;
    road->window->binance_change_leverage();
    ASSERT_NE(road->window->_thread_Binance_doing_change_leverage, nullptr);
    ASSERT_TRUE(road->window->_thread_Binance_doing_change_leverage->wait(30000));
    const auto levels = broker().peer.call(Json{{"cmd", "leverages"}});
    ASSERT_TRUE(levels);
    EXPECT_EQ((*levels)["leverage"], (Json{{"EURUSD", 3}, {"USDJPY", 3}}));
    // The refused symbol is remembered in leverage_fail; the signal on it below ends as a refusal
    // record without an order frame.
    EXPECT_EQ(gv().leverage_fail.get(), std::vector<std::string>{"GBPUSD"});

    signal("GBPUSD", "buy");
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, "Leverage Limited: insufficient margin balance");
    EXPECT_FALSE(any_order_frame());

    // The ticker's refresh of the exchange information reaches the exchange.
    road->window->futures_exchange_info_update();
    ASSERT_TRUE(pump_while([&] { return broker().peer.wait_request("/fapi/v1/exchangeInfo"); }));
}

TEST_F(BinanceRoadTest, ATakeProfitOrderThatClosesTheTradeGivesItsResult)
{
    // TP goes out as a number and SL as text, so one record covers both forms.
    const std::string text = record_text("EURUSD", "buy", Json{{"TP", 105.5}, {"SL", "95"}});
    ASSERT_TRUE(road->publish(text));
    const Json market = next_order();
    ASSERT_FALSE(market.is_null());
    // Once the market order is filled, the protective orders go out on its position.
    ASSERT_TRUE(pump_while([&] {
        // The stop order is the last of the three to go out, so once it is seen the list below is
        // complete.
        return broker().peer.wait_event("order", [](const Json& e) { return e["order"]["type"] == "STOP_MARKET"; });
    }));
    std::vector<Json> orders = broker().peer.orders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0]["type"], "MARKET");
    EXPECT_EQ(orders[1]["type"], "TAKE_PROFIT_MARKET");
    EXPECT_EQ(orders[2]["type"], "STOP_MARKET");
    // Both protective orders take the opposite side of the buy and may only reduce the position,
    // by exactly the quantity the market order filled.
    for (int i : {1, 2}) {
        EXPECT_EQ(orders[i]["side"], "SELL");
        EXPECT_EQ(orders[i]["reduceOnly"], true);
        EXPECT_EQ(orders[i]["origQty"], orders[0]["executedQty"]);
    }
    // The trade waits for the position to close.
    ASSERT_TRUE(pump_while([&] {
        // Each query entry is a name and value pair; the second one's value must be the
        // take-profit order's id, which shows the trade is already asking about that order before
        // it is triggered.
        return broker().peer.wait_request("/fapi/v1/allOrders", [&](const Json& r) {
            return r["query"][1][1] == std::to_string(orders[1]["orderId"].get<long long>());
        });
    }));
    EXPECT_EQ(trade_rows(), 0);
    ASSERT_TRUE(broker().peer.trigger(orders[1]["orderId"].get<long long>(), 5.5));
    ASSERT_TRUE(trades_done(1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    // The id text keeps the market order's number and entry price, not those of the take-profit
    // order; only the result of 5.5 comes from the trigger.
    EXPECT_EQ(records[0].order_id, robot::entry_exit_text(5.5, "100.1", market["order_id"].get<long long>()));
    EXPECT_DOUBLE_EQ(records[0].RESULT, 5.5);
}
