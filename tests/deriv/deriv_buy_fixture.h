#pragma once
// The Deriv buy adapter's ground: a logged-in Deriv account (the real
// client) against the scripted Deriv API listing the symbols below, a fresh
// trade store, the trade-list row captured and the martingale lock held by
// each trade.
#include "robot/robot_fixture.h"
#include "support/deriv_peer.h"
#include "support/trade_list_signal.h"

#include "deriv_api_wapper_v2.h"
#include "robot/deriv_wapper.h"

#include <memory>
#include <string>

namespace deriv_test {

using robot_test::HeldTrade;
using robot_test::Json;
using test_support::DerivPeer;

// Jump 10 pays 95 %, Volatility 10 79 %, Volatility 25 exactly 80 %; EUR/USD is closed.
inline const Json kSymbols = Json::array({
    Json{{"symbol", "JD10"}, {"display_name", "Jump 10 Index"}, {"payout", 0.95}},
    Json{{"symbol", "R_10"}, {"display_name", "Volatility 10 Index"}, {"payout", 0.79}},
    Json{{"symbol", "R_25"}, {"display_name", "Volatility 25 Index"}, {"payout", 0.8}},
    Json{{"symbol", "frxEURUSD"}, {"display_name", "EUR/USD"}, {"exchange_is_open", 0}},
});

class DerivBuy : public robot_test::RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        peer.call(Json{{"cmd", "symbols"}, {"list", kSymbols}});
        client = std::make_shared<deriv_api_wapper_v2::deriv_wapper>("1089", DerivPeer::kToken);
        const auto [ok, reason] = client->connect();
        ASSERT_TRUE(ok) << reason;
        log_in("Deriv", client);
        rows.install();
    }
    void TearDown() override
    {
        if (client)
            client->close();
        RobotTest::TearDown();
    }

    void buy(const std::string& symbol, const std::string& direction, double stake = 10)
    {
        HeldTrade trade;
        robot::deriv_buy(trade.get(), Json::object(), stake, symbol, direction);
    }

    DerivPeer peer;
    std::shared_ptr<deriv_api_wapper_v2::deriv_wapper> client;
    test_support::TradeListSignal rows;
};

}  // namespace deriv_test
