// The Pocket Option per-connection state: request ids per start, the
// registry of live connections, the package-wide observer and wait, the
// regional endpoints from the settings, and waits that end on a change or
// when the state is closed.
#include "pocketoption_client/global_value.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
namespace gv = ::pocketoption_client::global_value;

TEST(PocketOptionState, RequestIdsStartAtOneForEveryStart)
{
    auto first = gv::create(900001, std::string("frame"));
    EXPECT_EQ(gv::get_req_id(900001), "1");
    EXPECT_EQ(gv::get_req_id(900001), "2");
    EXPECT_EQ(first->get_req_id(), "3");
    auto second = gv::create(900002, std::nullopt);
    EXPECT_EQ(gv::get_req_id(900002), "1");
    EXPECT_THROW(gv::get_req_id(900003), std::out_of_range);
}

TEST(PocketOptionState, AStateIsFoundWhileItLives)
{
    auto state = gv::create(900010, std::string("frame"));
    EXPECT_EQ(gv::find(900010), state);
    EXPECT_EQ(state->SSID(), "frame");
    EXPECT_EQ(state->account_mode_isDemo(), 1);
    EXPECT_FALSE(state->check_websocket_if_connect().has_value());
    EXPECT_FALSE(state->check_auth_finish());
    state.reset();
    EXPECT_EQ(gv::find(900010), nullptr);
    for (std::uint64_t id : gv::ids())
        EXPECT_NE(id, 900010u);
}

TEST(PocketOptionState, FlagsAndBalances)
{
    auto state = gv::create(900020, std::nullopt);
    state->set_error("refused");
    EXPECT_TRUE(state->check_websocket_if_error());
    EXPECT_EQ(state->websocket_error_reason(), "refused");
    state->set_authorized();
    EXPECT_EQ(state->check_websocket_if_connect(), 1);
    EXPECT_TRUE(state->check_auth_finish());
    state->set_practice_balance(100);
    EXPECT_EQ(state->practice_balance(), platform::Json(100));
    EXPECT_FALSE(state->real_balance().has_value());
    // Raw balances: a field never written reads as an empty object.
    EXPECT_EQ(state->balance("REAL", "value"), platform::Json::object());
    state->set_balance("REAL", "value", 5);
    EXPECT_EQ(state->balance("REAL", "value"), 5);
    state->raise_auth_send_count();
    EXPECT_EQ(state->auth_send_count(), 1);
}

TEST(PocketOptionState, WaitsEndOnAChangeOrWhenClosed)
{
    auto state = gv::create(900030, std::nullopt);
    auto confirmed = std::async(std::launch::async, [&] { return state->wait_for([&] { return state->check_auth_finish(); }, 60s); });
    state->set_authorized();
    EXPECT_TRUE(confirmed.get());

    auto never = std::async(std::launch::async, [&] { return state->wait_for([] { return false; }, 600s); });
    state->mark_closed();
    EXPECT_FALSE(never.get());
    EXPECT_FALSE(state->wait_for([] { return false; }, 600s));
}

TEST(PocketOptionState, PackageWideValues)
{
    int calls = 0;
    gv::set_client_callback([&](const platform::Json&) { ++calls; });
    gv::client_callback()(platform::Json("2"));
    EXPECT_EQ(calls, 1);
    gv::set_client_callback({});
    EXPECT_FALSE(gv::client_callback());

    gv::set_wait_connect_sec(3);
    EXPECT_EQ(gv::wait_connect_sec(), 3);
    gv::set_wait_connect_sec(2);
}

TEST(PocketOptionState, RegionalEndpointsFromTheSettings)
{
    test_support::TestEnv env;
    // The broker publishes no hosts: none by default.
    EXPECT_TRUE(gv::websocket_url().empty());
    env.set("pocketoption/ws_host_us_north", "127.0.0.1:4432");
    env.set("pocketoption/ws_host_spb", "127.0.0.1:4431");
    EXPECT_EQ(gv::websocket_url(), (std::vector<std::string>{
                                       "wss://127.0.0.1:4431/socket.io/?EIO=4&transport=websocket",
                                       "wss://127.0.0.1:4432/socket.io/?EIO=4&transport=websocket"}));
    EXPECT_EQ(gv::regions(), (std::vector<std::string>{"asia", "msk", "spb", "eu", "us-south", "us-north"}));
}

}  // namespace
