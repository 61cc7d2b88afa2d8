// The copy thread on the follower's IQ Option account (the leader's own
// digital instrument, paired in the low mode through the id-listener),
// against the scripted IQ Option broker and the vendor's server: copied,
// refused, not opened, placed without its order's change, cancelled, never
// paired, and the leader's close that came before the pairing; each checked
// by the stored record, the emitted text, the vendor's reports and the lock.
// A vendor's server that never answers holds no copy's record; one that
// answers late holds no copy's result and gets the leader's history only
// after it answered the open copy's report.
#include "follower/follower_fixture.h"
#include "iqoption/trade_entries.h"
#include "robot/copy_trade.h"
#include "robot/trade_tool.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace follower_test {
namespace {

using robot::digital::Buy_low;

class CopyOnIqOption : public IqOptionCopyTest {
protected:
    Json low_record(int request_id, const std::string& letter = "C") const
    {
        return Json{{"instrument_id", instrument(1, letter, 300)}, {"amount", 25}, {"email", kLeader},
                    {"mac", "aa:bb"}, {"port", 7000}, {"request_id", request_id}};
    }
    // The leader's id record of the same request, opened two seconds ago.
    static Json leader_record(const std::string& id, int request_id, double opened_ms)
    {
        return Json{{"id", id}, {"mac", "aa:bb"}, {"port", "7000"}, {"request_id", request_id}, {"create_at", opened_ms}};
    }

    struct Outcome {
        std::vector<std::string> texts;
        bool lock_released = false;
    };
    Outcome copy(const Json& record, const std::optional<Json>& leader = std::nullopt)
    {
        std::unique_ptr<robot::Get_Signal_ID_low> listener;
        if (leader) {
            listener = std::make_unique<robot::Get_Signal_ID_low>(*leader);
            listener->start();
        }
        Buy_low thread(record);
        Texts texts;
        texts.watch(thread);
        thread.hold_martingale_lock(robot::MartingaleTicket::take());
        EXPECT_TRUE(run(thread));
        if (listener) {
            EXPECT_TRUE(listener->wait(30000));
        }
        // Nothing of the copy's order stays with the client once it is over.
        facade_test::expect_no_trade_entries(*iq->api());
        return {texts.all(), !global_value::state().martingale_lock.load()};
    }
    void desk(const Json& outcome) { iq_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({outcome})}}); }
};

TEST_F(CopyOnIqOption, CopiesTheLeadersInstrumentAndReportsItWhilePaired)
{
    desk(8.5);
    const double leader_ms = platform::time_seconds() * 1000 - 2000;
    const Json record = low_record(1);
    const Outcome out = copy(record, leader_record("L-1", 1, leader_ms));
    EXPECT_TRUE(out.lock_released);

    const auto order = iq_peer.wait_event("desk_order", [](const Json& e) { return e.value("kind", "") == "digital"; });
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["instrument_id"], record["instrument_id"]);
    EXPECT_EQ((*order)["amount"], "10.0");

    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    const auto& c = stored[0];
    EXPECT_EQ(c.id, (*order)["position_id"]);
    EXPECT_EQ(c.trader, kNick);
    EXPECT_EQ(c.trade_asset, "EURUSD");
    EXPECT_EQ(c.action, record["instrument_id"]);
    EXPECT_EQ(c.amount, Json(25));
    EXPECT_EQ(c.signal_amount, Json(10.0));
    EXPECT_DOUBLE_EQ(c.signal_time, leader_ms / 1000);
    EXPECT_EQ(c.profit, 8.5);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_NE(out.texts[0].find("Verivevi profit: 8.5\n"), std::string::npos);

    // Open-copy report while it ran, withdrawn at its end; the leader's history.
    const auto active = vendor.reports("/follower/follower_active_trade.php");
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0]["ACTION"], "INSERT");
    EXPECT_EQ(active[0]["EMAIL"], kFollower);
    EXPECT_EQ(active[0]["trader_email"], kLeader);
    EXPECT_EQ(active[0]["follower_id"], c.id);
    EXPECT_EQ(active[0]["signal_id"], "L-1");
    EXPECT_DOUBLE_EQ(active[0]["signal_open_time"].get<double>(), leader_ms / 1000);
    EXPECT_EQ(active[1]["ACTION"], "DELETE");
    EXPECT_EQ(active[1]["follower_id"], c.id);
    const auto history = vendor.reports("/leader/leader_history.php");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["EMAIL"], kLeader);
    EXPECT_EQ(history[0]["_email"], kFollower);
    EXPECT_EQ(history[0]["_amount"], 10.0);
    EXPECT_EQ(history[0]["_profit"], 8.5);
    EXPECT_EQ(history[0]["follower_id"], c.id);
    EXPECT_EQ(history[0]["signal_id"], "L-1");
    EXPECT_NEAR(history[0]["signal_delay"].get<double>(), c.signal_delay, 1e-9);

    const auto statistics = interaction_with_database::select_realtime("PRACTICE", kNick);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->all_trade, 1);
    auto& st = global_value::state();
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    EXPECT_TRUE(st.low_tmp_id.get().empty());
    EXPECT_TRUE(st.copied_positions.get().empty());
}

