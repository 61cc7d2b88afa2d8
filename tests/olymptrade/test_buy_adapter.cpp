// The Olymp Trade buy adapter on the real client against the scripted
// broker, the trade checked by the record it leaves in a real trade store:
// a held deal whose link the broker drops, and a re-login of the account
// that brings a new client into the session.
#include "facade_fixture.h"
#include "robot/robot_fixture.h"

#include "olymptrade_client/client_facade.h"
#include "platform/pytext.h"
#include "robot/olym.h"
#include "support/olymptrade_peer.h"

#include <QTest>

#include <future>

namespace {

using namespace robot_test;
using namespace std::chrono_literals;
using olymptrade_client::Olymptrade;

class OlymptradeAdapter : public RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("olymptrade/connect_timeout_seconds", "15");
        env.set("olymptrade/reply_timeout_seconds", "5");
        env.set("trade/answer_timeout_seconds", "20");
        session = peer.add_session();
        ASSERT_TRUE(peer.call(Json{{"cmd", "desk"}, {"on", true}}));
        client = connected();
        ASSERT_TRUE(client);
        log_in("Olymp Trade", client);
        set_winrate(Json{{"EURUSD", 82}});
    }
    void TearDown() override
    {
        client->close();
        RobotTest::TearDown();
    }

    // A new client of the test's account, connected; nullptr when it did not connect.
    std::shared_ptr<Olymptrade> connected()
    {
        std::shared_ptr<Olymptrade> login = olymptrade_test::make_facade(session);
        const auto [ok, reason] = login->connect();
        EXPECT_TRUE(ok) << reason;
        return ok ? login : nullptr;
    }
    // One trade of a call on EURUSD, as the trade thread runs it.
    void trade()
    {
        HeldTrade held;
        robot::olymptrade_buy(held.get(), Json::object(), "EURUSD", 10, "call");
        EXPECT_FALSE(global_value::state().martingale_lock.load()) << "the trade kept the martingale lock";
    }

    test_support::OlymptradePeer peer;
    std::string session;
    std::shared_ptr<Olymptrade> client;
};

// The broker drops the link of the client that placed a held deal, and a
// re-login brings a new client of the account into the session: the trade's
// wait goes on there, and the deal's close, which the broker sends to the
// account's new link, is the trade's one record.
TEST_F(OlymptradeAdapter, AResultWaitWhoseLinkDroppedGoesOnOnTheNextLoginOfTheAccount)
{
    peer.outcomes(Json::array({"hold"}));
    auto trading = std::async(std::launch::async, [&] { trade(); });
    const auto order = peer.wait_event("desk_order");
    ASSERT_TRUE(order);
    const Json id = (*order)["deal_id"];
    ASSERT_EQ(peer.count(Json{{"cmd", "drop"}}, "dropped"), 1);
    const auto next = connected();
    ASSERT_TRUE(next);
    global_value::state().login_session->login_broker.set(next);
    // The new client awaits the deal's close before the broker sends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->api()->deals.expected(id); }, 30000))
        << "the new client never awaited the deal";
    EXPECT_TRUE(client->closed());
    EXPECT_FALSE(next->closed());
    ASSERT_EQ(peer.desk_close(5), 1);
    ASSERT_EQ(trading.wait_for(60s), std::future_status::ready);
    trading.get();
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, platform::py::str(id));
    EXPECT_EQ(records[0].EXP_DATE, kStart);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 5);
    EXPECT_EQ(next->api()->deals.size(), 0u);
    next->close();
    EXPECT_TRUE(next->closed());
}

}  // namespace
