// The copy thread on the follower's Olymp Trade account, against the
// scripted Olymp Trade broker: every road of a copy (copied, refused by the
// payout table or the record, refused by the broker, no answer, the leader's
// trade closed or expired before the copy, no result), each checked by the
// stored record, the emitted text, the order the broker saw and the lock.
#include "follower/follower_fixture.h"
#include "robot/copy_trade.h"
#include "robot/trade_tool.h"

#include <QTest>

#include <functional>

namespace follower_test {
namespace {

using robot::digital::Buy_low;

class CopyOnOlymptrade : public FollowerTest {
protected:
    void SetUp() override
    {
        FollowerTest::SetUp();
        log_in("Olymp Trade", start_olymp());
        set_winrate(Json{{"EURUSD_OTC", 82}, {"EURUSD", 79}, {"GBPUSD", 90.0}});
    }

    // Runs one copy holding a martingale lock; its texts.
    std::vector<std::string> copy(const Json& record)
    {
        Buy_low thread(record);
        Texts texts;
        texts.watch(thread);
        thread.hold_martingale_lock(robot::MartingaleTicket::take());
        EXPECT_TRUE(run(thread));
        EXPECT_FALSE(global_value::state().martingale_lock.load()) << "the copy kept the martingale lock";
        return texts.all();
    }
    std::vector<Json> orders()
    {
        const auto reply = olymp_peer.call(Json{{"cmd", "desk_orders"}});
        return reply ? (*reply)["orders"].get<std::vector<Json>>() : std::vector<Json>{};
    }
};

struct Road {
    std::string name;
    Json record;                                    // what differs from the standard record
    std::string instrument;                         // the leader's instrument
    Json outcome = 8.5;                             // the desk's answer to an order
    std::function<void()> before = [] {};           // scripting of this road
    std::optional<std::string> refusal = {};        // nothing: the copy is placed and closed
    std::string dir = "up";
    std::string asset = "EURUSD_OTC";
};

TEST_F(CopyOnOlymptrade, FollowsEveryRoadOfACopy)
{
    auto& st = global_value::state();
    const std::string call76 = instrument(76, "C", 300);
    const std::vector<Road> roads = {
        {"a call is copied", {}, call76},
        {"a put is copied as down", {}, instrument(76, "P", 300), -10, [] {}, std::nullopt, "down"},
        {"a payout equal to the minimum is traded", {}, instrument(5, "C", 300), 8.5,
         [&] { st.setting_winrate.set(90); }, std::nullopt, "up", "GBPUSD"},
        {"an asset the broker does not list", {}, instrument(6, "C", 300), 8.5, [] {},
         "Error iqoption asset name:USDJPYnot in Olymptrade"},
        {"a payout below the minimum", {}, instrument(1, "C", 300), 8.5, [] {},
         "Olymptrade EURUSD Winrate is 79% Not Trade"},
        {"a whole-valued payout below the minimum", {}, instrument(5, "C", 300), 8.5,
         [&] { st.setting_winrate.set(91); }, "Olymptrade GBPUSD Winrate is 90.0% Not Trade"},
        {"no minimum payout set", {}, call76, 8.5, [&] { st.setting_winrate.set(std::nullopt); },
         std::string(robot::kNoMinimumPayout)},
        {"the broker refuses the order", {}, call76, "refuse", [] {}, std::string(robot::kOverMaximum)},
        {"the broker does not answer", {}, call76, "silent", [&] { env.set("trade/answer_timeout_seconds", "1"); },
         std::string(robot::kNoAnswer)},
        {"the leader closed the trade first", {}, call76, 8.5, [&] { st.leader_closed.set(9001, 1.0); },
         std::string(robot::kLeaderClosedFirst)},
        {"the leader's trade has expired", {}, instrument(76, "C", -120), 8.5, [] {},
         std::string(robot::kCopyExpired)},
        {"a direction that is neither call nor put", {}, instrument(76, "X", 300), 8.5, [] {},
         std::string(robot::kUnmappedDirection)},
        {"a record without the leader's e-mail", {{"email", nullptr}}, call76, 8.5, [] {},
         robot::incomplete_record_text("email")},
        {"a leader without a nick name", {{"email", "nobody@example.test"}}, call76, 8.5, [] {},
         std::string(robot::kNoNickName)},
        {"an id without the leader's open time", {{"open_time_millisecond", "soon"}}, call76, 8.5, [] {},
         robot::incomplete_record_text("open_time_millisecond")},
        {"an asset id the IQ Option table does not know", {}, instrument(999999, "C", 300), 8.5, [] {},
         robot::unknown_asset_text(999999)},
    };

    int leader_id = 9000;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        st.setting_winrate.set(80);
        env.set("trade/answer_timeout_seconds", "10");
        st.leader_closed.clear();
        road.before();
        // Only an order takes an outcome off the desk's queue.
        const bool broker_sees_it = !road.refusal || road.outcome == "refuse" || road.outcome == "silent";
        if (broker_sees_it)
            olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({road.outcome})}});
        const std::size_t orders_before = orders().size();
        const std::size_t copies_before = copies().size();
        const std::size_t trades_before = trades().size();

        Json record = copy_record(road.instrument, Json{{"id", ++leader_id}});
        if (road.name == "the leader closed the trade first")
            record["id"] = 9001;
        for (const auto& [k, v] : road.record.items())
            record[k] = v;
        const double leader_ms = record["open_time_millisecond"].is_number()
                                     ? record["open_time_millisecond"].get<double>()
                                     : 0;
        const std::vector<std::string> texts = copy(record);

        if (road.refusal) {
            EXPECT_EQ(texts, std::vector<std::string>{*road.refusal});
            const auto stored = trades();
            ASSERT_EQ(stored.size(), trades_before + 1);
            EXPECT_EQ(stored.back().EXP_DATE, *road.refusal);
            EXPECT_EQ(stored.back().RESULT, 0);
            EXPECT_EQ(rows().back().expiry, *road.refusal);
            EXPECT_EQ(copies().size(), copies_before);
            EXPECT_EQ(orders().size(), orders_before + (broker_sees_it ? 1 : 0));
            continue;
        }
        const auto placed = orders();
        ASSERT_EQ(placed.size(), orders_before + 1);
        const Json& order = placed.back();
        EXPECT_EQ(order["pair"], road.asset);
        EXPECT_EQ(order["dir"], road.dir);
        EXPECT_EQ(order["amount"], 10.0);
        EXPECT_EQ(order["group"], "demo");
        EXPECT_GE(order["duration"].get<int>(), 60);
        EXPECT_EQ(order["duration"].get<int>() % 60, 0);

        const auto stored = copies();
        ASSERT_EQ(stored.size(), copies_before + 1);
        const auto& c = stored.back();
        const double profit = road.outcome.get<double>();
        EXPECT_EQ(c.id, order["deal_id"]);
        EXPECT_EQ(c.trader, kNick);
        EXPECT_EQ(c.trade_type, "Digital Option");
        EXPECT_EQ(c.trade_asset, road.asset);
        EXPECT_EQ(c.action, road.dir);
        EXPECT_EQ(c.amount, Json(25));             // the leader's stake
        EXPECT_EQ(c.signal_amount, Json(10.0));    // the follower's
        EXPECT_DOUBLE_EQ(c.signal_time, leader_ms / 1000);
        EXPECT_NEAR(c.signal_delay, c.trade_time - c.signal_time, 1e-6);
        EXPECT_EQ(c.profit, profit);
        EXPECT_EQ(trades().size(), trades_before);  // a copy is no refused trade

        ASSERT_EQ(texts.size(), 1u);
        const std::string expected_start = "--------------\nLeader Nick Name: trader1\nLeader Amount: 25\nDirection: " +
                                           record["instrument_id"].get<std::string>() +
                                           "\nVerivevi Amount: 10.0\nVerivevi profit: " + platform::py::repr(profit) +
                                           "\nTrade Delay: ";
        EXPECT_EQ(texts[0].substr(0, expected_start.size()), expected_start);
        EXPECT_EQ(texts[0].substr(texts[0].size() - 16), "s\n--------------");

        // The pairing is gone with the result: nothing is left to close.
        EXPECT_FALSE(st.ID_MAPPING.contains(record["id"]));
        EXPECT_TRUE(st.copied_positions.get().empty());
    }
    // Every copy with a result counts in the leader's statistics.
    const auto statistics = interaction_with_database::select_realtime("PRACTICE", kNick);
    ASSERT_TRUE(statistics.has_value());
    EXPECT_EQ(statistics->all_trade, 3);
    EXPECT_EQ(statistics->win, 2);
    EXPECT_DOUBLE_EQ(statistics->profit, 7.0);
    EXPECT_EQ(boxes.count(), 0u);
}

