// What a broken exchange or network may send, through the scripted futures
// exchange, at every answer a Binance trade reads: the book ticker before any
// order, the market order's answer, its fill and its realised profit. After
// each the trade ends without a false record (no garbage price, quantity, id
// or profit becomes an order or a result; an order that may stand sends the
// trader to the exchange), the martingale lock is free and a valid order
// placed afterwards trades.
#include "binance_buy_fixture.h"
#include "support/param_name.h"

#include <QSignalSpy>

#include <string>

using namespace binance_test;
using robot_test::kStart;

namespace {

constexpr const char* kTicker = "/fapi/v1/ticker/bookTicker";
constexpr const char* kOrder = "/fapi/v1/order";
constexpr const char* kOrders = "/fapi/v1/allOrders";
constexpr const char* kTrades = "/fapi/v1/userTrades";

// How the hostile trade ends.
enum class Outcome {
    NoOrder,      // it stops with an error before any order: no order, no record
    NoAnswer,     // the market order went out; its answer is unusable: "no answer", check on the exchange
    TradeFailed,  // the order stands; what followed is unusable: "the trade failed", check on the exchange
};

struct HostileCase {
    const char* name;
    const char* path;   // the answer made hostile
    const char* field;  // the dotted field replaced; empty: the whole body
    std::string raw;    // what stands in its place, as raw text
    Outcome outcome;
    bool take_profit = false;  // the signal asks for a take-profit order
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kNested = std::string(100000, '[') + std::string(100000, ']');
const std::string kMegabyte = "\"" + std::string(1 << 20, '7') + "\"";

const HostileCase kHostile[] = {
    {"TickerNestedPastTheLimit", kTicker, "", kNested, Outcome::NoOrder},
    {"TickerPriceOfAMegabyte", kTicker, "bidPrice", kMegabyte, Outcome::NoOrder},
    {"TickerPriceNaN", kTicker, "bidPrice", "NaN", Outcome::NoOrder},
    {"TickerPriceInfinity", kTicker, "askPrice", "Infinity", Outcome::NoOrder},
    {"TickerPrice1e300", kTicker, "bidPrice", "1e300", Outcome::NoOrder},
    {"TickerPriceMinus1e300", kTicker, "askPrice", "\"-1e300\"", Outcome::NoOrder},
    {"TickerPriceNotANumber", kTicker, "bidPrice", "\"cheap\"", Outcome::NoOrder},
    {"TickerSymbolANumber", kTicker, "symbol", "42", Outcome::NoOrder},
    {"OrderNestedPastTheLimit", kOrder, "", kNested, Outcome::NoAnswer, true},
    {"OrderIdNaN", kOrder, "orderId", "NaN", Outcome::NoAnswer, true},
    {"OrderIdNegative", kOrder, "orderId", "-4000001", Outcome::NoAnswer},
    {"OrderIdPastTheRange", kOrder, "orderId", "18446744073709551615", Outcome::NoAnswer},
    {"OrderId1e300", kOrder, "orderId", "1e300", Outcome::NoAnswer},
    {"OrderIdAText", kOrder, "orderId", "\"4000001\"", Outcome::NoAnswer},
    {"FillNestedPastTheLimit", kOrders, "", kNested, Outcome::TradeFailed, true},
    {"FillQuantityNaN", kOrders, "executedQty", "NaN", Outcome::TradeFailed, true},
    {"FillQuantityMinus1e300", kOrders, "executedQty", "-1e300", Outcome::TradeFailed, true},
    {"FillQuantityPastTheRange", kOrders, "executedQty", "\"1e300\"", Outcome::TradeFailed, true},
    {"FillPriceInfinity", kOrders, "avgPrice", "Infinity", Outcome::TradeFailed},
    {"FillPriceOfAMegabyte", kOrders, "avgPrice", kMegabyte, Outcome::TradeFailed},
    {"FillOrderIdPastTheRange", kOrders, "orderId", "1e300", Outcome::TradeFailed},
    {"FillStatusANumber", kOrders, "status", "1", Outcome::TradeFailed},
    {"ProfitNaN", kTrades, "realizedPnl", "NaN", Outcome::TradeFailed},
    {"Profit1e300", kTrades, "realizedPnl", "1e300", Outcome::TradeFailed},
    {"ProfitMinus1e300", kTrades, "realizedPnl", "\"-1e300\"", Outcome::TradeFailed},
    {"ProfitOfAMegabyte", kTrades, "realizedPnl", kMegabyte, Outcome::TradeFailed},
    {"ProfitNotANumber", kTrades, "realizedPnl", "\"lots\"", Outcome::TradeFailed},
    {"TradesNestedPastTheLimit", kTrades, "", kNested, Outcome::TradeFailed},
};

class BinanceHostile : public BinanceBuy, public ::testing::WithParamInterface<HostileCase> {};

}  // namespace

TEST_P(BinanceHostile, NothingFalseIsFiledAndAValidOrderTradesAfterwards)
{
    const HostileCase& c = GetParam();
    peer.tamper(c.path, c.field, c.raw);
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    const Json signal = c.take_profit ? Json{{"TP", 43500.5}} : Json::object();
    bool threw = false;
    try {
        buy("BTCUSDT", "call", 200, signal);
    } catch (const std::exception& e) {
        threw = true;
        EXPECT_LE(std::string(e.what()).size(), 1000u);
    }
    EXPECT_FALSE(global_value::state().martingale_lock.load());

    const auto records = stored("PRACTICE");
    if (c.outcome == Outcome::NoOrder) {
        EXPECT_TRUE(threw);
        EXPECT_EQ(requests_to_order(), 0);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(spy.count(), 0);
    } else {
        EXPECT_FALSE(threw);
        // The market order alone: no protective order on an unusable fill.
        const auto taken = orders();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0]["type"], "MARKET");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].order_id, kStart);
        EXPECT_EQ(records[0].EXP_DATE, c.outcome == Outcome::NoAnswer ? robot::kNoAnswer : robot::kTradeFailed);
        EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
        EXPECT_EQ(spy.count(), 1);
    }

    peer.outcomes(Json::array({8.5}));
    buy("BTCUSDT", "call");
    const auto after = stored("PRACTICE");
    ASSERT_EQ(after.size(), records.size() + 1);
    const auto taken = orders();
    EXPECT_EQ(after.back().order_id, robot::entry_exit_text(8.5, "43040.5", taken.back()["orderId"].get<long long>()));
    EXPECT_DOUBLE_EQ(after.back().RESULT, 8.5);
}

INSTANTIATE_TEST_SUITE_P(Answers, BinanceHostile, ::testing::ValuesIn(kHostile), test_support::ParamName());
