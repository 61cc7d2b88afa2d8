#pragma once
// A Quotex facade against the scripted broker (a real socket.io 2 server),
// built as the login thread builds it from a browser login, shared by the
// facade tests: short deadlines, and the peer's client numbers of the demo
// and the real link.
#include "platform/json.h"
#include "quotex_client/client_facade.h"
#include "support/quotex_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace quotex_test {

using platform::Json;
using namespace std::chrono_literals;

inline const std::string kBrowserFrame =
    R"(42["authorization",{"session":"S3ss10n","isDemo":1,"tournamentId":0}])";

// Nothing of an order stays on either link once its trade is done with: no
// reply or claim on one, no order reply, refund or closed deal, no note of
// an order the link carries.
inline void expect_no_order_entries(quotex_client::Quotex& q)
{
    for (const auto& link : {q.api(), q.api_real()}) {
        EXPECT_EQ(link->request_data.size(), 0u);
        EXPECT_EQ(link->request_data.expected_count(), 0u);
        EXPECT_EQ(link->buy_info.size(), 0u);
        EXPECT_EQ(link->check_win_refund_data.size(), 0u);
        EXPECT_EQ(link->check_win_close_data.size(), 0u);
        EXPECT_EQ(link->carried_orders(), 0u);
    }
}

// The options the login thread gives a facade after a browser login to the
// scripted broker's account.
inline quotex_client::QuotexOptions facade_options(const test_support::QuotexPeer& peer)
{
    quotex_client::QuotexOptions o;
    o.set_ssid = kBrowserFrame;
    o.weboscket_cookie = "referer=x; laravel_session=L4r4v3l";
    o.host = peer.host();
    o.user_agent = "Mozilla/5.0 (test)";
    o.raw_wss_url = peer.url();
    o.auto_logout = false;
    return o;
}

class QuotexFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("quotex/connect_timeout_seconds", "15");
        env.set("quotex/reply_timeout_seconds", "3");
    }

    quotex_client::QuotexOptions options() { return facade_options(peer); }
    std::unique_ptr<quotex_client::Quotex> make() { return std::make_unique<quotex_client::Quotex>(options()); }
    // A facade whose two links the broker authorised; demo_client and
    // real_client are then the peer's numbers of the two links.
    std::unique_ptr<quotex_client::Quotex> connected()
    {
        auto q = make();
        const auto [ok, reason] = q->connect();
        EXPECT_TRUE(ok) << reason;
        EXPECT_EQ(reason, "NoneNone");
        auto demo = peer.wait_event("authorization", [](const Json& e) { return e["isDemo"] == 1; });
        auto real = peer.wait_event("authorization", [](const Json& e) { return e["isDemo"] == 0; });
        EXPECT_TRUE(demo && real);
        if (demo && real) {
            demo_client = (*demo)["client"].get<int>();
            real_client = (*real)["client"].get<int>();
        }
        return q;
    }
    // An order on the demo account whose deal the broker holds open until
    // desk_close: its order id, none when it did not open.
    std::optional<Json> place_held_order(quotex_client::Quotex& q)
    {
        peer.desk_outcomes(Json::array({"hold"}));
        const auto placed = q.buy("EURUSD", 5, "call", 60, 20s);
        if (!placed || !placed->second.contains("id"))
            return std::nullopt;
        return placed->second["id"];
    }
    // One more order, won, whose answer and close come on its link after
    // whatever the broker sent before; then nothing of any order stays.
    void expect_nothing_left_after_one_more_trade(quotex_client::Quotex& q)
    {
        peer.desk_outcomes(Json::array({8.5}));
        const auto placed = q.buy("EURUSD", 5, "call", 60, 20s);
        ASSERT_TRUE(placed);
        EXPECT_EQ(q.check_win(placed->second["id"], 20s), 8.5);
        expect_no_order_entries(q);
    }
    // The next event that socket.io parsed on one link.
    std::optional<Json> emitted(const std::string& name, int client)
    {
        return peer.wait_emit(name, [&](const Json& e) { return e["client"] == client; });
    }

    test_support::TestEnv env;
    test_support::QuotexPeer peer;
    int demo_client = -1;
    int real_client = -1;
};

}  // namespace quotex_test
