// The Quotex buy adapter on the real client against the scripted broker,
// each trade checked by the record it leaves in a real trade store: a held
// deal the broker refunds, on the order's own client and on the client of a
// re-login that took the trade's wait over, gives the same result.
#include "robot/robot_fixture.h"

#include "facade_fixture.h"
#include "quotex_client/client_facade.h"
#include "robot/quotex_wrapper.h"
#include "support/param_name.h"
#include "support/quotex_peer.h"

#include <QTest>

#include <future>
#include <memory>
#include <ostream>

namespace {

using namespace robot_test;
using namespace std::chrono_literals;
using quotex_client::Quotex;

class QuotexAdapter : public RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("quotex/connect_timeout_seconds", "15");
        env.set("quotex/reply_timeout_seconds", "3");
        env.set("trade/answer_timeout_seconds", "20");
        // A result that never comes ends the trade a minute and a half in.
        env.set("trade/result_grace_seconds", "30");
        client = connected();
        ASSERT_TRUE(client);
        log_in("Quotex", client);
        set_winrate(Json{{"EURUSD", {{"open", true}, {"turbo_payment", 92}, {"payment", 92}}}});
    }
    void TearDown() override
    {
        for (const auto& c : {client, next})
            if (c)
                c->close();
        RobotTest::TearDown();
    }

    // A new client of the test's account with both links authorised;
    // nullptr when it did not connect.
    std::shared_ptr<Quotex> connected()
    {
        auto login = std::make_shared<Quotex>(quotex_test::facade_options(peer));
        const auto [ok, reason] = login->connect();
        EXPECT_TRUE(ok) << reason;
        return ok ? login : nullptr;
    }
    // One trade of a call of 10 on EURUSD, as the trade thread runs it.
    void trade()
    {
        HeldTrade held;
        robot::quotex_buy(held.get(), Json::object(), 10, "EURUSD", "call");
        EXPECT_FALSE(global_value::state().martingale_lock.load()) << "the trade kept the martingale lock";
    }

    test_support::QuotexPeer peer;
    std::shared_ptr<Quotex> client;
    std::shared_ptr<Quotex> next;  // the client of the re-login
};

struct RefundCase {
    const char* name;
    Json refunded;  // what the broker pays back of the stake of 10; null: all of it
    double result;  // what came back less the stake
};

void PrintTo(const RefundCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefundCase kRefunds[] = {
    {"TheWholeStake", nullptr, 0},
    {"PartOfTheStake", 4, -6},
};

class QuotexRefund : public QuotexAdapter, public ::testing::WithParamInterface<RefundCase> {
protected:
    // The trade's record: the broker's order, dated as the result came, the
    // refund's result.
    void expect_refund_recorded(const Json& id)
    {
        const auto record = only_record();
        EXPECT_EQ(record.order_id, id.get<std::string>());
        EXPECT_EQ(record.EXP_DATE, kStart) << "a refund is the trade's result";
        EXPECT_DOUBLE_EQ(record.RESULT, GetParam().result);
    }
};

TEST_P(QuotexRefund, OnTheOrdersOwnClientIsWhatCameBackLessTheStake)
{
    peer.desk_outcomes(Json::array({"hold"}));
    auto trading = std::async(std::launch::async, [&] { trade(); });
    const Json id = peer.placed_order_id();
    ASSERT_FALSE(id.is_null());
    ASSERT_EQ(peer.desk_refund(GetParam().refunded), 1);
    trading.get();
    expect_refund_recorded(id);
    quotex_test::expect_no_order_entries(*client);
}

// The broker drops both links of the client that placed a held order, and a
// re-login brings a new client of the account into the session: the trade's
// wait goes on there, and the refund the broker sends to the account's new
// links is set against the order's stake, as on the order's own client.
TEST_P(QuotexRefund, AfterAReloginIsWhatCameBackLessTheStakeAsOnTheOrdersOwnClient)
{
    peer.desk_outcomes(Json::array({"hold"}));
    auto trading = std::async(std::launch::async, [&] { trade(); });
    const Json id = peer.placed_order_id();
    ASSERT_FALSE(id.is_null());
    ASSERT_EQ(peer.drop_clients(), 2);
    next = connected();
    ASSERT_TRUE(next);
    global_value::state().login_session->login_broker.set(next);
    // Both links of the new client carry the order before the broker refunds it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return next->api()->carries_order(id) && next->api_real()->carries_order(id); }, 30000))
        << "the new client never awaited the order";
    EXPECT_TRUE(client->closed());
    ASSERT_EQ(peer.desk_refund(GetParam().refunded), 1);
    trading.get();
    expect_refund_recorded(id);
    quotex_test::expect_no_order_entries(*next);
    EXPECT_FALSE(next->closed());
}

INSTANTIATE_TEST_SUITE_P(Refunds, QuotexRefund, ::testing::ValuesIn(kRefunds), test_support::ParamName());

}  // namespace
