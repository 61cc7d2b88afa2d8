// The Binance buy adapter with the real Binance client against the scripted
// futures REST interface: every outcome of one signal as the stored record (a
// real SQLite file), the emitted row, the orders the exchange took and the
// martingale lock.
#include "binance_buy_fixture.h"
#include "support/param_name.h"

#include "platform/program_instance.h"
#include "platform/pytext.h"

#include <QSignalSpy>

#include <future>
#include <set>

using namespace binance_test;
using namespace robot_test;
using namespace std::chrono_literals;

TEST(BinanceTexts, EntryExitAndSizeLimitedTexts)
{
    EXPECT_EQ(robot::entry_exit_text(0, "43000.20000", 4000001),
              R"({"into": "ENTRY", "avgPrice": "43000.20000", "orderId": 4000001})");
    EXPECT_EQ(robot::entry_exit_text(-0.5, "1.5", 7), R"({"into": "EXIT", "avgPrice": "1.5", "orderId": 7})");
    EXPECT_EQ(robot::size_limited_text(20.0), "Size Limited:Minimum Qty is 20.0USDT");
    EXPECT_EQ(robot::size_limited_text(5.1), "Size Limited:Minimum Qty is 5.1USDT");
}

// ---------------------------------------------------------------- refusals ---

namespace {

struct RefusalCase {
    const char* name;
    const char* symbol;
    double stake;
    std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinanceRefusal : public BinanceBuy, public ::testing::WithParamInterface<RefusalCase> {};

// BTCUSDT's smallest stake is 129.1 at the bid, 129.2 at the ask; the bid's counts.
const RefusalCase kRefusals[] = {
    {"NotListed", "NOPEUSDT", 200, "NOPEUSDT isn\u2019t Listed on The Broker | Unable to trade"},
    {"BelowTheMinimum", "BTCUSDT", 129.0, "Size Limited:Minimum Qty is 129.1USDT"},
};

}  // namespace

TEST_P(BinanceRefusal, IsRecordedWithItsTextAndNoOrderIsSent)
{
    const RefusalCase& c = GetParam();
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy(c.symbol, "call", c.stake, Json{{"TP", 50000}, {"SL", 40000}});
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, kStart);
    EXPECT_EQ(records[0].PAIR, c.symbol);
    EXPECT_EQ(records[0].SIGNAL, "call");
    EXPECT_EQ(records[0].EXP_DATE, c.text);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(4).toString().toStdString(), c.text);
    EXPECT_TRUE(orders().empty());
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

INSTANTIATE_TEST_SUITE_P(Texts, BinanceRefusal, ::testing::ValuesIn(kRefusals), test_support::ParamName());

TEST_F(BinanceBuy, ARefusedMarketOrderIsRecordedWithTheExchangesReasonAndNoProtectiveOrderFollows)
{
    peer.outcomes(Json::array({Json{{"code", -2019}, {"msg", "Margin is insufficient."}}}));
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy("BTCUSDT", "put", 200, Json{{"TP", "41000.5"}, {"SL", 44000}});
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, "Buy BTCUSDT Error: APIError(code=-2019): Margin is insufficient.");
    EXPECT_EQ(records[0].order_id, kStart);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(orders().empty());
    EXPECT_EQ(requests_to_order(), 1);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

// ------------------------------------------------------------------ trades ---

