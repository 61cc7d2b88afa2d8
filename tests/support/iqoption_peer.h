#pragma once
// The scripted IQ Option broker (tests/peers/iqoption_peer.js) for every IQ
// Option test: HTTPS login, two-factor verification and logout, and the
// WebSocket /echo/websocket on one TLS port. Its commands and events are
// documented at the top of the script; the helpers below cover the common ones.
//
//   test_support::TestEnv env;
//   test_support::IqOptionPeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // hosts and CA bundle point at the peer
//   auto api = diroderorir::DIRoderoRIR::create(peer.host(), "trader@example.test", "secret");
//   auto [ok, reason] = api->connect();
//   auto frame = peer.wait_frame("get-balances");  // {"text": exact bytes, "t_us": ...}
#include "platform/json.h"
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class IqOptionPeer : public ScriptedPeer {
public:
    // Extra arguments for the script, e.g. {"--cert", file, "--key", file}
    // to serve another certificate than the test CA's localhost one.
    explicit IqOptionPeer(std::vector<std::string> args = {}) : ScriptedPeer("iqoption_peer.js", std::move(args)) {}

    // "127.0.0.1:<port>": the host argument of the connection object.
    std::string host() const;
    // Sets "iqoption/host", "iqoption/auth_host", "iqoption/events_host" to
    // host() and "tls/ca_bundle" to the test CA.
    void apply_settings(TestEnv& env) const;

    // ---- scripting ----
    // The answer to /api/v2/login: 200 with the "ssid" cookie (ssid, or a
    // fresh "ssid-<n>"), held back delay_ms; `once` queues it for one login.
    void login_accept(const std::optional<std::string>& ssid = std::nullopt, bool once = false, int delay_ms = 0);
    void login_refuse(int status = 401, const platform::Json& body = nullptr, bool once = false);
    void login_no_cookie(const platform::Json& body = nullptr, bool once = false);
    void login_twofa(const std::string& code = "123456");
    // The next login is accepted, but only once release_logins() is called:
    // until then it waits at the peer (announced by a "login_held" event).
    void hold_next_login();
    // Answers every held login; how many there were.
    int release_logins();
    // Whether /api/v1.0/logout goes unanswered from now on (a "logout" event
    // with "held": true) until release_logouts().
    void hold_logouts(bool hold = true);
    // Answers every held logout; how many there were.
    int release_logouts();
    // The "ssid" cookie of every logout received so far, in order (null for
    // a logout without one).
    std::vector<platform::Json> logouts();
    // "check" (default), "accept", "refuse", "silent".
    void set_auth(const std::string& mode);
    void set_profile(const platform::Json& msg, bool silent = false);
    void set_balances(const platform::Json& list, bool silent = false);
    // Interval 0 stops the periodic "timeSync" push.
    void set_timesync(int interval_ms, const platform::Json& ms = nullptr);
    // Pushes one {"name":"heartbeat","msg":time}; returns how many clients got it.
    int push_heartbeat(long long time);
    // Answers frames keyed `when` (inner name of sendMessage and the
    // subscription envelopes, else the envelope name) with these frames,
    // the incoming request_id added to each that has none.
    void add_rule(const std::string& when, const platform::Json& frames, int delay_ms = 0,
                  const std::optional<int>& times = std::nullopt);
    // Sends these frames ahead of whatever else answers frames keyed `when`
    // (the desk, the built-in answers); a frame given as a text goes out as
    // it is, with "{{request_id}}" replaced by the incoming request_id.
    void add_leading_rule(const std::string& when, const platform::Json& frames);
    void clear_rules();
    int push(const platform::Json& frame);
    int push_text(const std::string& text);
    // One binary frame of these bytes to every client.
    int push_binary(const std::string& bytes);
    int close_clients(const std::optional<int>& code = std::nullopt, const std::string& reason = {});
    int drop_clients();
    void refuse_handshakes(int status = 403, int count = 1);
    // Every WebSocket handshake from now on waits unanswered (a
    // "handshake_held" event each) until release_handshakes().
    void hold_handshakes();
    // Answers handshakes again, first those held whose client still waits;
    // how many of those there were.
    int release_handshakes();
    int client_count();
    std::vector<std::string> valid_sessions();
    void invalidate(const std::string& ssid);

    // ---- events ----
    // The next received WebSocket frame (event "ws_frame") whose inner name
    // (sendMessage and subscription envelopes) or envelope name equals `key`
    // and that satisfies pred. Frames passed over stay queued.
    std::optional<platform::Json> wait_frame(const std::string& key,
                                             const std::function<bool(const platform::Json&)>& pred = {},
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

}  // namespace test_support
