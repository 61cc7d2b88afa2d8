// The Binance client's trading side against the scripted futures REST
// interface: the smallest stake and the stake-to-quantity rule over the
// exchange's filters, market and protective orders, the wait for an order's
// own fill and the realised profit of the trades that close it.
#include "binance_fixture.h"

#include <QTest>

#include <functional>
#include <future>

using namespace binance_test;
using namespace std::chrono_literals;

namespace {

// The figures go in as text, and the precision alone as a number. min_qty and market_min_qty are
// separate because a symbol may ask more of a market order: DUSDT below has 1 and 100, and its
// smallest stake follows the 100. notional is the least an order must be worth; a sale is sized at
// bid, a purchase at ask.
Json symbol_row(const char* symbol, int precision, const char* step, const char* min_qty, const char* market_min_qty,
                const char* notional, const char* bid, const char* ask)
{
    return Json{{"symbol", symbol},     {"quantityPrecision", precision}, {"stepSize", step},
                {"minQty", min_qty},    {"marketMinQty", market_min_qty}, {"notional", notional},
                {"bidPrice", bid},      {"askPrice", ask}};
}

}  // namespace

// ------------------------------------------------------------- sizing rules ---

TEST(BinanceSizing, TheSmallestStakeFollowsTheMarketMinimumTheNotionalAndThePrecision)
{
    struct Case {
        double min_qty, notional;
        int precision;
        double price, stake;
    };
    // The expected stakes fit this rule: the larger of min_qty and notional / price, the latter
    // rounded up to the precision, times the price, rounded up to a tenth. 0.001 at 20000.5 costs
    // 20.0005, so 20.1. With a notional of 100 at 43000.1, 0.002326 becomes 0.003, which costs
    // 129.0003, so 129.1. At 0.08, 62.5 becomes 63, which costs 5.04, so 5.1; a minimum of 100
    // there outweighs the notional and gives 8.0.
    const Case cases[] = {
        {0.001, 5, 3, 20000.0, 20.0},   {0.001, 5, 3, 20000.5, 20.1},  {0.001, 100, 3, 43000.1, 129.1},
        {0.001, 100, 3, 43000.2, 129.1}, {1, 5, 0, 0.08, 5.1},          {1, 5, 0, 0.0801, 5.1},
        {100, 5, 0, 0.08, 8.0},           {0.1, 5, 1, 30.0, 6.0},        {0.001, 5, 3, 5000.0, 5.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(binance_api_wapper::min_stake(c.min_qty, c.notional, c.precision, c.price), c.stake)
            << c.min_qty << " " << c.notional << " " << c.precision << " " << c.price;
}

TEST(BinanceSizing, TheLotStepGivesTheDecimalsOfAQuantity)
{
    // A step above 1 gives a negative count: 10 gives -1, so rounding to that many decimals means
    // rounding to whole tens.
    const std::pair<double, int> cases[] = {{0.001, 3}, {0.01, 2}, {0.1, 1}, {1, 0}, {10, -1}, {100, -2}, {0.00001, 5}};
    for (const auto& [step, decimals] : cases)
        EXPECT_EQ(binance_api_wapper::step_precision(step), decimals) << step;
}

class BinanceOrders : public BinanceFixture {};

TEST_F(BinanceOrders, TheSmallestStakeOfEachSymbolAtTheBidAndAtTheAsk)
{
    symbols(Json::array({symbol_row("AUSDT", 3, "0.001", "0.001", "0.001", "5", "20000.0", "20000.5"),
                         symbol_row("BUSDT", 3, "0.001", "0.001", "0.001", "100", "43000.1", "43000.2"),
                         symbol_row("CUSDT", 0, "1", "1", "1", "5", "0.08", "0.0801"),
                         symbol_row("DUSDT", 0, "1", "1", "100", "5", "0.08", "0.0801")}));
    binance_wapper& c = connected();
    struct Case {
        const char* symbol;
        double bid, ask;
    };
    // Each side is worked out from its own price. DUSDT needs 100 pieces, which cost 8.0 at the
    // bid but 8.01 at the ask, so 8.1. For BUSDT and CUSDT the two prices differ too little to
    // leave the same tenth.
    const Case cases[] = {{"AUSDT", 20.0, 20.1}, {"BUSDT", 129.1, 129.1}, {"CUSDT", 5.1, 5.1}, {"DUSDT", 8.0, 8.1}};
    for (const Case& k : cases) {
        const auto minimum = c.min_usdt(k.symbol);
        ASSERT_TRUE(minimum) << k.symbol;
        EXPECT_DOUBLE_EQ(minimum->bid, k.bid) << k.symbol;
        EXPECT_DOUBLE_EQ(minimum->ask, k.ask) << k.symbol;
    }
    // A symbol known nowhere gives an empty result, not an exception; the next test holds the case
    // that throws.
    EXPECT_FALSE(c.min_usdt("NOPEUSDT"));
}

TEST_F(BinanceOrders, ASymbolInTheTickerButNotInTheInformationIsAnError)
{
    binance_wapper& c = connected();
    // This list replaces the whole ticker after the client has connected. XUSDT then has prices
    // but no filters, and BTCUSDT has filters but no prices; a quantity needs both.
    peer.call(Json{{"cmd", "ticker"},
                   {"list", Json::array({Json{{"symbol", "XUSDT"}, {"bidPrice", "1.0"}, {"askPrice", "1.1"}}})}});
    EXPECT_THROW(c.min_usdt("XUSDT"), std::runtime_error);
    EXPECT_THROW(c.usdt_amount_to_quantity("XUSDT", 10), std::runtime_error);
    EXPECT_THROW(c.usdt_amount_to_quantity("BTCUSDT", 10), std::runtime_error);  // no longer in the ticker
}

TEST_F(BinanceOrders, TheStakeBecomesAQuantityRoundedToTheLotStep)
{
    symbols(Json::array({symbol_row("AUSDT", 3, "0.001", "0.001", "0.001", "5", "19999.0", "20000.0"),
                         symbol_row("BUSDT", 0, "1", "1", "1", "5", "0.08", "0.0801"),
                         symbol_row("CUSDT", 0, "10", "10", "10", "5", "0.49", "0.5")}));
    binance_wapper& c = connected();
    struct Case {
        const char* symbol;
        double stake, ask_quantity, bid_quantity;
    };
    // Rounding goes to the nearest step, neither always down nor always up. BUSDT at the bid and
    // ask gives 250 and 249.69, and both become 250. CUSDT has a step of 10: 15 / 0.49 = 30.6 goes
    // down to 30. AUSDT at the ask lies exactly halfway, 10 / 20000 = 0.0005, and goes up to
    // 0.001.
    const Case cases[] = {{"AUSDT", 10, 0.001, 0.001}, {"BUSDT", 20, 250.0, 250.0}, {"CUSDT", 15, 30.0, 30.0}};
    for (const Case& k : cases) {
        // The quantity at the ask comes first in the pair; swapping the two names would size
        // purchases with the selling price.
        const auto [ask, bid] = c.usdt_amount_to_quantity(k.symbol, k.stake);
        EXPECT_DOUBLE_EQ(ask, k.ask_quantity) << k.symbol;
        EXPECT_DOUBLE_EQ(bid, k.bid_quantity) << k.symbol;
    }
}

// ----------------------------------------------------------------- orders ---

TEST_F(BinanceOrders, AMarketOrderTakesTheQuantityAtTheAskToBuyAndAtTheBidToSell)
{
    symbols(Json::array({symbol_row("DOGEUSDT", 0, "1", "1", "1", "5", "0.08", "0.1")}));
    binance_wapper& c = connected();
    // The prices lie far apart so that a mix-up of sides shows: 20 / 0.1 = 200 to buy, 20 / 0.08 =
    // 250 to sell. The parameters are compared as a whole, so an extra field fails the test as
    // well as a wrong one.
    for (const auto& [side, quantity] : {std::pair<const char*, const char*>{"BUY", "200"}, {"SELL", "250"}}) {
        const auto reply = c.buy(market("DOGEUSDT", side, 20.0));
        ASSERT_TRUE(reply.ok()) << reply.error;
        EXPECT_EQ(reply.order["origQty"], quantity);
        const auto sent = peer.wait_event("order");
        ASSERT_TRUE(sent);
        const Json sent_params = {{"symbol", "DOGEUSDT"}, {"side", side}, {"type", "MARKET"}, {"quantity", quantity}};
        EXPECT_EQ((*sent)["params"], sent_params);
    }
}

TEST_F(BinanceOrders, ARefusedMarketOrderGivesItsReasonAndIsNotSentAgain)
{
    binance_wapper& c = connected();
    peer.outcomes(Json::array({Json{{"code", -2019}, {"msg", "Margin is insufficient."}}}));
    Json params = market("BTCUSDT", "BUY", 200.0);
    const auto refused = c.buy(params);
    EXPECT_EQ(refused.kind, binance_api_wapper::OrderReply::Kind::Refused);
    EXPECT_EQ(refused.error, "Buy BTCUSDT Error: APIError(code=-2019): Margin is insufficient.");
    // This also takes the request off the record, so the empty list further down speaks of the
    // second order alone.
    EXPECT_EQ(requests_to("/fapi/v1/order").size(), 1u);

    params["symbol"] = "NOPEUSDT";
    // The symbol has no price to size the stake with, so the order fails before anything is sent;
    // the caller still gets a Refused reply with the usual prefix and no exception.
    const auto unsized = c.buy(params);
    EXPECT_EQ(unsized.kind, binance_api_wapper::OrderReply::Kind::Refused);
    EXPECT_EQ(unsized.error.rfind("Buy NOPEUSDT Error: ", 0), 0u);
    EXPECT_TRUE(requests_to("/fapi/v1/order").empty());
}

// An order the exchange refused does not stand; one whose answer is a
// server error or unreadable may, and is never taken as refused.
TEST_F(BinanceOrders, AMarketOrderWithoutAReadableAnswerIsNeitherAcceptedNorRefused)
{
    binance_wapper& c = connected();
    struct Case {
        const char* name;
        std::function<void()> script;
        binance_api_wapper::OrderReply::Kind kind;
    };
    using Kind = binance_api_wapper::OrderReply::Kind;
    // The HTTP status decides between the first two cases, since both bodies carry an error code
    // and a message: 429 is a refusal, 503 leaves the order's fate open. The last two arrive as
    // successes, but without a usable order id the order can't be followed, so they count as no
    // answer too.
    const Case cases[] = {
        {"RefusedAsARequest", [&] { peer.refuse("/fapi/v1/order", -1003, "Too many requests.", 429); },
         Kind::Refused},
        {"ServerError",
         [&] { peer.refuse("/fapi/v1/order", -1007, "Timeout waiting for response from backend server.", 503); },
         Kind::NoAnswer},
        {"NoJson", [&] { peer.tamper("/fapi/v1/order", "", "<html>busy</html>"); }, Kind::NoAnswer},
        {"NoUsableOrderId", [&] { peer.tamper("/fapi/v1/order", "orderId", "-4000001"); }, Kind::NoAnswer},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.script();
        const auto reply = c.buy(market("BTCUSDT", "BUY", 200.0));
        EXPECT_EQ(reply.kind, k.kind);
        EXPECT_EQ(reply.error.rfind("Buy BTCUSDT Error: ", 0), 0u) << reply.error;
    }
}

TEST_F(BinanceOrders, ProtectiveOrdersAreReduceOnlyForTheGivenQuantityAndNeedAPositionToReduce)
{
    binance_wapper& c = connected();
    // Nothing to reduce yet: the exchange refuses a reduce-only order.
    try {
        // Unlike buy, which puts a failure in its reply, the protective orders throw the
        // exchange's error.
        c.buy_take_profit_market(43500.5, "BTCUSDT", "SELL", 0.005);
        ADD_FAILURE() << "a reduce-only order without a position was taken";
    } catch (const platform::binance::APIError& e) {
        EXPECT_EQ(e.code(), -2022);
        EXPECT_EQ(e.message(), "ReduceOnly Order is rejected.");
    }
    // 200 at 43000.2 is 0.00465, which the lot step rounds to 0.005, the quantity the protective
    // orders then reduce.
    ASSERT_TRUE(c.buy(market("BTCUSDT", "BUY", 200.0)).ok());  // a long position of 0.005
    // Takes the market order's event off the queue; otherwise the loop below would read it in
    // place of the take-profit order's.
    ASSERT_TRUE(peer.wait_event("order"));

    const Json tp = c.buy_take_profit_market(43500.5, "BTCUSDT", "SELL", 0.005);
    // The stop price may be a number, as above, or a JSON text, as here; both reach the exchange
    // as text.
    const Json sl = c.buy_stop_market(Json("42000"), "BTCUSDT", "SELL", 0.005);
    for (const Json& order : {tp, sl}) {
        EXPECT_EQ(order["status"], "NEW");
        EXPECT_EQ(order["reduceOnly"], true);
    }
    using Sent = std::pair<const char*, const char*>;
    // Events come in the order the orders were placed, so the take-profit order must stay first in
    // this list.
    for (const auto& [type, stop] : {Sent{"TAKE_PROFIT_MARKET", "43500.5"}, Sent{"STOP_MARKET", "42000"}}) {
        const auto sent = peer.wait_event("order");
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)["params"], (Json{{"stopPrice", stop}, {"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", type},
                                           {"quantity", "0.005"}, {"reduceOnly", "true"}}));
    }
    EXPECT_NE(tp["orderId"], sl["orderId"]);
    // A reduce-only order that would grow the long position is refused too.
    EXPECT_THROW(c.buy_stop_market(50000, "BTCUSDT", "BUY", 0.005), platform::binance::APIError);
    peer.refuse("/fapi/v1/order", -2021, "Order would immediately trigger.");
    EXPECT_THROW(c.buy_stop_market(43100, "BTCUSDT", "SELL", 0.005), platform::binance::APIError);
}