namespace {

struct TradeCase {
    const char* name;
    const char* direction;
    double stake;
    Json outcome;
    const char* side;
    const char* into;
    const char* avg_price;
};

void PrintTo(const TradeCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinanceTrade : public BinanceBuy, public ::testing::WithParamInterface<TradeCase> {};

const TradeCase kTrades[] = {
    {"Won", "call", 200, 8.5, "BUY", "EXIT", "43040.5"},
    {"Lost", "put", 200, -4, "SELL", "EXIT", "43000.1"},
    {"Opened", "call", 200, 0, "BUY", "ENTRY", "43040.5"},
    // Both reach the smallest stake at the bid, not the one at the ask.
    {"StakeAtTheMinimum", "call", 129.1, 1.25, "BUY", "EXIT", "43040.5"},
    {"StakeBetweenTheTwoMinimums", "put", 129.15, -0.5, "SELL", "EXIT", "43000.1"},
};

}  // namespace

TEST_P(BinanceTrade, AMarketOrderIsFilledAndItsRealisedProfitRecordedUnderTheEntryExitText)
{
    const TradeCase& c = GetParam();
    peer.outcomes(Json::array({c.outcome}));
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy("BTCUSDT", c.direction, c.stake);

    const auto taken = orders();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0]["type"], "MARKET");
    EXPECT_EQ(taken[0]["side"], c.side);
    EXPECT_EQ(taken[0]["reduceOnly"], false);
    const long long id = taken[0]["orderId"].get<long long>();
    const std::string into = robot::entry_exit_text(c.outcome.get<double>(), c.avg_price, id);
    EXPECT_NE(into.find(std::string("\"into\": \"") + c.into + "\""), std::string::npos);

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, into);
    EXPECT_EQ(records[0].PAIR, "BTCUSDT");
    EXPECT_EQ(records[0].SIGNAL, c.direction);
    EXPECT_EQ(records[0].ORDER_DATE, kStart);
    EXPECT_EQ(records[0].EXP_DATE, kStart);  // the fixed clock
    EXPECT_DOUBLE_EQ(records[0].RESULT, c.outcome.get<double>());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), into);
    EXPECT_DOUBLE_EQ(spy.at(0).at(5).toDouble(), c.outcome.get<double>());
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    // The record replaced the order in flight.
    EXPECT_TRUE(interaction_with_database::select_in_flight().empty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, BinanceTrade, ::testing::ValuesIn(kTrades), test_support::ParamName());

TEST_F(BinanceBuy, TheProtectiveOrdersFollowTheFillReduceOnlyForTheFilledQuantityAndTheirCloseIsTheResult)
{
    auto trade = std::async(std::launch::async, [&] {
        buy("BTCUSDT", "call", 200, Json{{"TP", 43500.5}, {"SL", "42000"}});
    });
    // The market order opens a position (no profit of its own); both
    // protective orders then stand on it until the take-profit closes it.
    const auto market = peer.wait_event("desk_order");
    ASSERT_TRUE(market);
    const std::string market_id = std::to_string((*market)["order_id"].get<long long>());
    ASSERT_TRUE(peer.wait_request(
        "/fapi/v1/allOrders", [&](const Json& r) { return r["query"][1][1] != market_id; }, 30s));
    auto taken = orders();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0]["type"], "MARKET");
    EXPECT_EQ(taken[0]["side"], "BUY");
    EXPECT_EQ(taken[0]["origQty"], "0.005");
    EXPECT_EQ(taken[0]["status"], "FILLED");
    EXPECT_EQ(taken[1]["type"], "TAKE_PROFIT_MARKET");
    EXPECT_EQ(taken[1]["stopPrice"], "43500.5");
    EXPECT_EQ(taken[2]["type"], "STOP_MARKET");
    EXPECT_EQ(taken[2]["stopPrice"], "42000");
    for (int i : {1, 2}) {
        EXPECT_EQ(taken[i]["side"], "SELL");
        EXPECT_EQ(taken[i]["reduceOnly"], true);
        EXPECT_EQ(taken[i]["origQty"], taken[0]["executedQty"]);
        EXPECT_EQ(taken[i]["status"], "NEW");
    }
    EXPECT_EQ(trade.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(peer.trigger(taken[1]["orderId"].get<long long>(), 6.75));
    ASSERT_EQ(trade.wait_for(60s), std::future_status::ready);
    trade.get();

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, robot::entry_exit_text(6.75, "43040.5", taken[0]["orderId"].get<long long>()));
    EXPECT_EQ(records[0].EXP_DATE, kStart);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 6.75);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

// ---------------------------------------------------- a missing protection ---

