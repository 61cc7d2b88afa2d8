#pragma once
// The scripted Deriv WebSocket API (tests/peers/deriv_peer.js) for every
// Deriv test. Its commands and events are documented at the top of the
// script; the helpers below cover the common ones.
//
//   test_support::TestEnv env;
//   test_support::DerivPeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // "deriv/ws_url" and the CA bundle point at the peer
//   deriv_api_wapper_v2::deriv_wapper client("1089", test_support::DerivPeer::kToken);
#include "platform/json.h"
#include "support/peer_process.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class DerivPeer {
public:
    // The token of the account the peer knows from the start (loginid VRTC1001, USD, 10000).
    static constexpr const char* kToken = "a1-good-token";
    static constexpr const char* kLoginId = "VRTC1001";

    DerivPeer();

    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string error() const { return peer_.error(); }
    int port() const { return peer_.port(); }
    // "wss://127.0.0.1:<port>/websockets/v3"
    std::string url() const;
    // Sets "deriv/ws_url" to url(), short deadlines and the test CA bundle.
    void apply_settings(TestEnv& env) const;

    PeerProcess& process() { return peer_; }
    // Sends a command and waits for its reply (nullopt on time-out).
    std::optional<platform::Json> call(platform::Json command);
    // The number under `key` of a command's reply; -1 when there is none.
    int count(platform::Json command, const char* key);
    // The list under `key` of a command's reply (empty when none came).
    std::vector<platform::Json> list(platform::Json command, const char* key);

    // ---- scripting ----
    void fail(const std::string& call, const std::string& code, const std::string& message, int times = 1);
    void silent(const std::string& call, int times = 1);
    int push_error(const std::string& code, const std::string& message);
    void outcomes(const platform::Json& list);
    int desk_close(double pnl);
    int drop_clients();
    int client_count();

    // ---- events ----
    // The next request of that msg_type that satisfies pred (event "request").
    std::optional<platform::Json> wait_request(const std::string& msg_type,
                                               const std::function<bool(const platform::Json&)>& pred = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<platform::Json> wait_event(const std::string& name,
                                             const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    PeerProcess peer_;
};

}  // namespace test_support
