#pragma once
// The Pocket Option part of the signal road: the scripted broker
// (tests/peers/pocketoption_peer.js, a socket.io 4 server) with its trade
// desk answering orders and closing deals, an asset list with the road's
// symbols open at their payouts, and the scripted web sign-in and captcha
// service the login thread signs in through.
//
//   e2e::Road road(std::make_unique<e2e::PocketOptionRoad>(), config);
#include "e2e/broker_road.h"
#include "e2e/peer_clock.h"

#include "broker_client.h"
#include "global_value.h"
#include "pocketoption_client/client_facade.h"
#include "robot/pocketoption_wapper.h"
#include "support/pocketoption_peer.h"
#include "support/test_env.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

class PocketOptionRoad : public BrokerRoad {
public:
    // The account the web sign-in signs in: its broker session and user id.
    static constexpr const char* kSession = R"(a:4:{s:10:"session_id";s:32:"e2e0";s:10:"ip_address";s:9:"127.0.0.1";})";
    static constexpr long long kUid = 70707;

    std::string_view name() const override { return global_value::SharedState::broker_name_Pocket_option; }
    int number() const override { return 6; }

    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        if (!peer.start())
            return "the Pocket Option peer did not start: " + peer.error();
        if (!web.start())
            return "the sign-in peer did not start: " + web.error();
        peer.apply_settings(env);
        web.apply_settings(env);
        web.script(kSession, kUid);
        env.set("pocketoption/reply_timeout_seconds", "5");
        peer.set_assets(asset_list(config));
        peer.desk(true, 20);
        if (!config.record_frames)
            peer.call(Json{{"cmd", "record"}, {"frames", false}});
        return {};
    }

    std::string logged_in(std::shared_ptr<BrokerClient> logged_in_client) override
    {
        client = std::dynamic_pointer_cast<pocketoption_client::PocketOption>(logged_in_client);
        return client ? std::string() : "the login left no Pocket Option client in the session record";
    }

    // Profits go to the desk as they are; "hold" keeps a deal open; a text
    // "refuse:CODE" refuses the order with that code.
    void desk_outcomes(const Json& outcomes) override
    {
        Json list = Json::array();
        for (const Json& o : outcomes)
            list.push_back(o.is_number() ? Json{{"profit", o}} : o);
        peer.outcomes(list);
    }
    int desk_close(double pnl) override { return peer.desk_close(pnl); }
    std::vector<Json> desk_orders() override
    {
        std::vector<Json> out;
        for (const Json& order : peer.orders())
            out.push_back(order);
        return out;
    }
    // The desk's "order" event of an opened order: order_id, requestId,
    // asset, amount, action, isDemo, time, optionType, client, t_us, reply_us.
    std::optional<Json> next_order(std::chrono::milliseconds timeout) override
    {
        return peer.wait_event("order", [](const Json& e) { return !e["order_id"].is_null(); }, timeout);
    }
    // The broker spells "-" as "_" and "OTC" as "otc"; back to the signal's.
    std::string symbol_of(const Json& order) const override
    {
        std::string asset = order.value("asset", "");
        for (char& c : asset)
            if (c == '_')
                c = '-';
        if (const auto at = asset.find("otc"); at != std::string::npos)
            asset.replace(at, 3, "OTC");
        return asset;
    }
    bool order_frame_seen() override
    {
        return peer
            .wait_frame([](const std::string& t) { return t.rfind("42[\"openOrder\"", 0) == 0; },
                        std::chrono::milliseconds(0))
            .has_value();
    }
    std::optional<long long> peer_clock_us() override { return peer_mono_us(peer.process()); }
    std::string transcript() const override { return peer.error() + web.error(); }

    // The client never reconnects by itself: dropping its link leaves the
    // mending to the window's re-login.
    bool lose_link_for_relogin() override { return peer.drop_clients() >= 1; }

    void stop() override { client.reset(); }

    test_support::PocketOptionPeer peer;
    test_support::PocketOptionSignIn web;
    // The client the login connected, for the Pocket Option tests' own checks.
    std::shared_ptr<pocketoption_client::PocketOption> client;

private:
    // One open row per symbol, in the broker's spelling, the payout in percent.
    static Json asset_list(const RoadConfig& config)
    {
        Json rows = Json::array();
        int id = 1;
        for (const auto& [symbol, payout] : config.payouts) {
            Json row = Json::array();
            for (int i = 0; i < 19; ++i)
                row.push_back(0);
            row[0] = id++;
            row[1] = robot::pocketoption_symbol(symbol);
            row[2] = symbol;
            row[3] = "currency";
            row[5] = std::lround(payout * 100);
            row[14] = true;
            rows.push_back(row);
        }
        return rows;
    }
};

}  // namespace e2e