namespace {

struct ProtectionCase {
    const char* name;
    const char* direction;
    std::vector<const char*> refused;  // order types the exchange turns down
    const char* closes;                // the protective order type that then closes the position, if any
    std::string text;                  // the record's text; empty: the close time
    double result;
};

void PrintTo(const ProtectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinanceProtection : public BinanceBuy, public ::testing::WithParamInterface<ProtectionCase> {};

const ProtectionCase kProtections[] = {
    {"TakeProfitRefused", "call", {"TAKE_PROFIT_MARKET"}, nullptr, robot::unprotected_text(true, false), 0},
    {"StopRefused", "put", {"STOP_MARKET"}, nullptr, robot::unprotected_text(false, true), 0},
    {"BothRefused", "call", {"TAKE_PROFIT_MARKET", "STOP_MARKET"}, nullptr, robot::unprotected_text(true, true), 0},
    {"StopRefusedAndTheTakeProfitCloses", "call", {"STOP_MARKET"}, "TAKE_PROFIT_MARKET", "", 4.5},
};

}  // namespace

TEST_P(BinanceProtection, APositionLeftWithoutAProtectiveOrderIsRecordedAsSuch)
{
    const ProtectionCase& c = GetParam();
    env.set("binance/close_wait_seconds", c.closes ? "60" : "1");
    for (const char* type : c.refused)
        peer.refuse("/fapi/v1/order", -2021, "Order would immediately trigger.", 400, type);
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    const bool call = std::string(c.direction) == "call";
    const Json js = call ? Json{{"TP", 43500.5}, {"SL", 42000}} : Json{{"TP", 42000}, {"SL", 43500.5}};
    auto trade = std::async(std::launch::async, [&] { buy("BTCUSDT", c.direction, 200, js); });
    if (c.closes) {
        ASSERT_TRUE(peer.wait_request("/fapi/v1/userTrades", {}, 30s));
        std::optional<long long> closing;
        for (const Json& order : orders())
            if (order["type"] == c.closes)
                closing = order["orderId"].get<long long>();
        ASSERT_TRUE(closing);
        ASSERT_TRUE(peer.trigger(*closing, c.result));
    }
    ASSERT_EQ(trade.wait_for(60s), std::future_status::ready);
    trade.get();

    const auto taken = orders();
    ASSERT_EQ(taken.size(), 3u - c.refused.size());
    const Json& market = taken[0];
    EXPECT_EQ(market["type"], "MARKET");
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    // The position and its fill, under the order's own entry/exit text.
    EXPECT_EQ(records[0].order_id,
              robot::entry_exit_text(c.result, call ? "43040.5" : "43000.1", market["orderId"].get<long long>()));
    EXPECT_EQ(records[0].EXP_DATE, c.text.empty() ? kStart : c.text);
    EXPECT_DOUBLE_EQ(records[0].RESULT, c.result);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(4).toString().toStdString(), records[0].EXP_DATE);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    // What the record says of the position is what stands on the exchange.
    const double position = peer.call(Json{{"cmd", "positions"}}).value()["positions"].value("BTCUSDT", 0.0);
    EXPECT_DOUBLE_EQ(position, c.closes ? 0.0 : call ? 0.005 : -0.005);
}

INSTANTIATE_TEST_SUITE_P(Refusals, BinanceProtection, ::testing::ValuesIn(kProtections), test_support::ParamName());

TEST_F(BinanceBuy, AMarketOrderThatClosesTheOppositePositionIsItsOwnResultThoughNoProtectionCanFollow)
{
    // A short position of 0.005 stands; the signal's buy closes it, so a
    // reduce-only sell has nothing left to reduce.
    peer.outcomes(Json::array({0, 3.25}));
    buy("BTCUSDT", "put");
    buy("BTCUSDT", "call", 200, Json{{"TP", 43500.5}});
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    const auto taken = orders();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(records[1].order_id, robot::entry_exit_text(3.25, "43040.5", taken[1]["orderId"].get<long long>()));
    EXPECT_EQ(records[1].EXP_DATE, kStart);
    EXPECT_DOUBLE_EQ(records[1].RESULT, 3.25);
}

TEST_F(BinanceBuy, TwoTradesWithEqualEntryTextsKeepTwoRecords)
{
    peer.outcomes(Json::array({0, 0}));
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy("BTCUSDT", "call");
    buy("BTCUSDT", "call");
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].order_id, records[1].order_id);
    for (const auto& r : records)
        EXPECT_NE(r.order_id.find(R"("into": "ENTRY", "avgPrice": "43040.5")"), std::string::npos) << r.order_id;
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(BinanceBuy, AnOrderThatNeverFillsEndsWithARecord)
{
    env.set("trade/answer_timeout_seconds", "1");
    peer.outcomes(Json::array({"hold", "expire"}));
    buy("BTCUSDT", "call");
    buy("BTCUSDT", "put");
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> texts{records[0].EXP_DATE, records[1].EXP_DATE};
    EXPECT_EQ(texts, (std::set<std::string>{std::string(robot::kNoResult), std::string(robot::kCancelled)}));
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    EXPECT_TRUE(interaction_with_database::select_in_flight().empty());
}

