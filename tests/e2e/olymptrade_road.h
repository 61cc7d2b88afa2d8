#pragma once
// The Olymp Trade part of the signal road: the scripted broker
// (tests/peers/olymptrade_peer.js) with its trade desk answering digital
// options and closing their deals, user values whose pairs carry the road's
// payouts, and the captcha service the sign-in solves its token with. The
// real login thread signs in with the token, keeps the session and connects
// the client on it.
//
//   e2e::Road road(std::make_unique<e2e::OlymptradeRoad>(), config);
#include "e2e/desk_road.h"

#include "broker_client.h"
#include "global_value.h"
#include "olymptrade_client/client_facade.h"
#include "platform/pytext.h"
#include "support/captcha_service.h"
#include "support/olymptrade_peer.h"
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

class OlymptradeRoad : public DeskRoad<test_support::OlymptradePeer> {
public:
    static constexpr const char* kCaptchaToken = "road-captcha-token";

    std::string_view name() const override { return global_value::SharedState::broker_name_Olymp_Trade; }
    int number() const override { return 1; }

    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        if (!peer.start())
            return "the Olymp Trade peer did not start: " + peer.error();
        if (!captcha.start())
            return "the captcha service did not start: " + captcha.error();
        peer.apply_settings(env);
        captcha.apply_settings(env);
        captcha.solve_with(kCaptchaToken);
        env.set("captcha/olymptrade_site_key", "road-site-key");
        env.set("olymptrade/connect_timeout_seconds", "15");
        env.set("olymptrade/reply_timeout_seconds", "5");
        peer.call(Json{{"cmd", "login"}, {"mode", "accept"}, {"captcha", kCaptchaToken}});
        Json pairs = Json::array();
        for (const auto& [symbol, payout] : config.payouts)
            pairs.push_back(Json{{"id", symbol}, {"winperc", std::lround(payout * 100)}});
        peer.call(Json{{"cmd", "pairs"}, {"pairs", pairs}});
        if (!peer.call(Json{{"cmd", "desk"}, {"on", true}}))
            return "the Olymp Trade peer did not open its trade desk";
        if (!config.record_frames)
            peer.call(Json{{"cmd", "record"}, {"frames", false}});
        return {};
    }

    std::string logged_in(std::shared_ptr<BrokerClient> logged_in_client) override
    {
        client = std::dynamic_pointer_cast<olymptrade_client::Olymptrade>(logged_in_client);
        return client ? std::string() : "the login left no Olymp Trade client in the session record";
    }

    // The desk's outcomes: a profit, "hold", "refuse" (the broker's amount-limit
    // refusal) or "silent" (no answer at all).
    // The desk's "desk_order" events carry order_id (the deal id), pair, amount,
    // dir, duration, group, account_id, outcome, client, t_us, reply_us.
    std::string symbol_of(const Json& order) const override
    {
        const Json* pair = platform::find_member(order, "pair");
        return pair && pair->is_string() ? pair->get<std::string>() : std::string();
    }
    bool order_frame_seen() override { return peer.wait_frame(23, {}, std::chrono::milliseconds(0)).has_value(); }

    // The client never reconnects by itself: dropping its link leaves the
    // mending to the window's re-login.
    bool lose_link_for_relogin() override { return peer.count(Json{{"cmd", "drop"}}, "dropped") >= 1; }

    void stop() override { client.reset(); }

    test_support::CaptchaService captcha;
    // The client the login connected, for the Olymp Trade tests' own checks.
    std::shared_ptr<olymptrade_client::Olymptrade> client;
};

}  // namespace e2e