TEST_F(CopyOnIqOption, RecordsEveryOtherRoad)
{
    auto& st = global_value::state();
    env.set("follower/pairing_timeout_seconds", "1");
    const double leader_ms = platform::time_seconds() * 1000 - 1000;

    // The broker does not open the copy: refused before anything is paired or reported.
    desk("refuse");
    Outcome out = copy(low_record(2), leader_record("L-2", 2, leader_ms));
    EXPECT_TRUE(out.lock_released);
    EXPECT_EQ(out.texts, std::vector<std::string>{std::string(robot::kCopyNotOpened)});
    ASSERT_EQ(trades().size(), 1u);
    EXPECT_EQ(trades().back().EXP_DATE, robot::kCopyNotOpened);
    EXPECT_TRUE(copies().empty());

    // The broker places the copy, but the change of its order, which names
    // its position, never comes: the copy may be open, so it is recorded as
    // one to check on the broker, and what the broker filed for it goes.
    desk("without_order_change");
    out = copy(low_record(7));
    EXPECT_TRUE(out.lock_released);
    EXPECT_EQ(out.texts, std::vector<std::string>{std::string(robot::kNoPosition)});
    ASSERT_EQ(trades().size(), 2u);
    EXPECT_EQ(trades().back().EXP_DATE, robot::kNoPosition);
    EXPECT_TRUE(copies().empty());

    // The broker cancels the order: a trade record with that outcome and 0,
    // its text, no copied trade and no statistics.
    env.set("follower/pairing_timeout_seconds", "30");
    desk("cancel");
    out = copy(low_record(3), leader_record("L-3", 3, leader_ms));
    EXPECT_TRUE(out.lock_released);
    EXPECT_TRUE(copies().empty());
    ASSERT_EQ(trades().size(), 3u);
    EXPECT_EQ(trades()[2].EXP_DATE, robot::kCancelled);
    EXPECT_EQ(trades()[2].RESULT, 0);
    EXPECT_EQ(out.texts, std::vector<std::string>{"Copy " + trades()[2].order_id + " of trader1: " +
                                                  std::string(robot::kCancelled)});
    EXPECT_FALSE(interaction_with_database::select_realtime("PRACTICE", kNick).has_value());
    EXPECT_TRUE(vendor.reports("/leader/leader_history.php").empty());
    EXPECT_EQ(vendor.reports("/follower/follower_active_trade.php").size(), 2u);  // reported, then withdrawn

    // No id-listener ever pairs the copy: it is still awaited and recorded,
    // with the leader's time unknown and nothing reported.
    env.set("follower/pairing_timeout_seconds", "1");
    desk(-10);
    out = copy(low_record(4));
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(copies()[0].signal_time, 0);  // never known
    EXPECT_EQ(copies()[0].signal_delay, 0);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_NE(out.texts[0].find("\nVerivevi profit: -10.0\nTrade Delay: 0s\n"), std::string::npos) << out.texts[0];
    EXPECT_EQ(copies()[0].profit, -10);
    EXPECT_EQ(vendor.reports("/follower/follower_active_trade.php").size(), 2u);
    EXPECT_TRUE(st.low_tmp_id.get().empty());

    // A record without its request key, and no follower client: refused before the order.
    Json keyless = low_record(5);
    keyless.erase("mac");
    out = copy(keyless);
    EXPECT_EQ(out.texts, std::vector<std::string>{robot::incomplete_record_text("the leader's id or request key")});
    st.I_want_money.set(nullptr);
    out = copy(low_record(6));
    EXPECT_EQ(out.texts, std::vector<std::string>{std::string(robot::kNoFollowerClient)});
    EXPECT_TRUE(out.lock_released);
    EXPECT_EQ(trades().size(), 5u);
    EXPECT_EQ(copies().size(), 1u);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(CopyOnIqOption, GetsItsPositionAndResultThoughItsOrdersEventsComeBeforeItsPlacement)
{
    // The broker's services send the placement answer and the order's
    // events apart, in no order they promise.
    iq_peer.call(Json{{"cmd", "desk"}, {"digital_frames", Json::array({"order_changed", "position_changed", "placed"})}});
    env.set("follower/pairing_timeout_seconds", "1");
    desk(8.5);
    const Outcome out = copy(low_record(12));
    EXPECT_TRUE(out.lock_released);

    const auto order = iq_peer.wait_event("desk_order", [](const Json& e) { return e.value("kind", "") == "digital"; });
    ASSERT_TRUE(order);
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, (*order)["position_id"]);
    EXPECT_EQ(stored[0].profit, 8.5);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_NE(out.texts[0].find("Verivevi profit: 8.5\n"), std::string::npos) << out.texts[0];
}