TEST_F(BinanceBuy, AProtectivePriceThatIsNoPriceEndsTheTradeWithAnErrorBeforeAnyOrder)
{
    const Json cases[] = {
        Json{{"TP", 43500}, {"SL", "soon"}},
        Json{{"TP", -43500}},
        Json{{"SL", 0}},
        Json{{"TP", "nan"}},
        Json{{"SL", "1e300"}},
        Json{{"TP", Json::array({43500})}},
    };
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    for (const Json& js : cases) {
        SCOPED_TRACE(js.dump());
        HeldTrade trade;
        EXPECT_THROW(robot::binance_buy(trade.get(), js, 200, "BTCUSDT", "call"), std::invalid_argument);
        // The lock is let go on this road too.
        EXPECT_FALSE(global_value::state().martingale_lock.load());
    }
    EXPECT_EQ(requests_to_order(), 0);
    EXPECT_TRUE(stored("PRACTICE").empty());
    EXPECT_EQ(spy.count(), 0);
}

// --------------------------------------------------------- the program closes ---

TEST_F(BinanceBuy, NoMarketOrderGoesOutOnceTheCloseHasBegunOrTheTradesAreInterrupted)
{
    struct Case {
        const char* name;
        void (*close)();
    };
    for (const Case& c : {Case{"the close has begun", robot::stop_new_orders},
                          Case{"the trades are interrupted", robot::interrupt_trades}}) {
        SCOPED_TRACE(c.name);
        robot::resume_trades();
        c.close();
        buy("BTCUSDT", "call");
        const auto records = stored("PRACTICE");
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().EXP_DATE, robot::kInterrupted);
        EXPECT_DOUBLE_EQ(records.back().RESULT, 0);
        EXPECT_FALSE(global_value::state().martingale_lock.load());
    }
    EXPECT_EQ(requests_to_order(), 0);
}

namespace {

// A trade with take-profit and stop prices during which the program begins
// to close: the exchange holds the requests to `path`, lets the first
// `passed` of them through and holds the next one until the close has begun.
class BinanceClose : public BinanceBuy {
protected:
    void buy_as_the_close_begins_at(const std::string& path, int passed)
    {
        // A position that stays open ends the trade soon.
        env.set("binance/close_wait_seconds", "0");
        peer.hold(path, passed + 1);
        auto trade =
            std::async(std::launch::async, [&] { buy("BTCUSDT", "call", 200, Json{{"TP", 50000}, {"SL", 40000}}); });
        for (int i = 0; i < passed; ++i) {
            ASSERT_TRUE(peer.wait_event("held", {}, 30s));
            ASSERT_EQ(peer.release(path), 1);
        }
        ASSERT_TRUE(peer.wait_event("held", {}, 30s));
        robot::stop_new_orders();
        ASSERT_EQ(peer.release(path), 1);
        ASSERT_EQ(trade.wait_for(60s), std::future_status::ready);
        trade.get();
    }
};

}  // namespace

// The exchange holds the book that sizes the market order (the second look
// at it, after the smallest stake's) while the program begins to close: once
// the price comes, the order does not go out, and the trade is recorded as
// interrupted.
TEST_F(BinanceClose, AMarketOrderWhosePriceComesOnceTheCloseHasBegunIsNotPlaced)
{
    ASSERT_NO_FATAL_FAILURE(buy_as_the_close_begins_at("/fapi/v1/ticker/bookTicker", 1));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, kStart);
    EXPECT_EQ(records[0].EXP_DATE, robot::kInterrupted);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_EQ(requests_to_order(), 0);
    EXPECT_TRUE(orders().empty());
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

// The close begins while the fill of a market order that went out before is
// being looked up: its take-profit and stop orders still follow the fill,
// as they only close the position that stands.
TEST_F(BinanceClose, AFilledPositionStillGetsItsClosingOrdersOnceTheCloseHasBegun)
{
    ASSERT_NO_FATAL_FAILURE(buy_as_the_close_begins_at("/fapi/v1/allOrders", 0));
    const auto taken = orders();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0]["type"], "MARKET");
    EXPECT_EQ(taken[1]["type"], "TAKE_PROFIT_MARKET");
    EXPECT_EQ(taken[2]["type"], "STOP_MARKET");
    // Still open and protected when the trade stopped waiting.
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, robot::entry_exit_text(0, "43040.5", taken[0]["orderId"].get<long long>()));
    EXPECT_EQ(records[0].EXP_DATE, kStart);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
}