// The deal stays open and the link goes: the wait for the result ends. When
// the program's close took the link (the trades interrupted first), the
// record says so rather than that the result came late.
TEST_F(CopyOnOlymptrade, RecordsACopyWhoseResultNeverCameAsNoResultOrInterrupted)
{
    struct Case {
        const char* name;
        bool program_closes;
        std::string_view text;
    };
    for (const Case& c : {Case{"the link goes", false, robot::kNoResult},
                          Case{"the program closes", true, robot::kInterrupted}}) {
        SCOPED_TRACE(c.name);
        auto& st = global_value::state();
        if (c.program_closes)
            log_in("Olymp Trade", connect_olymp());  // the link of the case before is gone
        olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({"hold"})}});
        Buy_low thread(copy_record(instrument(76, "C", 300)));
        Texts texts;
        texts.watch(thread);
        thread.start();
        // Placed and paired with its leader's trade 9001.
        ASSERT_TRUE(st.ID_MAPPING.wait(
            [](const auto& list) { return list.empty() ? std::nullopt : std::optional<bool>(true); }, 30s));
        if (c.program_closes)
            robot::interrupt_trades();
        olymp->close();
        ASSERT_TRUE(thread.wait(60000));
        robot::resume_trades();

        // A trade record of the account with that outcome, no copied trade.
        EXPECT_TRUE(copies().empty());
        const auto stored = trades();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().EXP_DATE, c.text);
        EXPECT_EQ(stored.back().RESULT, 0);
        EXPECT_EQ(stored.back().PAIR, "EURUSD_OTC");
        EXPECT_EQ(rows().back().expiry, c.text);
        EXPECT_EQ(texts.all(), std::vector<std::string>{"Copy " + stored.back().order_id + " of trader1: " +
                                                        std::string(c.text)});
        EXPECT_FALSE(interaction_with_database::select_realtime("PRACTICE", kNick).has_value());
        EXPECT_TRUE(st.ID_MAPPING.get().empty());
    }
}

