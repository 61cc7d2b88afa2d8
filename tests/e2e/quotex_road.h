#pragma once
// The Quotex part of the signal road: headless Chromium signs in on the
// scripted Quotex site (tests/peers/quotex_site.js), whose trading page opens
// its socket on the scripted broker (tests/peers/quotex_peer.js, a real
// socket.io 2 server with its trade desk on); the session the browser yields
// opens the client's two links. The broker's asset list lists the road's
// symbols, open, with their payout in percent for both expiry kinds.
//
// The broker's domain is "localhost": the one name both the browser and the
// program resolve on loopback.
//
//   e2e::Road road(std::make_unique<e2e::QuotexRoad>(), config);
#include "e2e/broker_road.h"
#include "e2e/peer_clock.h"

#include "broker_client.h"
#include "browser/browser_fixture.h"
#include "global_value.h"
#include "quotex_client/client_facade.h"
#include "support/peer_process.h"
#include "support/quotex_peer.h"
#include "support/test_env.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

class QuotexRoad : public BrokerRoad {
public:
    // The currency of the account on the scripted site.
    static constexpr const char* kCurrency = "EUR";

    std::string_view name() const override { return global_value::SharedState::broker_name_Quotex; }
    int number() const override { return 3; }

    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        if (!site.start())
            return "the Quotex site did not start: " + site.error();
        if (!peer.start())
            return "the Quotex broker did not start: " + peer.error();
        browser_test::use_test_browser(env, marker);
        const std::string web_host = "localhost:" + std::to_string(site.port());
        env.set("quotex/host", QString::fromStdString(web_host));
        env.set("quotex/connect_timeout_seconds", "15");
        env.set("quotex/reply_timeout_seconds", "5");
        auto& gv = global_value::state();
        gv.quotex_host = web_host;
        gv.chrome_path = std::nullopt;  // the driver on PATH
        gv.currency.set(std::string());  // the login names it

        // The account's settings page names its currency.
        const Json settings{{"user_id", 4242}, {"email", config.email}, {"currency", kCurrency}};
        Json configure{{"cmd", "configure"},        {"email", config.email}, {"password", config.password},
                       {"trade_host", "localhost"}, {"sockets", {peer.url()}},  {"settings", settings}};
        if (!site.call(configure))
            return "the Quotex site took no configuration";
        Json rows = Json::array();
        for (const auto& [symbol, payout] : config.payouts)
            rows.push_back(test_support::quotex_asset_row(symbol, true, payout * 100.0, payout * 100.0));
        peer.set_assets(rows);
        peer.set_desk(true);
        if (!config.record_frames)
            peer.call(Json{{"cmd", "record"}, {"frames", false}});
        return {};
    }

    std::string logged_in(std::shared_ptr<BrokerClient> logged_in_client) override
    {
        client = std::dynamic_pointer_cast<quotex_client::Quotex>(logged_in_client);
        return client ? std::string() : "the login left no Quotex client in the session record";
    }

    // Outcomes: a profit, "hold", and also "refund" or "refuse".
    void desk_outcomes(const Json& outcomes) override { peer.desk_outcomes(outcomes); }
    int desk_close(double pnl) override { return peer.desk_close(pnl); }
    std::vector<Json> desk_orders() override { return peer.list(Json{{"cmd", "desk_orders"}}, "orders"); }
    // The desk's "order" event: order_id (null for a refused order), asset,
    // amount, action, isDemo, time, optionType, requestId, outcome, client,
    // t_us, reply_us.
    std::optional<Json> next_order(std::chrono::milliseconds timeout) override
    {
        return peer.wait_event("order", {}, timeout);
    }
    std::string symbol_of(const Json& order) const override { return order.value("asset", std::string()); }
    bool order_frame_seen() override { return peer.wait_emit("orders/open", {}, std::chrono::milliseconds(0)).has_value(); }
    std::optional<long long> peer_clock_us() override { return peer_mono_us(peer.process()); }
    std::string transcript() const override { return peer.error() + "\n--- site ---\n" + site.error(); }

    // The client opens no link again by itself: dropping both of its links
    // (and the browser's, if the broker still holds it) is all it takes.
    bool lose_link_for_relogin() override { return peer.drop_clients() >= 2; }

    void stop() override { client.reset(); }

    // Whether the browser of the login is gone (it quits at the end of the sign-in).
    bool browser_gone() { return browser_test::browser_gone(marker); }

    std::string marker = browser_test::unique_marker();
    test_support::PeerProcess site{"quotex_site.js"};
    test_support::QuotexPeer peer;
    // The client the login connected, for the Quotex tests' own checks.
    std::shared_ptr<quotex_client::Quotex> client;
};

}  // namespace e2e
