#pragma once
// The scripted Binance futures REST interface (tests/peers/binance_peer.js)
// for every Binance test. Its commands and events are documented at the top
// of the script; the helpers below cover the common ones.
//
//   test_support::TestEnv env;
//   test_support::BinancePeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // live, test-network and spot addresses, CA bundle
//   binance_api_wapper::binance_wapper client(BinancePeer::kApiKey, BinancePeer::kApiSecret);
#include "platform/json.h"
#include "support/peer_process.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class BinancePeer {
public:
    // The account the peer knows from the start: USDT balance 12.5.
    static constexpr const char* kApiKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
    static constexpr const char* kApiSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

    BinancePeer();

    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string error() const { return peer_.error(); }
    int port() const { return peer_.port(); }
    // "https://127.0.0.1:<port>"
    std::string url() const;
    // Points "binance/live_url", "binance/testnet_url" and both spot
    // addresses at the peer, and "tls/ca_bundle" at the test CA.
    void apply_settings(TestEnv& env) const;

    PeerProcess& process() { return peer_; }
    std::optional<platform::Json> call(platform::Json command);
    // The list under `key` of a command's reply (empty when none came).
    std::vector<platform::Json> list(platform::Json command, const char* key);

    // ---- scripting ----
    void outcomes(const platform::Json& list);
    int desk_close(double pnl);
    bool trigger(long long order_id, double pnl);
    void refuse(const std::string& path, long long code, const std::string& msg, int status = 400);
    // Every order the peer took, oldest first.
    std::vector<platform::Json> orders();

    // ---- events ----
    // The next request to `path` (event "request") that satisfies pred.
    std::optional<platform::Json> wait_request(const std::string& path,
                                               const std::function<bool(const platform::Json&)>& pred = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<platform::Json> wait_event(const std::string& name,
                                             const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    PeerProcess peer_;
};

}  // namespace test_support