TEST_F(BinanceBuy, AFillQueryThatFailsAfterTheTradesWereInterruptedIsRecordedAsInterrupted)
{
    peer.outcomes(Json::array({"hold"}));
    auto trade = std::async(std::launch::async, [&] { buy("BTCUSDT", "call"); });
    ASSERT_TRUE(peer.wait_request("/fapi/v1/allOrders", {}, 30s));
    // While its fill is awaited, the order is in flight in the history.
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(interaction_with_database::select_in_flight(),
              (std::vector<interaction_with_database::OrderInFlight>{
                  {std::to_string(orders()[0]["orderId"].get<long long>()), "PRACTICE", "BTCUSDT", "call", kStart,
                   platform::instance::id()}}));
    robot::interrupt_trades();
    peer.refuse("/fapi/v1/allOrders", -1003, "Too many requests.", 429);
    ASSERT_EQ(trade.wait_for(60s), std::future_status::ready);
    trade.get();
    ASSERT_TRUE(peer.wait_event("refused", [](const Json& e) { return e["path"] == "/fapi/v1/allOrders"; }));
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, robot::kInterrupted);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_EQ(orders().size(), 1u);
    EXPECT_TRUE(interaction_with_database::select_in_flight().empty());
}

// The exchange books a fill's realised profit a moment after it lists the
// order filled; the program closing right after the fill is seen does not
// cut that pause short, so the profit is read once booked.
TEST_F(BinanceBuy, AProfitBookedAfterTheFillIsRecordedThoughTheProgramClosesRightAfterTheFillIsSeen)
{
    struct Case {
        const char* name;
        bool take_profit_closes;  // else the market order's own trade realises the profit
        double profit;
    };
    for (const Case& c : {Case{"the market order's own profit", false, 3.25},
                          Case{"the take-profit order's profit", true, 6.75}}) {
        SCOPED_TRACE(c.name);
        robot::resume_trades();
        client = std::make_shared<binance_api_wapper::binance_wapper>(BinancePeer::kApiKey, BinancePeer::kApiSecret);
        ASSERT_TRUE(client->connect().first);
        global_value::state().login_session->login_broker.set(client);
        // Booked within the pause the adapter makes after a fill (2 s).
        peer.call(Json{{"cmd", "book_after_ms"}, {"ms", 1000}});
        peer.outcomes(Json::array({c.take_profit_closes ? 0 : c.profit}));
        const Json js = c.take_profit_closes ? Json{{"TP", 43500.5}} : Json::object();
        auto trade = std::async(std::launch::async, [&] { buy("BTCUSDT", "call", 200, js); });
        const auto market = peer.wait_event("desk_order", {}, 30s);
        ASSERT_TRUE(market);
        const long long market_id = (*market)["order_id"].get<long long>();
        long long filled_after_us = 0;
        if (c.take_profit_closes) {
            // The wait for the take-profit has begun: it fills now.
            ASSERT_TRUE(peer.wait_request(
                "/fapi/v1/allOrders", [&](const Json& r) { return r["query"][1][1] != std::to_string(market_id); },
                30s));
            const Json take_profit = orders().back();
            ASSERT_EQ(take_profit["type"], "TAKE_PROFIT_MARKET");
            ASSERT_TRUE(peer.trigger(take_profit["orderId"].get<long long>(), c.profit));
            filled_after_us = peer.call(Json{{"cmd", "clock"}}).value()["mono_us"].get<long long>();
        }
        // The first answer that lists the order filled: the program closes.
        ASSERT_TRUE(peer.wait_request(
            "/fapi/v1/allOrders", [&](const Json& r) { return r["t_us"].get<long long>() > filled_after_us; }, 30s));
        robot::interrupt_trades();
        client->close();
        ASSERT_EQ(trade.wait_for(60s), std::future_status::ready);
        trade.get();

        const auto records = stored("PRACTICE");
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().order_id, robot::entry_exit_text(c.profit, "43040.5", market_id));
        EXPECT_EQ(records.back().EXP_DATE, kStart);
        EXPECT_DOUBLE_EQ(records.back().RESULT, c.profit);
    }
}