// ------------------------------------------------------- fills and results ---

namespace {

// Places an order for 200 and returns its id, or 0 with the failure already recorded. It uses
// EXPECT because a gtest ASSERT can't be used in a function that returns a value.
long long market_order(binance_wapper& c, const char* side = "BUY")
{
    const auto reply = c.buy(market("BTCUSDT", side, 200.0));
    EXPECT_TRUE(reply.ok()) << reply.error;
    return reply.ok() ? reply.order["orderId"].get<long long>() : 0;
}

}  // namespace

TEST_F(BinanceOrders, TheFillWaitReturnsTheOrderItWasAskedAboutNeverALaterOne)
{
    binance_wapper& c = connected();
    // Outcomes are used up one per market order, in order: the first order stays open, the second
    // fills at once with no profit.
    peer.outcomes(Json::array({"hold", 0}));
    const long long held = market_order(c);
    const long long later = market_order(c);  // filled at once
    // The wait runs in its own thread because this one has to fill the order meanwhile. The last
    // two arguments are the time limit and the pause between queries in seconds.
    auto fill = std::async(std::launch::async, [&] { return c.check_FILLED_data("BTCUSDT", held, 60s, 0.05); });
    ASSERT_TRUE(peer.wait_request("/fapi/v1/allOrders"));
    ASSERT_TRUE(peer.wait_request("/fapi/v1/allOrders"));  // asked again: the later order did not count
    // Fills the held order; the 1 says that no other order was still open.
    EXPECT_EQ(peer.desk_close(3.5), 1);
    const binance_api_wapper::Fill result = fill.get();
    EXPECT_EQ(result.kind, binance_api_wapper::Fill::Kind::Filled);
    EXPECT_EQ(result.order["orderId"], held);
    EXPECT_EQ(result.order["avgPrice"], "43000.2");
    EXPECT_NE(held, later);
}

