#pragma once
// The scripted Pocket Option broker (tests/peers/pocketoption_peer.js) for
// every Pocket Option test: a real socket.io 4 server answering the broker's
// events, and a second port that refuses every WebSocket handshake. Its
// commands and events are documented at the top of the script; the helpers
// below cover the common ones.
//
//   test_support::TestEnv env;
//   test_support::PocketOptionPeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // every region points at the peer, CA bundle set
//   pocketoption_client::PocketOption client(frame);
//   auto [ok, reason] = client.connect();
//   auto order = peer.wait_event("order");
#include "platform/json.h"
#include "support/peer_process.h"
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class PocketOptionPeer : public ScriptedPeer {
public:
    // Extra arguments for the script, e.g. {"--ping-interval", "200"}.
    explicit PocketOptionPeer(std::vector<std::string> args = {})
        : ScriptedPeer("pocketoption_peer.js", std::move(args))
    {
    }

    int refuse_port() const { return process().port("refuse_port"); }
    // "127.0.0.1:<port>" of the accepting server, and of the refusing one.
    std::string host() const;
    std::string refusing_host() const;
    // The endpoint URL of the accepting server.
    std::string url() const;
    // The six regional hosts "pocketoption/ws_host_<region>" in order from
    // `hosts` (regions past its end empty, so they are not tried), and
    // "tls/ca_bundle" to the test CA. With no hosts: the first region at host().
    void apply_settings(TestEnv& env, std::vector<std::string> hosts = {}) const;

    // ---- scripting ----
    // "check" (default), "accept", "refuse", "silent", "close".
    void set_auth(const std::string& mode);
    void add_session(const std::string& session);
    void set_balances(const platform::Json& demo, const platform::Json& real, bool silent = false);
    // The asset list sent after every accepted authorization (null: none);
    // with push also to every client now.
    void set_assets(const platform::Json& list, bool push = false);
    // The trade desk: orders answered, deals closed close_ms after.
    void desk(bool on, int close_ms = 300, const platform::Json& extra = platform::Json::object());
    // This peer's own desk commands ("outcomes", and "desk_close" with a
    // "profit"), in place of the shared ones.
    void outcomes(const platform::Json& list);
    int desk_close(const platform::Json& profit = nullptr);
    platform::Json orders();
    int quotes(const std::string& asset, int count, long long start_time = 1700000000, double price = 100.5,
               bool ping_between = false);
    int push_binary(const std::string& name, const platform::Json& value);
    int emit(const std::string& name, const platform::Json& args = platform::Json::array());
    int send_raw(const std::string& text);
    int send_raw_binary(const std::string& bytes);
    int ping();
    int close_clients();
    int drop_clients();
    int client_count();
    // Since the start: socket.io connections made, and authorization frames received.
    int connections();
    int auths();

    // ---- events ----
    // The next frame the server received (event "packet_in") whose exact
    // text satisfies pred.
    std::optional<platform::Json> wait_frame(const std::function<bool(const std::string&)>& pred,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next received socket.io event of that name (event "sio_event").
    std::optional<platform::Json> wait_sio_event(const std::string& name,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

// The broker's web sign-in and the captcha service for the Pocket Option
// login, scripted on one HTTPS peer (tests/peers/http_peer.js): the captcha
// service's createTask / getTaskResult, the sign-in page that sets the
// session cookie, the session-check page and the user-id page.
class PocketOptionSignIn {
public:
    static constexpr const char* kSiteKey = "po-site-key-v3";
    static constexpr const char* kCaptchaToken = "po-captcha-token-1";

    PocketOptionSignIn();
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string error() const { return peer_.error(); }
    // "https://127.0.0.1:<port>" of the peer.
    std::string base() const;
    // The captcha service ("captcha/url", "captcha/key", a short poll) and
    // the sign-in, check and user-id pages at the peer.
    void apply_settings(TestEnv& env) const;
    // The sign-in sets the session cookie "ci_session" to `session`
    // (percent-encoded), the user-id page names `uid`, the check page
    // answers 200. Replaces what was scripted before.
    void script(const std::string& session, long long uid);
    // The sign-in page answers without a session cookie.
    void refuse_signin();
    // The captcha service keeps answering "processing"; each answer is an
    // event wait_request() sees.
    void captcha_never_ready();
    // The next request on that path of a route scripted to report it.
    std::optional<platform::Json> wait_request(const std::string& path,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Requests received so far on that path, in order.
    platform::Json requests(const std::string& path);

private:
    void route(platform::Json r);
    PeerProcess peer_;
};

}  // namespace test_support
