// The Pocket Option buy adapter on the real client against the scripted
// broker, each trade checked by the record it leaves in a real trade store
// and the martingale lock: an order that cannot leave, one that is never
// answered (and its late answer), a partial refund, a result whose profit is
// no number followed by the true one, an order whose stake comes back
// unreadable, and the follower's open time of a broker clock that tells
// nothing.
#include "robot/robot_fixture.h"

#include "platform/errors.h"
#include "pocketoption_client/client_facade.h"
#include "pocketoption_client/ws/chanels/auth.h"
#include "robot/pocketoption_wapper.h"
#include "support/param_name.h"
#include "support/pocketoption_peer.h"

#include <QTest>

#include <cmath>
#include <future>
#include <limits>
#include <ostream>

namespace {

using namespace robot_test;
using namespace std::chrono_literals;
using pocketoption_client::PocketOption;

class PocketOptionAdapter : public RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("pocketoption/host", "127.0.0.1");
        env.set("trade/answer_timeout_seconds", "20");
        peer.desk(true, 50);
        client = connected();
        ASSERT_TRUE(client);
        log_in("Pocket Option", client);
        set_winrate(Json{{"EURUSD", 92}});
    }
    // A new client of the test's account, connected; nullptr when it did not connect.
    std::shared_ptr<PocketOption> connected()
    {
        const std::string frame = pocketoption_client::ws::chanels::authorization_frame("po-session", 1, 4242);
        auto login = std::make_shared<PocketOption>(frame, std::nullopt, false, peer.url(), 10);
        const auto [ok, reason] = login->connect();
        EXPECT_TRUE(ok) << reason;
        return ok ? login : nullptr;
    }
    void TearDown() override
    {
        client->close();
        RobotTest::TearDown();
    }

    // One trade of a call on EURUSD, as the trade thread runs it.
    void trade()
    {
        HeldTrade held;
        robot::pocketoption_buy(held.get(), Json::object(), 10, "EURUSD", "call");
        EXPECT_FALSE(global_value::state().martingale_lock.load()) << "the trade kept the martingale lock";
    }

    test_support::PocketOptionPeer peer;
    std::shared_ptr<PocketOption> client;
};

TEST_F(PocketOptionAdapter, AnOrderThatCannotLeaveIsRecordedAsNotSent)
{
    env.set("pocketoption/send_lock_timeout_seconds", "1");
    {
        std::lock_guard held(client->api()->state()->ssl_Mutex);
        trade();
    }
    EXPECT_EQ(only_record().EXP_DATE, robot::kNotSent);
    EXPECT_TRUE(peer.orders().empty());
    EXPECT_FALSE(peer.wait_event("order", {}, 0ms));
}

TEST_F(PocketOptionAdapter, AnOrderOnALinkThatWentDownIsRecordedAsNotSent)
{
    const auto st = client->api()->state();
    ASSERT_EQ(peer.drop_clients(), 1);
    ASSERT_TRUE(st->wait_for([&] { return st->check_websocket_if_connect() == 0; }, 20s));
    trade();
    EXPECT_EQ(only_record().EXP_DATE, robot::kNotSent);
}

TEST_F(PocketOptionAdapter, AnUnansweredOrderIsToBeCheckedAndItsLateAnswerLeavesNothing)
{
    env.set("trade/answer_timeout_seconds", "1");
    peer.outcomes(Json::array({"silent"}));
    trade();
    const auto record = only_record();
    EXPECT_EQ(record.EXP_DATE, robot::kNoAnswer);
    EXPECT_DOUBLE_EQ(record.RESULT, 0);

    const auto order = peer.wait_event("order");
    ASSERT_TRUE(order);
    peer.push_binary("successopenOrder", Json{{"requestId", (*order)["requestId"]}, {"id", "po-late"}, {"amount", 10}});
    peer.push_binary("updateClosedDeals", Json::array({{{"id", "po-late"}, {"profit", 9.2}, {"closePrice", 1.2}}}));
    // A frame sent after them has been handled: they were dropped on arrival.
    peer.push_binary("successupdateBalance", Json{{"isDemo", 1}, {"balance", 777}});
    const auto st = client->api()->state();
    ASSERT_TRUE(st->wait_for([&] { return st->practice_balance() == Json(777); }, 20s));
    const auto api = client->api();
    EXPECT_EQ(api->request_data.size(), 0u);
    EXPECT_FALSE(api->buy_info.contains("po-late"));
    EXPECT_FALSE(api->check_win_close_data.contains("po-late"));
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
}

TEST_F(PocketOptionAdapter, APartialRefundIsWhatCameBackLessTheStake)
{
    peer.outcomes(Json::array({Json{{"refund", 4}}}));
    trade();
    const auto record = only_record();
    EXPECT_EQ(record.order_id, peer.orders().at(0)["order_id"].get<std::string>());
    EXPECT_DOUBLE_EQ(record.RESULT, -6);
}

