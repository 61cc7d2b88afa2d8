// The per-connection state of the IQ Option client: ids never reused, entries
// gone with their connection, what a new socket of the same object carries
// over, and the start wait's verdicts.
#include "diroderorir/api.h"
#include "diroderorir/global_value.h"
#include "diroderorir/ws/client.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using diroderorir::DIRoderoRIR;
using diroderorir::global_value::ConnectionState;
using platform::Json;
namespace gv = diroderorir::global_value;
using namespace std::chrono_literals;

// Takes one snapshot of the ids and searches that, so begin and end belong to the same container;
// calling gv::ids() twice could pair iterators of two.
bool registered(std::uint64_t id)
{
    const auto ids = gv::ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The first id comes from the older of two sockets of one object. Leaving the scope lets go of
// that object, and the first id must then be missing from both the id list and find, while a later
// object still gets a larger number.
TEST(ConnectionState, IdsAreNeverReusedAndEntriesGoWithTheirConnection)
{
    test_support::TestEnv env;
    std::uint64_t first_id = 0;
    {
        auto api = DIRoderoRIR::create("127.0.0.1:9", "u", "p");
        first_id = api->prepare_websocket()->id();
        EXPECT_TRUE(registered(first_id));
        const auto second_id = api->prepare_websocket()->id();
        EXPECT_GT(second_id, first_id);
        EXPECT_EQ(api->object_id(), second_id);
    }
    EXPECT_FALSE(registered(first_id));
    EXPECT_FALSE(gv::find(first_id));
    auto other = DIRoderoRIR::create("127.0.0.1:9", "u", "p");
    EXPECT_GT(other->prepare_websocket()->id(), first_id);
    // Lookup of a gone id differs by function: find gives an empty result, get_req_id throws
    // std::out_of_range.
    EXPECT_THROW(gv::get_req_id(first_id), std::out_of_range);
}

TEST(ConnectionState, InitKeepsAnExistingEntryAndSeedsANewOneFromSetSsid)
{
    test_support::TestEnv env;
    diroderorir::ConnectOptions o;
    o.set_ssid = "seed";
    auto api = DIRoderoRIR::create("127.0.0.1:9", "u@x", "pw", o);
    auto st = api->init_global_value(1000000001);
    EXPECT_EQ(st->SSID(), "seed");
    EXPECT_EQ(st->check_websocket_if_connect(), std::nullopt);
    EXPECT_FALSE(st->check_websocket_if_error());
    EXPECT_TRUE(st->balance_id().is_null());
    EXPECT_TRUE(st->auto_reconnect());
    EXPECT_EQ(st->happen_close(), std::nullopt);
    EXPECT_EQ(st->account().email, "u@x");
    st->set_SSID("changed");
    // A repeated init hands back the same entry, so the SSID stays at the changed value and does
    // not return to the configured seed.
    EXPECT_EQ(api->init_global_value(1000000001), st);
    EXPECT_EQ(st->SSID(), "changed");
    EXPECT_TRUE(api->del_init_global_value(1000000001));
    EXPECT_FALSE(gv::find(1000000001));
    EXPECT_FALSE(api->del_init_global_value(1000000001));

    auto plain = DIRoderoRIR::create("127.0.0.1:9", "u", "p");
    EXPECT_EQ(plain->init_global_value(1000000002)->SSID(), std::nullopt);
}

TEST(ConnectionState, ANewSocketOfTheSameObjectCarriesSessionBalanceAndObserverOnly)
{
    test_support::TestEnv env;
    auto api = DIRoderoRIR::create("127.0.0.1:9", "u", "p");
    api->prepare_websocket();
    auto old_state = api->state();
    old_state->set_SSID("S1");
    old_state->set_balance_id(11);
    old_state->set_tmp_raw_balance_id("REAL", 11);
    int calls = 0;
    api->set_client_callback([&](const Json&) { ++calls; });
    // Failure marks are put on the old entry so that their absence from the new one means they
    // were left behind, not that nothing had been set.
    old_state->set_happen_close(true);
    old_state->set_error("old failure");

    api->prepare_websocket();
    auto st = api->state();
    ASSERT_NE(st, old_state);
    EXPECT_EQ(st->SSID(), "S1");
    EXPECT_EQ(st->balance_id(), 11);
    EXPECT_EQ(st->tmp_raw_balance_id("REAL"), 11);
    ASSERT_TRUE(st->client_callback());
    // Calling through the new entry raises the local counter from 0 to 1, which shows it is the
    // same observer and not just some non-empty one.
    st->client_callback()(Json());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(st->happen_close(), std::nullopt);
    EXPECT_FALSE(st->check_websocket_if_error());

    // Another connection object starts from nothing.
    auto other = DIRoderoRIR::create("127.0.0.1:9", "u", "p");
    other->prepare_websocket();
    EXPECT_EQ(other->state()->SSID(), std::nullopt);
    EXPECT_TRUE(other->state()->balance_id().is_null());
    EXPECT_FALSE(other->state()->client_callback());
}

TEST(ConnectionState, StartWaitPrefersTheErrorAndEndsByItsDeadline)
{
    ConnectionState st(1000000003, {"e", "p"}, std::nullopt, nullptr, {});
    EXPECT_EQ(st.wait_started(10ms).first, ConnectionState::Start::TimedOut);
    // A connect flag of 0 gives Closed by itself, as the last case shows. With an error text also
    // present the verdict is Error, and the text comes back as the reason.
    st.set_check_websocket_if_connect(0);
    st.set_error("refused");
    const auto [how, reason] = st.wait_started(10ms);
    EXPECT_EQ(how, ConnectionState::Start::Error);
    EXPECT_EQ(reason, "refused");

    ConnectionState open(1000000004, {"e", "p"}, std::nullopt, nullptr, {});
    open.set_check_websocket_if_connect(1);
    EXPECT_EQ(open.wait_started(10ms).first, ConnectionState::Start::Open);
    ConnectionState closed(1000000005, {"e", "p"}, std::nullopt, nullptr, {});
    closed.set_check_websocket_if_connect(0);
    EXPECT_EQ(closed.wait_started(10ms).first, ConnectionState::Start::Closed);
}

TEST(ConnectionState, TheFirstBalanceWalkNeverOverwritesAChoice)
{
    ConnectionState st(1000000006, {"e", "p"}, std::nullopt, nullptr, {});
    // The swap needs the stored id to equal the expected one. Null matches and gives 22, 22
    // matches and gives 33; after the direct set to 11 the expected 33 no longer matches, so 44 is
    // refused and 11 stays.
    EXPECT_TRUE(st.compare_and_set_balance_id(nullptr, 22));
    EXPECT_TRUE(st.compare_and_set_balance_id(22, 33));
    st.set_balance_id(11);
    EXPECT_FALSE(st.compare_and_set_balance_id(33, 44));
    EXPECT_EQ(st.balance_id(), 11);
}

}  // namespace