TEST_F(BinanceOrders, AnOrderThatEndsUnfilledOrNeverFillsEndsTheWait)
{
    binance_wapper& c = connected();
    peer.outcomes(Json::array({"expire", "hold"}));
    const long long expired = market_order(c);
    const long long held = market_order(c);
    // With 60 seconds to run, Ended shows that the wait recognises a final status other than
    // filled and doesn't sit out its time.
    const auto ended = c.check_FILLED_data("BTCUSDT", expired, 60s, 0.05);
    EXPECT_EQ(ended.kind, binance_api_wapper::Fill::Kind::Ended);
    EXPECT_EQ(ended.order["status"], "EXPIRED");
    const auto timed_out = c.check_FILLED_data("BTCUSDT", held, 300ms, 0.05);
    EXPECT_EQ(timed_out.kind, binance_api_wapper::Fill::Kind::TimedOut);
}

TEST_F(BinanceOrders, TheResultIsTheRealisedProfitOfTheOrdersTrades)
{
    binance_wapper& c = connected();
    struct Case {
        const char* name;
        Json outcome;
        double profit;
    };
    const Case cases[] = {
        {"OpensAPosition", 0, 0}, {"ClosesWithAGain", 8.5, 8.5}, {"TwoTrades", Json::array({-1.5, 0.25}), -1.25}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The outer array lists orders, an inner one the trades of a single order. So {-1.5, 0.25}
        // is one order closed in two trades, and its result is their sum, -1.25.
        peer.outcomes(Json::array({k.outcome}));
        const long long id = market_order(c);
        EXPECT_DOUBLE_EQ(c.check_win("BTCUSDT", id, 0.05), k.profit);
    }
}

