#pragma once
// The scripted Olymp Trade broker (tests/peers/olymptrade_peer.js) for every
// Olymp Trade test: the HTTPS sign-in and user values and the WebSocket /otp
// on one TLS port. Its commands and events are documented at the top of the
// script; scripting goes through call().
//
//   test_support::TestEnv env;
//   test_support::OlymptradePeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // hosts and CA bundle point at the peer
//   const std::string session = peer.add_session();
//   olymptrade_client::Olymptrade facade("trader@example.test", "pw", {.set_ssid = session});
//   auto frame = peer.wait_frame(23);  // {"text": exact bytes, "e": [23], "uuid": ...}
#include "platform/json.h"
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class OlymptradePeer : public ScriptedPeer {
public:
    explicit OlymptradePeer(std::vector<std::string> args = {})
        : ScriptedPeer("olymptrade_peer.js", std::move(args))
    {
    }

    // "127.0.0.1:<port>".
    std::string host() const;
    // Points "olymptrade/api_host", "olymptrade/ws_host" and the sign-in
    // address at the peer, and "tls/ca_bundle" at the test CA.
    void apply_settings(TestEnv& env) const;

    // A session the WebSocket accepts, as if a sign-in had issued it.
    std::string add_session(const std::string& session = "session-under-test");

    // The next received WebSocket frame (event "ws_frame") carrying event
    // `e` that satisfies pred. Frames passed over stay queued.
    std::optional<platform::Json> wait_frame(int e, const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

}  // namespace test_support