// Orders that surely never left: a duration past what the client carries,
// and a link that is gone. Each is one "not sent" record, no order at the
// broker, the lock released.
TEST_F(CopyOnOlymptrade, ACopyThatCannotLeaveIsRecordedAsNotSent)
{
    const std::size_t orders_before = orders().size();
    const long long a_century = 100LL * 366 * 24 * 3600;
    EXPECT_EQ(copy(copy_record(instrument(76, "C", a_century))), std::vector<std::string>{std::string(robot::kNotSent)});
    olymp->close();
    EXPECT_EQ(copy(copy_record(instrument(76, "C", 300))), std::vector<std::string>{std::string(robot::kNotSent)});

    const auto stored = trades();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& trade : stored) {
        EXPECT_EQ(trade.EXP_DATE, robot::kNotSent);
        EXPECT_EQ(trade.RESULT, 0);
    }
    EXPECT_EQ(rows().back().expiry, robot::kNotSent);
    EXPECT_TRUE(copies().empty());
    EXPECT_EQ(orders().size(), orders_before);
}

// The program has begun to close while the copy ran its checks, or while
// its order waited for the link's send lock: its order does not go out, and
// it is recorded as interrupted.
TEST_F(CopyOnOlymptrade, ACopyWhoseOrderWouldGoOutOnceTheCloseHasBegunIsNotPlaced)
{
    env.set("olymptrade/send_lock_timeout_seconds", "120");
    struct ResumeTrades {
        ~ResumeTrades() { robot::resume_trades(); }
    } resume;
    const std::size_t orders_before = orders().size();
    std::size_t refused = 0;
    for (const bool at_the_lock : {false, true}) {
        SCOPED_TRACE(at_the_lock ? "the close begins while the order waits for the send lock"
                                 : "the close began before the order");
        robot::resume_trades();
        std::vector<std::string> texts;
        if (at_the_lock) {
            const auto link = olymp->api();
            std::unique_lock held(link->state()->ssl_Mutex);
            Buy_low thread(copy_record(instrument(76, "C", 300)));
            Texts seen;
            seen.watch(thread);
            thread.start();
            // Its order is on its way: the copy is past its checks.
            ASSERT_TRUE(QTest::qWaitFor([&] { return link->requests.size() == 1; }, 30000));
            robot::stop_new_orders();
            held.unlock();
            ASSERT_TRUE(thread.wait(60000));
            texts = seen.all();
        } else {
            robot::stop_new_orders();
            texts = copy(copy_record(instrument(76, "C", 300)));
        }
        ++refused;
        EXPECT_EQ(texts, std::vector<std::string>{std::string(robot::kInterrupted)});
        const auto stored = trades();
        ASSERT_EQ(stored.size(), refused);
        EXPECT_EQ(stored.back().EXP_DATE, robot::kInterrupted);
        EXPECT_EQ(stored.back().RESULT, 0);
        EXPECT_TRUE(copies().empty());
        EXPECT_EQ(orders().size(), orders_before);
    }
}

TEST_F(CopyOnOlymptrade, PairsALowModeCopyWithItsLeaderThroughTheIdListener)
{
    auto& st = global_value::state();
    Json record = copy_record(instrument(76, "C", 300));
    record.erase("id");
    record.erase("open_time_millisecond");
    record["mac"] = "aa:bb";
    record["port"] = 7000;
    record["request_id"] = 12;
    const double leader_ms = platform::time_seconds() * 1000 - 2000;
    robot::Get_Signal_ID_low listener(
        Json{{"id", "L-77"}, {"mac", "aa:bb"}, {"port", "7000"}, {"request_id", 12}, {"create_at", leader_ms}});
    listener.start();

    Buy_low thread(record);
    ASSERT_TRUE(run(thread));
    ASSERT_TRUE(listener.wait(30000));
    EXPECT_EQ(thread.signal_id, Json("L-77"));
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_DOUBLE_EQ(stored[0].signal_time, leader_ms / 1000);
    EXPECT_EQ(stored[0].profit, 8.5);
    EXPECT_TRUE(st.low_tmp_id.get().empty());
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
}

}  // namespace
}  // namespace follower_test

namespace follower_test {
namespace {

TEST_F(CopyOnOlymptrade, ALiveCopyIsStoredFirstAndEndsWhileTheVendorsServerIsDown)
{
    copy_live_with_vendor_down(
        [&](int n) {
            olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({8.5})}});
            return copy_record(instrument(76, "C", 300), Json{{"id", 9100 + n}});
        },
        8.5);
}

}  // namespace
}  // namespace follower_test