TEST_F(BinanceOrders, AnOrderThatOpenedAPositionCountsTheProfitOfTheProtectiveOrderThatClosesIt)
{
    binance_wapper& c = connected();
    const long long id = market_order(c);
    const long long tp = c.buy_take_profit_market(43500.5, "BTCUSDT", "SELL", 0.005)["orderId"].get<long long>();
    const long long sl = c.buy_stop_market(42000.0, "BTCUSDT", "SELL", 0.005)["orderId"].get<long long>();
    // The market order itself realises nothing, so check_win goes on to watch the ids in the list
    // until one fills, all have ended or the time is up. It runs in its own thread so that the
    // trigger can come during the wait.
    auto result = std::async(std::launch::async, [&] { return c.check_win("BTCUSDT", id, 0.05, {tp, sl}, 60s); });
    ASSERT_TRUE(peer.wait_request("/fapi/v1/allOrders"));
    ASSERT_TRUE(peer.trigger(tp, 5.25));
    EXPECT_DOUBLE_EQ(result.get(), 5.25);

    // Both protective orders cancelled: nothing was realised.
    const long long id2 = market_order(c);
    const long long tp2 = c.buy_take_profit_market(43500.5, "BTCUSDT", "SELL", 0.005)["orderId"].get<long long>();
    peer.call(Json{{"cmd", "cancel"}, {"orderId", tp2}});
    EXPECT_DOUBLE_EQ(c.check_win("BTCUSDT", id2, 0.05, {tp2}, 60s), 0);
    // None closes in time: nothing realised yet.
    const long long id3 = market_order(c);
    const long long tp3 = c.buy_take_profit_market(43500.5, "BTCUSDT", "SELL", 0.005)["orderId"].get<long long>();
    // Running out of time gives 0 like a cancelled order does, without an exception, so a result
    // of 0 doesn't tell whether the position is closed.
    EXPECT_DOUBLE_EQ(c.check_win("BTCUSDT", id3, 0.05, {tp3}, 300ms), 0);
}

