#pragma once
// The Deriv part of the signal road: the scripted Deriv API
// (tests/peers/deriv_peer.js) listing the road's symbols under their own
// names as display names with their payouts, and its desk settling each
// contract with the profit the road scripts.
//
//   e2e::Road road(std::make_unique<e2e::DerivRoad>(), config);
#include "e2e/desk_road.h"

#include "DuraZavuzovi/exchange_operations.h"
#include "broker_client.h"
#include "deriv_api_wapper_v2.h"
#include "global_value.h"
#include "support/deriv_peer.h"
#include "support/test_env.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

class DerivRoad : public DeskRoad<test_support::DerivPeer> {
public:
    static constexpr const char* kAppId = "1089";

    std::string_view name() const override { return global_value::SharedState::broker_name_Deriv_option; }
    int number() const override { return 7; }
    bool has_payout_table() const override { return false; }

    std::string start(test_support::TestEnv& env, const RoadConfig& config) override
    {
        if (!peer.start())
            return "the Deriv peer did not start: " + peer.error();
        peer.apply_settings(env);
        Json symbols = Json::array();
        for (const auto& [symbol, payout] : config.payouts)
            symbols.push_back(Json{{"symbol", "frx" + symbol}, {"display_name", symbol}, {"payout", payout}});
        if (!peer.call(Json{{"cmd", "symbols"}, {"list", symbols}}))
            return "the Deriv peer took no symbols";
        DuraZavuzovi::install_exchange_operations();
        return {};
    }
    std::pair<QString, QString> credentials(const RoadConfig&) const override
    {
        return {QString::fromLatin1(kAppId), QString::fromLatin1(test_support::DerivPeer::kToken)};
    }
    std::string logged_in(std::shared_ptr<BrokerClient> logged_in_client) override
    {
        client = std::dynamic_pointer_cast<deriv_api_wapper_v2::deriv_wapper>(logged_in_client);
        return client ? std::string() : "the login left no Deriv client in the session record";
    }

    // The desk's "desk_order" events carry order_id (the contract id), symbol,
    // display_name, contract_type, amount, duration, held, t_us, reply_us.
    std::string symbol_of(const Json& order) const override { return order.value("display_name", ""); }
    bool order_frame_seen() override { return peer.count(Json{{"cmd", "counts"}}, "buy") > 0; }

    void stop() override
    {
        if (client)
            client->close();
        client.reset();
    }

    // The client the login connected, for the Deriv tests' own checks.
    std::shared_ptr<deriv_api_wapper_v2::deriv_wapper> client;
};

}  // namespace e2e
