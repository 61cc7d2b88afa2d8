#pragma once
// The scripted Binance futures REST interface (tests/peers/binance_peer.js)
// for every Binance test. Its commands and events are documented at the top
// of the script; the helpers below cover the common ones.
//
//   test_support::TestEnv env;
//   test_support::BinancePeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // futures and connectivity-check addresses, CA bundle
//   binance_api_wapper::binance_wapper client(BinancePeer::kApiKey, BinancePeer::kApiSecret);
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class BinancePeer : public ScriptedPeer {
public:
    // The account the peer knows from the start: USDT balance 12.5.
    static constexpr const char* kApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
    static constexpr const char* kApiSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

    BinancePeer() : ScriptedPeer("binance_peer.js") {}

    // "https://127.0.0.1:<port>"
    std::string url() const;
    // Points "binance/live_url", "binance/testnet_url" and both connectivity
    // check addresses at the peer, and "tls/ca_bundle" at the test CA.
    void apply_settings(TestEnv& env) const;

    // ---- scripting ----
    // Fills a resting stop or take-profit order with that realised profit.
    bool trigger(long long order_id, double pnl);
    // The next request to `path` (with an order type: the next new order of
    // that type) gets this error body.
    void refuse(const std::string& path, long long code, const std::string& msg, int status = 400,
                const std::string& order_type = {});
    // The next answer to `path` is the usual one with every value under the
    // dotted `field` replaced by the raw text (no field: the whole body).
    void tamper(const std::string& path, const std::string& field, const std::string& raw);
    // The next `times` requests to `path` are held unanswered (each
    // announced by a "held" event) until release(path), which answers them as
    // if they had just arrived; it returns how many it answered.
    void hold(const std::string& path, int times = 1);
    int release(const std::string& path);
    // Every order the peer took, oldest first.
    std::vector<platform::Json> orders() { return list(platform::Json{{"cmd", "orders"}}, "orders"); }

    // The next request to `path` (event "request") that satisfies pred.
    std::optional<platform::Json> wait_request(const std::string& path,
                                               const std::function<bool(const platform::Json&)>& pred = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return wait_request_where("path", path, pred, timeout);
    }
};

}  // namespace test_support
