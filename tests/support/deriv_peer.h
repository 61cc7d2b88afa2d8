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
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace test_support {

class TestEnv;

class DerivPeer : public ScriptedPeer {
public:
    // The token of the account the peer knows from the start (loginid VRTC1001, USD, 10000).
    static constexpr const char* kToken = "a1-good-token";
    static constexpr const char* kLoginId = "VRTC1001";

    DerivPeer() : ScriptedPeer("deriv_peer.js") {}

    // "wss://127.0.0.1:<port>/websockets/v3"
    std::string url() const;
    // Sets "deriv/ws_url" to url(), short deadlines and the test CA bundle.
    void apply_settings(TestEnv& env) const;

    // ---- scripting ----
    void fail(const std::string& call, const std::string& code, const std::string& message, int times = 1);
    void silent(const std::string& call, int times = 1);
    // The next `times` requests of that kind wait unanswered (each announced
    // by a "held" event) until release(call), which answers them as if they
    // had just arrived; it returns how many it answered.
    void hold(const std::string& call, int times = 1);
    int release(const std::string& call);
    // The next reply to a request of that kind is the usual one with every
    // value under the dotted `field` replaced by the raw text (no field: the
    // whole frame is the raw text).
    void tamper(const std::string& call, const std::string& field, const std::string& raw);
    // A raw text frame to every client; how many got it.
    int send_raw(const std::string& text);
    int push_error(const std::string& code, const std::string& message);
    int drop_clients();
    int client_count();

    // The next request of that msg_type that satisfies pred (event "request").
    std::optional<platform::Json> wait_request(const std::string& msg_type,
                                               const std::function<bool(const platform::Json&)>& pred = {},
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return wait_request_where("msg_type", msg_type, pred, timeout);
    }
};

}  // namespace test_support
