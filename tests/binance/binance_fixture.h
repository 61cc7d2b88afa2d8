#pragma once
// The Binance client against the scripted futures REST interface: every
// address pointing at the peer, the live network chosen, and every log line
// kept so tests can look for the key and secret in them.
#include "binance_api_wapper.h"
#include "global_value.h"
#include "platform/json.h"
#include "support/binance_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace binance_test {

using binance_api_wapper::binance_wapper;
using platform::Json;
using test_support::BinancePeer;

// The named parameters of a market order of `stake` USDT.
inline Json market(const std::string& symbol, const std::string& side, double stake)
{
    Json params = Json::object();
    params["symbol"] = symbol;
    params["side"] = side;
    params["type"] = "MARKET";
    params["quantity"] = stake;
    return params;
}

class BinanceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        global_value::state().testnet = false;
    }
    void TearDown() override { global_value::state().testnet = false; }

    // A client of the peer's account, connected.
    binance_wapper& connected()
    {
        client = std::make_shared<binance_wapper>(BinancePeer::kApiKey, BinancePeer::kApiSecret);
        const auto [ok, reason] = client->connect();
        EXPECT_TRUE(ok) << reason;
        return *client;
    }

    // The symbols of the peer, each {symbol, quantityPrecision, stepSize,
    // minQty, marketMinQty, notional, bidPrice, askPrice}.
    void symbols(const Json& list) { peer.call(Json{{"cmd", "symbols"}, {"list", list}}); }

    // Every request the peer saw to `path` so far (events are taken).
    std::vector<Json> requests_to(const std::string& path)
    {
        std::vector<Json> out;
        while (auto r = peer.wait_request(path, {}, std::chrono::milliseconds(200)))
            out.push_back(*r);
        return out;
    }

    test_support::LogCapture log;
    test_support::TestEnv env;
    BinancePeer peer;
    std::shared_ptr<binance_wapper> client;
};

}  // namespace binance_test