TEST_F(BinanceOrders, AFailedQueryEndsTheWaitWithTheExchangesError)
{
    binance_wapper& c = connected();
    const long long id = market_order(c);
    // A failed query throws out of the wait; it isn't reported as TimedOut, though the order
    // itself has long been filled.
    peer.refuse("/fapi/v1/allOrders", -1003, "Too many requests.", 429);
    EXPECT_THROW(c.check_FILLED_data("BTCUSDT", id, 60s, 0.05), platform::binance::APIError);
    peer.refuse("/fapi/v1/userTrades", -1003, "Too many requests.", 429);
    EXPECT_THROW(c.check_win("BTCUSDT", id, 0.05), platform::binance::APIError);
}

// Each wait has an hour to run, and the client is closed only once it is
// pausing between two queries. The fill wait pauses for an hour: it ends
// because the close woke it. The wait for a closing order follows the pause
// after the market order's fill, which the close does not cut short, so it
// pauses briefly: it ends because it sees the close, not its time up.
TEST_F(BinanceOrders, ClosingTheClientEndsAWaitForAFillOrForAClosingOrderAtOnce)
{
    using Fill = binance_api_wapper::Fill;
    struct Case {
        const char* name;
        // Starts the wait; whether it ended as a wait the close gave up.
        std::function<std::future<bool>(binance_wapper&)> start;
    };
    const Case cases[] = {
        {"the fill wait",
         [&](binance_wapper& c) {
             peer.outcomes(Json::array({"hold"}));
             const long long id = market_order(c);
             // The id is captured by value because it is gone once this lambda returns, while the
             // thread goes on. The client is captured by reference and outlives the wait.
             return std::async(std::launch::async, [&c, id] {
                 return c.check_FILLED_data("BTCUSDT", id, 3600s, 3600).kind == Fill::Kind::TimedOut;
             });
         }},
        {"the closing-order wait",
         [&](binance_wapper& c) {
             const long long id = market_order(c);  // a long position
             const long long tp =
                 c.buy_take_profit_market(43500.5, "BTCUSDT", "SELL", 0.005)["orderId"].get<long long>();
             return std::async(std::launch::async,
                               [&c, id, tp] { return c.check_win("BTCUSDT", id, 0.05, {tp}, 3600s) == 0; });
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        binance_wapper& c = connected();
        // Counted before the wait starts, so that pauses logged by the case before don't pass for
        // this one's.
        const std::size_t pauses = log.lines_with("for the next query").size();
        auto wait = k.start(c);
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines_with("for the next query").size() > pauses; }, 60000));
        c.close();
        // A minute is far below the hour each wait has, so being ready by then can only come from
        // the close.
        ASSERT_EQ(wait.wait_for(60s), std::future_status::ready);
        // A close looks to the caller like time running out: TimedOut from the fill wait, 0 from
        // check_win.
        EXPECT_TRUE(wait.get());
    }
}
