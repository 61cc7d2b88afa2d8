#pragma once
// The IQ Option part of the signal road: the scripted broker
// (tests/peers/iqoption_peer.js) with its trade desk answering orders, order
// queries and position histories, and a payout table listing the road's
// symbols for both option kinds.
//
//   e2e::Road road(std::make_unique<e2e::IqOptionRoad>(), config);
#include "e2e/desk_road.h"

#include "broker_client.h"
#include "diroderorir/constants.h"
#include "diroderorir/vo_vavive.h"
#include "global_value.h"
#include "support/iqoption_peer.h"
#include "support/test_env.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

class IqOptionRoad : public DeskRoad<test_support::IqOptionPeer> {
public:
    std::string_view name() const override { return global_value::SharedState::broker_name_VO_VAVIVE; }
    int number() const override { return 2; }

    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        if (!peer.start())
            return "the IQ Option peer did not start: " + peer.error();
        peer.apply_settings(env);
        env.set("iqoption/connect_timeout_seconds", "15");
        env.set("iqoption/reply_timeout_seconds", "5");
        peer.add_rule("get-initialization-data", Json::array({initialization_data(config)}));
        if (!peer.call(Json{{"cmd", "desk"}, {"on", true}}))
            return "the IQ Option peer did not open its trade desk";
        if (!config.record_frames)
            peer.call(Json{{"cmd", "record"}, {"frames", false}});
        return {};
    }

    std::string logged_in(std::shared_ptr<BrokerClient> logged_in_client) override
    {
        client = std::dynamic_pointer_cast<diroderorir::VO_Vavive>(logged_in_client);
        return client ? std::string() : "the login left no IQ Option client in the session record";
    }

    // The desk's "desk_order" events carry order_id, active_id, direction, price,
    // option_type_id, user_balance_id, held, client, t_us, reply_us.
    std::string symbol_of(const Json& order) const override
    {
        const Json* id = platform::find_member(order, "active_id");
        if (!id || !id->is_number_integer())
            return {};
        return diroderorir::ACTIVES()->find_name(id->get<long long>()).value_or(std::string());
    }
    bool order_frame_seen() override
    {
        return peer.wait_frame("binary-options.open-option", {}, std::chrono::milliseconds(0)).has_value();
    }

    // The client's own reconnect, whichever road it takes (the receive
    // thread's new socket and re-login, a sender's reconnect), opens a new
    // socket first: every handshake is held (announced by "handshake_held")
    // until the window's re-login has begun, as a broker that keeps failing
    // may. No socket of the old client carries a message meanwhile, so
    // nothing stamps its link alive again, however long the re-login takes
    // to begin and however often the client tries again.
    bool lose_link_for_relogin() override
    {
        peer.hold_handshakes();
        return peer.drop_clients() >= 1 &&
               peer.wait_event("handshake_held", {}, std::chrono::seconds(60)).has_value();
    }
    // The handshakes held meanwhile go through (the new client's among
    // them, should it have come first).
    void relogin_begun() override { peer.release_handshakes(); }

    void stop() override { client.reset(); }

    // The client the login connected, for the IQ Option tests' own checks.
    std::shared_ptr<diroderorir::VO_Vavive> client;

private:
    // The initialization data whose payout table lists config.payouts (as
    // the turbo and binary payout) for both option kinds.
    static Json initialization_data(const RoadConfig& config)
    {
        Json actives = Json::object();
        const auto table = diroderorir::ACTIVES();
        long long spare_id = 900000;
        for (const auto& [symbol, payout] : config.payouts) {
            const long long id = table->find(symbol).value_or(spare_id++);
            actives[std::to_string(id)] = Json{{"name", "front." + symbol},
                                               {"enabled", true},
                                               {"is_suspended", false},
                                               {"option", {{"profit", {{"commission", (1.0 - payout) * 100.0}}}}}};
        }
        return Json{{"name", "initialization-data"},
                    {"msg", {{"turbo", {{"actives", actives}}}, {"binary", {{"actives", actives}}}}}};
    }
};

}  // namespace e2e