TEST_F(CopyOnIqOption, ClosesACopyWhoseLeaderClosedBeforeThePairing)
{
    auto& st = global_value::state();
    iq_peer.call(Json{{"cmd", "desk"}, {"close_pnl", -3.5}});
    desk("hold");
    // The leader's close came first: only the pairing names the copy it belongs to.
    robot::digital::Buy_Back close(Json{{"id", "L-9"}, {"Account_Mode", "PRACTICE"}});
    ASSERT_TRUE(run(close));
    const Outcome out = copy(low_record(9), leader_record("L-9", 9, platform::time_seconds() * 1000));

    const auto closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_TRUE((*closed)["success"].get<bool>());
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ((*closed)["position_ids"], Json::array({stored[0].id}));
    EXPECT_EQ(stored[0].profit, -3.5);
    ASSERT_EQ(out.texts.size(), 2u);
    EXPECT_EQ(out.texts[0], "Leader closed the trade L-9: the copy " + platform::py::str(stored[0].id) + " is closed");
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
}

// The leader's trade is closed while the copy is being placed, and the
// copy's own sale fails on the link that a new login has just closed: the
// pairing is put back for the leader's close, and the copy still goes on to
// its result wait and its record.
TEST_F(CopyOnIqOption, ACopyWhoseOwnSaleFailsKeepsItsPairingAndIsRecorded)
{
    auto& st = global_value::state();
    desk("hold");
    robot::set_before_leader_close_check_hook([&] {
        st.leader_closed.set(9001, 1.0);
        iq->close();
    });
    Buy_low thread(copy_record(instrument(1, "C", 300)));
    Texts texts;
    texts.watch(thread);
    // Looked at on the copy's thread as it says its sale failed.
    std::optional<bool> paired_when_unsold;
    QObject::connect(&thread, &Buy_low::send_return_text_to_TradingLists, [&](const QString& text) {
        if (!text.endsWith(QStringLiteral(" could not be closed")))
            return;
        const auto entries = st.ID_MAPPING.get();
        paired_when_unsold = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
            return e.key == 9001 && e.value == thread.follower_id;
        });
    });
    thread.hold_martingale_lock(robot::MartingaleTicket::take());
    const bool ended = run(thread);
    robot::set_before_leader_close_check_hook(nullptr);
    ASSERT_TRUE(ended);

    ASSERT_FALSE(thread.follower_id.is_null()) << "the copy was never placed";
    const std::string id = platform::py::str(thread.follower_id);
    EXPECT_EQ(paired_when_unsold, std::optional<bool>(true)) << "the pairing was not put back after the failed sale";
    EXPECT_EQ(texts.all(), (std::vector<std::string>{
                               "Leader closed the trade 9001: the copy " + id + " could not be closed",
                               "Copy " + id + " of " + kNick + ": " + std::string(robot::kNoResult)}));
    const auto stored = trades();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].order_id, id);
    EXPECT_EQ(stored[0].EXP_DATE, std::string(robot::kNoResult));
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    EXPECT_TRUE(st.copied_positions.get().empty());
    EXPECT_FALSE(st.martingale_lock.load()) << "the copy kept the martingale lock";
    EXPECT_EQ(boxes.count(), 0u);
}

