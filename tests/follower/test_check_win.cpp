// The result watcher of a copied IQ Option position against the scripted
// broker and the vendor's server: it waits for the position in the
// follower's history, withdraws the active-trade entry and posts the
// leader's history record, with the profit rounded as Python rounds it; a
// position that never comes ends the watch at its deadline without a report.
#include "follower/follower_fixture.h"
#include "robot/init_check_win.h"

namespace follower_test {
namespace {

using robot::Check_Win;

class ResultWatcher : public FollowerTest {
protected:
    void SetUp() override
    {
        FollowerTest::SetUp();
        ASSERT_TRUE(vendor.start(env));
        start_iq();
        global_value::state().I_want_money.set(iq);
    }
    std::unique_ptr<Check_Win> watcher(const Json& follower_id, const Json& signal_open_time)
    {
        auto w = std::make_unique<Check_Win>(kLeader, "PRACTICE", kFollower, follower_id, "222", signal_open_time);
        w->set_poll_period(50ms);
        return w;
    }
    // A history answer with one position of id 555 (and one of another id).
    void history(const Json& position)
    {
        iq_peer.clear_rules();
        iq_peer.add_rule("get-history-positions",
                         Json::array({Json{{"name", "history-positions"},
                                           {"msg", {{"positions", Json::array({Json{{"external_id", 1}}, position})}}}}}));
    }

    Vendor vendor;
};

TEST_F(ResultWatcher, ReportsAClosedPositionOnceItIsInTheHistory)
{
    iq_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({"hold"})}});
    const auto [ok, position] = iq->buy_digital_spot("EURUSD", 10, "call", 1);
    ASSERT_TRUE(ok);
    const double signal_open = platform::time_seconds() - 3;
    auto w = watcher(platform::py::str(position), signal_open);  // the id as digits in a text
    EXPECT_EQ(w->follower_id, position.get<long long>());
    w->start();
    // Asked at least once while still open, then closed with a profit of 8.6.
    ASSERT_TRUE(iq_peer.wait_frame("get-history-positions"));
    ASSERT_TRUE(iq_peer.wait_frame("get-history-positions"));
    iq_peer.call(Json{{"cmd", "desk"}, {"close_pnl", 8.6}});
    ASSERT_EQ(iq->close_digital_option(position), Json(true));
    ASSERT_TRUE(w->wait(30000));

    const auto active = vendor.reports("/follower/follower_active_trade.php");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["ACTION"], "DELETE");
    EXPECT_EQ(active[0]["EMAIL"], kFollower);
    EXPECT_EQ(active[0]["follower_id"], position);
    const auto history = vendor.reports("/leader/leader_history.php");
    ASSERT_EQ(history.size(), 1u);
    const Json& h = history[0];
    EXPECT_EQ(h["EMAIL"], kLeader);
    EXPECT_EQ(h["_email"], kFollower);
    EXPECT_EQ(h["_amount"], 10.0);
    EXPECT_EQ(h["_profit"], 8.6);
    EXPECT_EQ(h["follower_id"], position);
    EXPECT_EQ(h["signal_id"], 222);
    EXPECT_NEAR(h["signal_delay"].get<double>(), h["timestamp"].get<double>() - signal_open, 1e-6);
    EXPECT_TRUE(global_value::state().martingale_lock == false);
}

TEST_F(ResultWatcher, TakesProfitAmountAndOpenTimeFromThePosition)
{
    struct Case {
        Json position;
        Json profit;
        Json amount;
        double open_time;
    };
    const Json digital{{"source", "digital-options"}, {"invest", 10}, {"open_time", 1700000003000}};
    auto with = [&](Json base, Json extra) {
        for (const auto& [k, v] : extra.items())
            base[k] = v;
        base["external_id"] = 555;
        return base;
    };
    const Case cases[] = {
        {with(digital, {{"close_profit_enrolled", 18.6}, {"invest_enrolled", 10}}), 8.6, 10, 1700000003.0},
        {with(digital, {{"close_profit_enrolled", 10.125}, {"invest_enrolled", 10}}), 0.12, 10, 1700000003.0},
        {with(digital, {{"close_profit_enrolled", 10.375}, {"invest_enrolled", 10}}), 0.38, 10, 1700000003.0},
        {with(digital, {{"close_profit_enrolled", 12.675}, {"invest_enrolled", 10}}), 2.68, 10, 1700000003.0},
        {with(digital, {{"close_profit_enrolled", 0}, {"invest_enrolled", 10}}), -10, 10, 1700000003.0},
        {with(Json{{"source", "binary-options"},
                   {"raw_event", {{"amount", 7}, {"open_time_millisecond", "1700000001500"}}}},
              {{"close_profit_enrolled", 12.5}, {"invest_enrolled", 7}}),
         5.5, 7, 1700000001.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position.dump());
        history(c.position);
        auto w = watcher(555, "1700000000");  // the signal's time as digits in a text
        ASSERT_TRUE(run(*w));
        const auto reports = vendor.reports("/leader/leader_history.php");
        ASSERT_FALSE(reports.empty());
        const Json& h = reports.back();
        EXPECT_EQ(h["_profit"], c.profit);
        EXPECT_EQ(h["_amount"], c.amount);
        EXPECT_DOUBLE_EQ(h["timestamp"].get<double>(), c.open_time);
        EXPECT_DOUBLE_EQ(h["signal_delay"].get<double>(), c.open_time - 1700000000);
    }
    EXPECT_EQ(vendor.reports("/follower/follower_active_trade.php").size(), std::size(cases));
}

TEST_F(ResultWatcher, ReportsNothingForAPositionThatNeverComesOrCannotBeRead)
{
    env.set("follower/result_watch_timeout_seconds", "1");
    history(Json{{"external_id", 556}});
    auto never = watcher(555, 1700000000);
    ASSERT_TRUE(run(*never));

    history(Json{{"external_id", 555}, {"source", "binary-options"}});  // no enrolled amounts
    auto broken = watcher(555, 1700000000);
    ASSERT_TRUE(run(*broken));
    ASSERT_TRUE(boxes.wait_for(1));

    global_value::state().I_want_money.set(nullptr);
    auto no_client = watcher(555, 1700000000);
    ASSERT_TRUE(run(*no_client));
    ASSERT_TRUE(boxes.wait_for(2));
    EXPECT_TRUE(vendor.reports("/leader/leader_history.php").empty());
    EXPECT_TRUE(vendor.reports("/follower/follower_active_trade.php").empty());

    EXPECT_THROW(watcher("5.5", 1), std::invalid_argument);
    EXPECT_THROW(Check_Win(kLeader, "PRACTICE", kFollower, 1, nullptr, 1), std::invalid_argument);
}

TEST_F(ResultWatcher, AsksTheClientsOwnResultUntilItHasOne)
{
    iq_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({0})}});
    const auto [ok, position] = iq->buy_digital_spot("EURUSD", 10, "put", 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(robot::check_win(position, 0.05, 30s), 0.0);  // a result of 0 is a result
    // A position the broker does not know: no answer, so no result.
    env.set("iqoption/reply_timeout_seconds", "1");
    EXPECT_EQ(robot::check_win(123, 0.05, 200ms), std::nullopt);
    EXPECT_EQ(robot::raw_check_win(123), std::nullopt);
}

}  // namespace
}  // namespace follower_test
