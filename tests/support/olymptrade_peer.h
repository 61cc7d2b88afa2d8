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
#include "support/peer_process.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class OlymptradePeer {
public:
    explicit OlymptradePeer(std::vector<std::string> args = {});

    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string error() const { return peer_.error(); }
    int port() const { return peer_.port(); }
    // "127.0.0.1:<port>".
    std::string host() const;
    // Points "olymptrade/api_host", "olymptrade/ws_host" and the sign-in
    // address at the peer, and "tls/ca_bundle" at the test CA.
    void apply_settings(TestEnv& env) const;

    PeerProcess& process() { return peer_; }
    // Sends a command and waits for its reply (nullopt on time-out).
    std::optional<platform::Json> call(platform::Json command);
    // A session the WebSocket accepts, as if a sign-in had issued it.
    std::string add_session(const std::string& session = "session-under-test");

    // The next received WebSocket frame (event "ws_frame") carrying event
    // `e` that satisfies pred. Frames passed over stay queued.
    std::optional<platform::Json> wait_frame(int e, const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next HTTPS request to path (event "http").
    std::optional<platform::Json> wait_http(const std::string& path,
                                            const std::function<bool(const platform::Json&)>& pred = {},
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<platform::Json> wait_event(const std::string& name,
                                             const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    PeerProcess peer_;
};

}  // namespace test_support