// The follower's link drops and the broker holds the login that brings it
// back: the reconnect holds the send lock. A copy that comes once the close
// has begun is refused at once, without waiting for the link; one whose
// order waits for the link as the close begins does not go out once the
// link is back. Either way no order reaches the broker and the copy leaves
// one interrupted record.
TEST_F(CopyOnIqOption, ACopyOnceTheCloseHasBegunPlacesNothing)
{
    // Longer than the test: an order waits for the reconnect, not for its
    // own deadline.
    env.set("iqoption/send_lock_timeout_seconds", "120");
    // A copy that went out all the same ends soon.
    env.set("follower/pairing_timeout_seconds", "1");
    struct ResumeTrades {
        ~ResumeTrades() { robot::resume_trades(); }
    } resume;
    struct Case {
        const char* name;
        bool close_first;  // else the close begins while the order waits for the link
    };
    int request = 20;
    std::size_t refused = 0;
    for (const Case& c : {Case{"the close began before the copy came", true},
                          Case{"the close begins while its order waits for the link", false}}) {
        SCOPED_TRACE(c.name);
        robot::resume_trades();
        iq_peer.hold_next_login();
        ASSERT_GE(iq_peer.drop_clients(), 1);
        ASSERT_TRUE(iq_peer.wait_event("login_held", {}, 30s));

        Buy_low thread(low_record(++request));
        Texts texts;
        texts.watch(thread);
        if (c.close_first) {
            robot::stop_new_orders();
            thread.start();
            // A bound that only catches a copy waiting for the link.
            EXPECT_TRUE(thread.wait(30000)) << "the copy waited for the link";
        } else {
            thread.start();
            // Its order is on its way: the copy is past its checks.
            ASSERT_TRUE(QTest::qWaitFor([&] { return iq->api()->trade_replies.size() == 1; }, 30000));
            robot::stop_new_orders();
        }
        ASSERT_EQ(iq_peer.release_logins(), 1);
        ASSERT_TRUE(thread.wait(60000));
        ++refused;

        // The link is back; what the client wrote before its answer to this
        // heartbeat has reached the broker.
        ASSERT_EQ(iq_peer.push_heartbeat(1), 1);
        ASSERT_TRUE(iq_peer.wait_event("heartbeat_answer"));
        EXPECT_FALSE(iq_peer.wait_frame("digital-options.place-digital-option", {}, 0ms));
        EXPECT_EQ(texts.all(), std::vector<std::string>{std::string(robot::kInterrupted)});
        const auto stored = trades();
        ASSERT_EQ(stored.size(), refused);
        EXPECT_EQ(stored.back().EXP_DATE, robot::kInterrupted);
        EXPECT_EQ(stored.back().RESULT, 0);
        EXPECT_TRUE(copies().empty());
        facade_test::expect_no_trade_entries(*iq->api());
    }
    EXPECT_TRUE(iq_peer.list(Json{{"cmd", "desk_orders"}}, "orders").empty());
    EXPECT_TRUE(vendor.reports("/follower/follower_active_trade.php").empty());
}

}  // namespace
}  // namespace follower_test

namespace follower_test {
namespace {

TEST_F(CopyOnIqOption, StopsACopyWaitingForItsPairingAndStillRecordsIt)
{
    auto& st = global_value::state();
    env.set("follower/pairing_timeout_seconds", "3600");
    desk(8.5);
    robot::FollowerThreads::instance().start(std::make_unique<Buy_low>(low_record(11)));
    // It waits for its pairing once it registered its position.
    ASSERT_TRUE(st.low_tmp_id.wait(
        [](const auto& list) { return list.empty() ? std::nullopt : std::optional<bool>(true); }, 30s));
    // As at exit: every follower thread is told to stop and ends.
    ASSERT_TRUE(robot::FollowerThreads::instance().stop_all(60s));
    EXPECT_EQ(robot::FollowerThreads::instance().running(), 0u);
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].signal_time, 0);
    EXPECT_TRUE(st.low_tmp_id.get().empty());
}

}  // namespace
}  // namespace follower_test

namespace follower_test {
namespace {

TEST_F(CopyOnIqOption, ALiveCopyIsStoredFirstAndEndsWhileTheVendorsServerIsDown)
{
    // Paired at once by the leader's id: its open copy is reported too.
    copy_live_with_vendor_down(
        [&](int n) {
            desk(8.5);
            return copy_record(instrument(1, "C", 300), Json{{"id", 9100 + n}});
        },
        8.5);
}

}  // namespace
}  // namespace follower_test

