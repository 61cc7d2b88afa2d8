#pragma once
// The scripted Quotex broker (tests/peers/quotex_peer.js), a real socket.io 2
// server, for every Quotex test. Its commands and events are documented at
// the top of the script; the helpers below cover the common ones.
//
//   test_support::TestEnv env;
//   test_support::QuotexPeer peer;
//   ASSERT_TRUE(peer.start()) << peer.error();
//   peer.apply_settings(env);  // "quotex/host" and the CA bundle point at the peer
//   quotex_client::Quotex client(...{.raw_wss_url = peer.url(), .host = peer.host()});
//   auto order = peer.wait_emit("orders/open");  // {"args": [...], ...} as socket.io parsed it
#include "platform/json.h"
#include "support/scripted_peer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class TestEnv;

class QuotexPeer : public ScriptedPeer {
public:
    // Extra arguments for the script ("--ping-interval", "--ping-timeout", ...).
    explicit QuotexPeer(std::vector<std::string> args = {}) : ScriptedPeer("quotex_peer.js", std::move(args)) {}

    // "localhost:<port>": the broker's web host as the client is given it.
    std::string host() const;
    // "wss://localhost:<port>/socket.io/?EIO=3&transport=websocket".
    std::string url() const;
    // Sets "quotex/host" to host() and "tls/ca_bundle" to the test CA.
    void apply_settings(TestEnv& env) const;

    // ---- scripting ----
    // "accept" (only `sessions` and the "isDemo" values of `accounts` when
    // given), "refuse" or "silent".
    void set_auth(const std::string& mode, const std::optional<std::vector<std::string>>& sessions = std::nullopt,
                  const std::optional<std::vector<int>>& accounts = std::nullopt);
    // A text event 42["chatter"] to one client every interval (0 stops).
    void chatter(int client, int interval_ms);
    // Both accounts' balances, sent on the demo account's links after an
    // accepted authorization; push: also now.
    int set_balances(const platform::Json& live, const platform::Json& demo, bool push = false);
    // The asset list sent after an accepted authorization; push: also now.
    int set_assets(const platform::Json& rows, bool push = false);
    // A binary event (header and attachment) or a text event 42["name",payload];
    // to every client, or to `client`. Returns how many got it.
    int emit(const std::string& event, const platform::Json& payload, bool binary = true,
             std::optional<int> client = std::nullopt);
    int raw_text(const std::string& text, std::optional<int> client = std::nullopt);
    int raw_binary(const std::string& bytes, std::optional<int> client = std::nullopt);
    // The trade desk: outcomes of the next orders (a profit, "refund",
    // {"refund": amount}, "hold", "late", "refuse"), the profit of the
    // others, the delay before a deal closes.
    void set_desk(bool on, const platform::Json& profit = 8.5, int close_delay_ms = 0);
    void desk_outcomes(const platform::Json& outcomes);
    int desk_close(const platform::Json& profit);
    // Refunds every held deal on its account's links: the stake, or
    // `amount` when given; how many.
    int desk_refund(const platform::Json& amount = nullptr);
    // Sends the answers held back ("late"); how many.
    int desk_release();
    // Answers `event` with `answer` carrying payload, the `echo` members
    // copied from the incoming payload.
    void on_event(const std::string& event, const std::string& answer, const platform::Json& payload,
                  const std::vector<std::string>& echo = {});
    int close_clients(std::optional<int> client = std::nullopt);
    int drop_clients(std::optional<int> client = std::nullopt);
    void refuse_handshakes(int status = 403, int count = 1);
    int client_count();

    // ---- events ----
    // The next event the socket.io server parsed with this name (event "emit").
    std::optional<platform::Json> wait_emit(const std::string& name,
                                            const std::function<bool(const platform::Json&)>& pred = {},
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next raw frame (event "frame") whose text satisfies pred.
    std::optional<platform::Json> wait_frame(const std::function<bool(const platform::Json&)>& pred,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

// One asset row of the broker's asset list: 27 fields, of which the client
// reads 1 (name), 14 (open), 15 (entries with "time"), 18 (turbo payout) and
// 19 (payout).
platform::Json quotex_asset_row(const std::string& name, bool open, const platform::Json& turbo_payment,
                                const platform::Json& payment, const platform::Json& times = platform::Json::array());

}  // namespace test_support