TEST_F(PocketOptionAdapter, AProfitThatIsNoNumberIsNoResultTheTrueOneIs)
{
    peer.outcomes(Json::array({"hold"}));
    auto trading = std::async(std::launch::async, [&] { trade(); });
    const Json id = peer.placed_order_id();
    ASSERT_FALSE(id.is_null());
    for (const Json& profit : {Json("9.2"), Json(std::nan("")), Json(1e300), Json(nullptr)})
        peer.push_binary("updateClosedDeals", Json::array({{{"id", id}, {"profit", profit}, {"closePrice", 1.2}}}));
    ASSERT_EQ(peer.desk_close(8), 1);
    trading.get();
    const auto record = only_record();
    EXPECT_EQ(record.order_id, id.get<std::string>());
    EXPECT_DOUBLE_EQ(record.RESULT, 8);
}

// When the broker closes a held deal that the new client of a re-login took
// over: the test's step from the new client's login into the session on,
// ending with the close (profit 5).
struct ReloginClose {
    const char* name;
    void (*close)(test_support::PocketOptionPeer& peer, const std::shared_ptr<PocketOption>& next);
};

void PrintTo(const ReloginClose& c, std::ostream* os)
{
    *os << c.name;
}

const ReloginClose kReloginCloses[] = {
    // The new client awaits the order's close before the broker sends it.
    {"OnceTheNewClientAwaitsIt",
     [](test_support::PocketOptionPeer& peer, const std::shared_ptr<PocketOption>& next) {
         global_value::state().login_session->login_broker.set(next);
         ASSERT_TRUE(QTest::qWaitFor([&] { return next->api()->known_orders() == 1; }, 30000))
             << "the new client never awaited the order";
         ASSERT_EQ(peer.desk_close(5), 1);
     }},
    // The close comes and is filed the moment the new client's claim lets
    // the order's records in, before the claim has returned.
    {"AsTheNewClientClaimsIt",
     [](test_support::PocketOptionPeer& peer, const std::shared_ptr<PocketOption>& next) {
         const auto api = next->api();
         api->at_know_order([&peer, api](const Json& order) {
             api->at_know_order({});
             ASSERT_EQ(peer.desk_close(5), 1);
             ASSERT_TRUE(api->check_win_close_data.wait_for(order, 20s)) << "the close was not filed";
         });
         global_value::state().login_session->login_broker.set(next);
     }},
};

class PocketOptionRelogin : public PocketOptionAdapter, public ::testing::WithParamInterface<ReloginClose> {};

// The broker drops the link of the client that placed a held order, and a
// re-login brings a new client of the account into the session: the trade's
// wait goes on there, and the deal's close, which the broker sends to the
// account's new link, is the trade's one record, its profit read against
// the order's stake however soon after the claim it comes.
TEST_P(PocketOptionRelogin, AResultWaitWhoseLinkDroppedGoesOnOnTheNextLoginOfTheAccount)
{
    // A close that is never read ends the trade a minute and a half in.
    env.set("trade/result_grace_seconds", "30");
    peer.outcomes(Json::array({"hold"}));
    auto trading = std::async(std::launch::async, [&] { trade(); });
    const Json id = peer.placed_order_id();
    ASSERT_FALSE(id.is_null());
    ASSERT_EQ(peer.drop_clients(), 1);
    const auto next = connected();
    ASSERT_TRUE(next);
    GetParam().close(peer, next);
    trading.get();
    next->api()->at_know_order({});
    const auto record = only_record();
    EXPECT_EQ(record.order_id, id.get<std::string>());
    EXPECT_EQ(record.EXP_DATE, kStart) << "the deal's close is the trade's result";
    EXPECT_DOUBLE_EQ(record.RESULT, 5);
    EXPECT_TRUE(client->closed());
    EXPECT_EQ(next->api()->known_orders(), 0u);
    next->close();
    EXPECT_TRUE(next->closed());
}

INSTANTIATE_TEST_SUITE_P(Closes, PocketOptionRelogin, ::testing::ValuesIn(kReloginCloses),
                         test_support::ParamName());

TEST_F(PocketOptionAdapter, AnOrderWhoseStakeComesBackUnreadableFailsUnderItsId)
{
    peer.outcomes(Json::array({"silent"}));
    auto trading = std::async(std::launch::async, [&] { trade(); });
    const auto order = peer.wait_event("order");
    ASSERT_TRUE(order);
    peer.push_binary("successopenOrder", Json{{"requestId", (*order)["requestId"]}, {"id", "po-odd"}, {"amount", "ten"}});
    trading.get();
    const auto record = only_record();
    EXPECT_EQ(record.order_id, "po-odd");
    EXPECT_EQ(record.EXP_DATE, robot::kTradeFailed);
    EXPECT_DOUBLE_EQ(record.RESULT, 0);
}

TEST(PocketOptionOpenTime, ABrokerClockThatTellsNothingGivesNow)
{
    const double now = 1704461400.25;
    for (const Json& opened : {Json(std::nan("")), Json(std::numeric_limits<double>::infinity()),
                               Json(-std::numeric_limits<double>::infinity()), Json(1e300), Json(-1e300),
                               Json(now + 3 * 24 * 3600), Json(0)}) {
        SCOPED_TRACE(opened.dump());
        EXPECT_DOUBLE_EQ(robot::pocketoption_open_time_ms(Json{{"openTimestamp", opened}}, now), now * 1000);
    }
    // A clock off by its time zone is taken back to ours.
    EXPECT_DOUBLE_EQ(robot::pocketoption_open_time_ms(Json{{"openTimestamp", 1704461400 + 7200}}, now),
                     1704461400000.0);
}

}  // namespace