namespace follower_test {
namespace {

TEST_F(CopyOnIqOption, ItsOpenReportGoesOutWhileItRunsAndTheHistoryOnlyOnceTheOpenReportIsAnswered)
{
    // The vendor's server answers the open copy's report 10 s after it came;
    // the copy's result comes meanwhile.
    const char* open_path = "/follower/follower_active_trade.php";
    ASSERT_GT(robot::report_timeout(), 10s);
    vendor.server.call(Json{{"cmd", "route"}, {"method", "POST"}, {"path", open_path}, {"body", "ok"},
                            {"delay_ms", 10000}, {"notify", true}, {"times", 1}});
    desk("hold");
    Buy_low thread(copy_record(instrument(1, "C", 300), Json{{"id", 9400}}));
    thread.start();
    // The broker closes the copy only once the vendor's server has its open
    // report: a report left for the copy's end never comes before it.
    const bool reported_while_open = vendor.server
                                         .wait_event("request", 60s,
                                                     [&](const Json& request) {
                                                         return request.value("path", "") == open_path;
                                                     })
                                         .has_value();
    iq_peer.call(Json{{"cmd", "desk_close"}, {"pnl", 8.5}});
    ASSERT_TRUE(thread.wait(120000));
    EXPECT_TRUE(reported_while_open) << "the open copy was reported only once its result had come";

    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(copies()[0].profit, 8.5);
    const auto open = vendor.requests(open_path);
    const auto history = vendor.requests("/leader/leader_history.php");
    ASSERT_EQ(open.size(), 2u);  // reported, then withdrawn
    ASSERT_EQ(history.size(), 1u);
    ASSERT_TRUE(open[0].contains("answered"));
    EXPECT_GT(history[0]["arrived"].get<int>(), open[0]["answered"].get<int>())
        << "the leader's history was sent before the open copy's report was answered";
    EXPECT_GT(open[1]["arrived"].get<int>(), history[0]["answered"].get<int>());
}

TEST_F(CopyOnIqOption, ItsReportsReachAVendorThatAnswersPastTheCommissionsBound)
{
    // Every answer of the vendor's server comes 12 s after its request: after
    // the commission query has given up (its bound), long before a report does.
    ASSERT_EQ(robot::copy_vendor_timeout(), 10s);
    ASSERT_GT(robot::report_timeout(), 12s);
    auto& st = global_value::state();
    st.Account_Mode.set("REAL");
    vendor.answer_after(12s);
    desk(8.5);
    const double leader_ms = platform::time_seconds() * 1000 - 1500;
    const Json record =
        copy_record(instrument(1, "C", 300), Json{{"id", 9200}, {"open_time_millisecond", leader_ms}});
    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    Buy_low thread(record);
    ASSERT_TRUE(run(thread, 10min));

    // The record, stored first, as any copy's; the commission's query ended
    // unanswered, so the copy and its statistics keep none.
    const auto stored = copies("REAL");
    ASSERT_EQ(stored.size(), 1u);
    const auto& c = stored[0];
    EXPECT_EQ(c.id, thread.follower_id);
    EXPECT_EQ(c.trader, kNick);
    EXPECT_DOUBLE_EQ(c.signal_time, leader_ms / 1000);
    EXPECT_EQ(c.profit, 8.5);
    EXPECT_EQ(c.commission, 0);
    EXPECT_EQ(log.lines_with("no commission for the copy " + platform::py::str(c.id)).size(), 1u);
    EXPECT_EQ(log.lines_with("its statistics keep the commission they had").size(), 1u);
    const auto statistics = interaction_with_database::select_realtime("REAL", kNick);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->all_trade, 1);
    EXPECT_EQ(statistics->commission, 0);

    // Every report was answered: the open copy reported and then withdrawn
    // (only a report that was taken is withdrawn), and the leader's history.
    EXPECT_TRUE(log.lines_with("was not reported").empty());
    EXPECT_TRUE(log.lines_with("was not withdrawn").empty());
    EXPECT_TRUE(log.lines_with("was not taken").empty());
    const auto active = vendor.reports("/follower/follower_active_trade.php");
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0]["ACTION"], "INSERT");
    EXPECT_EQ(active[0]["follower_id"], c.id);
    EXPECT_EQ(active[1]["ACTION"], "DELETE");
    EXPECT_EQ(active[1]["follower_id"], c.id);
    const auto history = vendor.reports("/leader/leader_history.php");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["follower_id"], c.id);
    EXPECT_EQ(history[0]["signal_id"], 9200);
    EXPECT_EQ(history[0]["_profit"], 8.5);
    EXPECT_TRUE(copies("PRACTICE").empty());
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
}  // namespace follower_test
