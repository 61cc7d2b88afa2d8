#pragma once
// The Binance part of the signal road: the scripted futures exchange
// (tests/peers/binance_peer.js) listing the road's symbols as USDT futures,
// its order desk filling market orders with the profits the road scripts, and
// the test network chosen on the start page (broker number 5; 4 for the live
// exchange).
//
//   e2e::Road road(std::make_unique<e2e::BinanceRoad>(), config);
#include "e2e/desk_road.h"

#include "DuraZavuzovi/exchange_operations.h"
#include "binance_api_wapper.h"
#include "broker_client.h"
#include "global_value.h"
#include "support/binance_peer.h"
#include "support/test_env.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

class BinanceRoad : public DeskRoad<test_support::BinancePeer> {
public:
    explicit BinanceRoad(bool testnet = true) : testnet_(testnet) {}

    std::string_view name() const override { return global_value::SharedState::broker_name_Binance; }
    int number() const override { return testnet_ ? 5 : 4; }
    bool has_payout_table() const override { return false; }

    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        if (!peer.start())
            return "the Binance peer did not start: " + peer.error();
        peer.apply_settings(env);
        // Every symbol of the road at 100 USDT, a lot of 0.001 and 5 USDT
        // the smallest order: a stake of 10 trades.
        Json symbols = Json::array();
        for (const auto& [symbol, payout] : config.payouts) {
            (void)payout;  // a futures order has no payout
            symbols.push_back(Json{{"symbol", symbol}, {"quantityPrecision", 3}, {"stepSize", "0.001"},
                                   {"minQty", "0.001"}, {"marketMinQty", "0.001"}, {"notional", "5"},
                                   {"bidPrice", "100.0"}, {"askPrice", "100.1"}});
        }
        if (!peer.call(Json{{"cmd", "symbols"}, {"list", symbols}}))
            return "the Binance peer took no symbols";
        // The start page's choice of network, and what the window's start-up installs.
        global_value::state().testnet = testnet_;
        DuraZavuzovi::install_exchange_operations();
        return {};
    }
    std::pair<QString, QString> credentials(const RoadConfig&) const override
    {
        return {QString::fromLatin1(test_support::BinancePeer::kApiKey),
                QString::fromLatin1(test_support::BinancePeer::kApiSecret)};
    }
    std::string logged_in(std::shared_ptr<BrokerClient> logged_in_client) override
    {
        client = std::dynamic_pointer_cast<binance_api_wapper::binance_wapper>(logged_in_client);
        return client ? std::string() : "the login left no Binance client in the session record";
    }

    // The desk's "desk_order" events carry order_id, symbol, side, type, quantity, held, t_us, reply_us.
    std::string symbol_of(const Json& order) const override { return order.value("symbol", ""); }
    bool order_frame_seen() override
    {
        const auto counts = peer.call(Json{{"cmd", "counts"}});
        return counts && counts->value("/fapi/v1/order", 0) > 0;
    }

    void stop() override
    {
        client.reset();
        global_value::state().testnet = false;
    }

    // The client the login connected, for the Binance tests' own checks.
    std::shared_ptr<binance_api_wapper::binance_wapper> client;

private:
    const bool testnet_;
};

}  // namespace e2e
