#pragma once
// The Binance buy adapter's ground: a logged-in Binance account (the real
// client, on the test network) against the scripted futures exchange, a
// fresh trade store, the trade-list row captured and the martingale lock held
// by each trade; a test that closes the program (stops the orders, interrupts
// the trades, closes the client) leaves the next one taking orders again.
#include "robot/robot_fixture.h"
#include "support/binance_peer.h"
#include "support/trade_list_signal.h"

#include "binance_api_wapper.h"
#include "robot/binance_wapper.h"

#include <memory>
#include <string>
#include <vector>

namespace binance_test {

using robot_test::HeldTrade;
using robot_test::Json;
using test_support::BinancePeer;

class BinanceBuy : public robot_test::RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        // A spread wide enough that the smallest stake at the bid (129.1)
        // and at the ask (129.2) differ.
        peer.call(Json{{"cmd", "symbols"},
                       {"list", Json::array({Json{{"symbol", "BTCUSDT"},
                                                  {"quantityPrecision", 3},
                                                  {"stepSize", "0.001"},
                                                  {"minQty", "0.001"},
                                                  {"marketMinQty", "0.001"},
                                                  {"notional", "100"},
                                                  {"bidPrice", "43000.1"},
                                                  {"askPrice", "43040.5"}}})}});
        global_value::state().testnet = true;
        client = std::make_shared<binance_api_wapper::binance_wapper>(BinancePeer::kApiKey, BinancePeer::kApiSecret);
        const auto [ok, reason] = client->connect();
        ASSERT_TRUE(ok) << reason;
        log_in("Binance", client);
        rows.install();
    }
    void TearDown() override
    {
        // A test that closed the program leaves the next one taking orders.
        robot::resume_trades();
        global_value::state().testnet = false;
        RobotTest::TearDown();
    }

    void buy(const std::string& symbol, const std::string& direction, double stake = 200, Json js = Json::object())
    {
        HeldTrade trade;
        robot::binance_buy(trade.get(), js, stake, symbol, direction);
    }

    // The orders the exchange took, oldest first: type, side, quantity, reduce-only.
    std::vector<Json> orders() { return peer.orders(); }
    // How many new-order requests reached the exchange, taken or not.
    int requests_to_order() { return peer.call(Json{{"cmd", "counts"}}).value().value("/fapi/v1/order", 0); }

    BinancePeer peer;
    std::shared_ptr<binance_api_wapper::binance_wapper> client;
    test_support::TradeListSignal rows;
};

}  // namespace binance_test
