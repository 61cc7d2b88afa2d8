// The copy road from end to end: a leader's digital position opened on the
// scripted IQ Option broker becomes a copied order on the follower's Olymp
// Trade account (the leader's close of it closes the copy there) or on the
// follower's IQ Option account, and the copy ends as a stored copied-trade
// record, counted in the leader's statistics, shown as a trade text and
// reported to the vendor's server.
#include "follower/follower_fixture.h"
#include "robot/copy_trade.h"
#include "robot/leader_feed.h"

#include <condition_variable>
#include <future>
#include <thread>

namespace follower_test {
namespace {

// Texts handed to the feed's sink, with a wait for the n-th.
class Sink {
public:
    robot::LeaderPositionFeed::TextSink sink()
    {
        return [this](const QString& text) {
            {
                std::lock_guard lock(mutex_);
                texts_.push_back(text.toStdString());
            }
            cv_.notify_all();
        };
    }
    std::vector<std::string> wait(std::size_t n, std::chrono::milliseconds timeout = 60s)
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return texts_.size() >= n; });
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

Json position_message(long long id, const std::string& status, const std::string& instrument_id, double opened_ms)
{
    return Json{{"name", "position-changed"},
                {"microserviceName", "portfolio"},
                {"msg",
                 {{"source", "digital-options"},
                  {"status", status},
                  {"external_id", id},
                  {"raw_event",
                   {{"order_ids", Json::array({id - 1000000})},
                    {"position_id", id},
                    {"instrument_id", instrument_id},
                    {"buy_amount", 25},
                    {"create_at", opened_ms}}}}}};
}

class LeaderRoad : public FollowerTest {
protected:
    void SetUp() override
    {
        FollowerTest::SetUp();
        ASSERT_TRUE(vendor.start(env));
    }
    void TearDown() override
    {
        robot::set_before_leader_close_check_hook(nullptr);
        if (feed)
            feed->stop();
        if (leader)
            leader->close();
        FollowerTest::TearDown();
    }
    // Follows the leader's account, nick name "leader-one", on the IQ Option
    // broker (started already): its position changes come to the feed.
    void follow_leader()
    {
        leader = connect_iq(kLeader);
        global_value::state().email_nickname_pair.set({});
        feed = std::make_unique<robot::LeaderPositionFeed>(robot::LeaderPositionFeed::Leader{kLeader, "leader-one"},
                                                           texts.sink());
        feed->follow(leader);
        ASSERT_TRUE(iq_peer.wait_frame("portfolio.position-changed"));
    }

    // The copied-trade record of the leader's position opened at opened_ms:
    // the leader's stake 25, the follower's 10.0.
    static void expect_copy(const interaction_with_database::CopiedTrade& c, const Json& id, const std::string& asset,
                            const std::string& action, double opened_ms, double profit)
    {
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(c.trader, "leader-one");
        EXPECT_EQ(c.trade_asset, asset);
        EXPECT_EQ(c.action, action);
        EXPECT_EQ(c.amount, Json(25));
        EXPECT_EQ(c.signal_amount, Json(10.0));
        EXPECT_DOUBLE_EQ(c.signal_time, opened_ms / 1000);
        EXPECT_NEAR(c.signal_delay, c.trade_time - c.signal_time, 1e-6);
        EXPECT_EQ(c.profit, profit);
    }

    // The leader's position and its copy on the follower's Olymp Trade account.
    struct OpenCopy {
        std::string instrument_id;
        double opened_ms = 0;
        Json order;  // the copy's order as the broker took it
    };

    // The leader's account on the IQ Option broker, the follower's on Olymp
    // Trade; the leader opens a digital call on EURUSD-OTC (the message comes
    // twice), and the copy is placed, held open, and paired with it.
    void copy_the_leaders_call_onto_olymp(OpenCopy& copy)
    {
        ASSERT_TRUE(iq_peer.start()) << iq_peer.error();
        iq_peer.apply_settings(env);
        log_in("Olymp Trade", start_olymp());
        set_winrate(Json{{"EURUSD_OTC", 85}});
        olymp_peer.call(Json{{"cmd", "desk"}, {"sell_pnl", 4.25}});
        olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({"hold"})}});
        ASSERT_NO_FATAL_FAILURE(follow_leader());

        copy.instrument_id = instrument(76, "C", 300);
        copy.opened_ms = platform::time_seconds() * 1000 - 1500;
        const Json opened = position_message(1880001, "open", copy.instrument_id, copy.opened_ms);
        ASSERT_EQ(iq_peer.push(opened), 1);
        ASSERT_EQ(iq_peer.push(opened), 1);

        const auto order = olymp_peer.wait_event("desk_order");
        ASSERT_TRUE(order);
        copy.order = *order;
        EXPECT_EQ(copy.order["pair"], "EURUSD_OTC");
        EXPECT_EQ(copy.order["dir"], "up");
        EXPECT_EQ(copy.order["amount"], 10.0);
        EXPECT_EQ(copy.order["group"], "demo");
        EXPECT_GE(copy.order["duration"].get<int>(), 60);

        // The copy is paired with the leader's position as soon as it is placed.
        ASSERT_TRUE(global_value::state().ID_MAPPING.wait(
            [&](const auto& entries) -> std::optional<bool> {
                for (const auto& e : entries)
                    if (e.key == 1880001 && e.value == copy.order["deal_id"])
                        return true;
                return std::nullopt;
            },
            30s));
    }

    void close_the_leaders_position(const OpenCopy& copy)
    {
        ASSERT_EQ(iq_peer.push(position_message(1880001, "closed", copy.instrument_id, copy.opened_ms)), 1);
    }

    // The sales of the deal that the follower's client sent so far: a sale of
    // a deal no one holds goes out after them on the same link and ends the
    // count.
    int sales_of(const Json& deal_id)
    {
        const Json marker = 1;
        EXPECT_TRUE(olymp->sell_option(marker, "PRACTICE"));
        int sales = 0;
        while (const auto frame = olymp_peer.wait_frame(27)) {
            const Json events = platform::parse_json((*frame)["text"].get<std::string>()).value_or(Json::array());
            const Json sold = events.at(0).at("d").at(0).at("id");
            if (sold == marker)
                return sales;
            if (sold == deal_id)
                ++sales;
        }
        ADD_FAILURE() << "the marker sale never came";
        return sales;
    }

    // The leader's close sold the copy on Olymp Trade, once, and the copy
    // ended with that deal: stored, reported, counted. The leader's close is
    // handled before or after the copy thread's own check for it; where the
    // copy thread sells the copy itself, it says so before its report.
    void expect_sold_once_and_recorded(const OpenCopy& copy)
    {
        const Json& deal = copy.order["deal_id"];
        const auto sold = olymp_peer.wait_event("desk_sell");
        ASSERT_TRUE(sold);
        EXPECT_EQ((*sold)["deal_id"], deal);

        const auto is_report = [](const std::string& text) {
            return text.substr(0, 55) == "--------------\nLeader Nick Name: leader-one\nLeader Amou";
        };
        std::vector<std::string> shown = texts.wait(1);
        if (!shown.empty() && !is_report(shown.back()))
            shown = texts.wait(2);
        ASSERT_FALSE(shown.empty());
        ASSERT_LE(shown.size(), 2u);
        EXPECT_TRUE(is_report(shown.back())) << shown.back();
        EXPECT_NE(shown.back().find("Verivevi profit: 4.25\n"), std::string::npos);
        if (shown.size() == 2) {
            EXPECT_EQ(shown[0], "Leader closed the trade 1880001: the copy " + platform::py::str(deal) + " is closed");
        }

        // The copy thread and the close thread end.
        ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
        EXPECT_EQ(robot::FollowerThreads::instance().running(), 0u);
        EXPECT_EQ(sales_of(deal), 1);

        const auto stored = copies();
        ASSERT_EQ(stored.size(), 1u);
        const auto& c = stored[0];
        expect_copy(c, deal, "EURUSD_OTC", "up", copy.opened_ms, 4.25);

        const auto history = vendor.reports("/leader/leader_history.php");
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0]["EMAIL"], kLeader);
        EXPECT_EQ(history[0]["signal_id"], 1880001);
        EXPECT_EQ(history[0]["follower_id"], c.id);
        EXPECT_EQ(history[0]["_profit"], 4.25);
        const auto statistics = interaction_with_database::select_realtime("PRACTICE", "leader-one");
        ASSERT_TRUE(statistics);
        EXPECT_EQ(statistics->win, 1);

        // One copy for the repeated message; nothing left to close.
        EXPECT_EQ(olymp_peer.call(Json{{"cmd", "desk_orders"}})->at("orders").size(), 1u);
        auto& st = global_value::state();
        EXPECT_TRUE(st.ID_MAPPING.get().empty());
        EXPECT_TRUE(st.copied_positions.get().empty());
        EXPECT_EQ(boxes.count(), 0u);
    }

    Vendor vendor;
    Sink texts;
    std::shared_ptr<diroderorir::VO_Vavive> leader;
    std::unique_ptr<robot::LeaderPositionFeed> feed;
};

TEST_F(LeaderRoad, ALeadersPositionIsCopiedOntoTheFollowersBrokerAndClosedWithIt)
{
    OpenCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy_the_leaders_call_onto_olymp(copy));
    ASSERT_NO_FATAL_FAILURE(close_the_leaders_position(copy));
    expect_sold_once_and_recorded(copy);
}

// The leader's close is handled (its close thread has taken the pairing)
// before the copy's own check for it: the copy is sold once, by the close
// thread, and the copy's report is its only text.
TEST_F(LeaderRoad, ACopyWhoseLeadersCloseIsHandledBeforeItsOwnCheckIsSoldOnce)
{
    auto at_the_check = std::make_shared<std::promise<void>>();
    std::future<void> held = at_the_check->get_future();
    std::promise<void> check_goes;
    robot::set_before_leader_close_check_hook([at_the_check, goes = check_goes.get_future().share()] {
        at_the_check->set_value();
        goes.wait_for(60s);
    });
    OpenCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy_the_leaders_call_onto_olymp(copy));
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready);

    ASSERT_NO_FATAL_FAILURE(close_the_leaders_position(copy));
    const std::optional<bool> handled = global_value::state().ID_MAPPING.wait(
        [](const auto& entries) -> std::optional<bool> {
            for (const auto& e : entries)
                if (e.key == 1880001)
                    return std::nullopt;
            return true;
        },
        30s);
    check_goes.set_value();
    ASSERT_TRUE(handled.has_value()) << "the leader's close thread never took the copy";
    ASSERT_NO_FATAL_FAILURE(expect_sold_once_and_recorded(copy));
    EXPECT_EQ(texts.wait(1).size(), 1u) << "the copy's thread sold it too";
}

// Once the program has begun to close, a position the leader opens is not
// copied, and the log says so; the positions that follow a new start are.
TEST_F(LeaderRoad, APositionTheLeaderOpensOnceTheCloseHasBegunIsNotCopied)
{
    ASSERT_TRUE(iq_peer.start()) << iq_peer.error();
    iq_peer.apply_settings(env);
    log_in("Olymp Trade", start_olymp());
    set_winrate(Json{{"EURUSD_OTC", 85}});
    olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({4.0})}});
    ASSERT_NO_FATAL_FAILURE(follow_leader());
    const std::string instrument_id = instrument(76, "C", 300);
    const double opened_ms = platform::time_seconds() * 1000 - 1500;

    test_support::LogCapture log;
    robot::stop_new_orders();
    ASSERT_EQ(iq_peer.push(position_message(1880005, "open", instrument_id, opened_ms)), 1);
    const auto refused = [&] { return log.lines_with("the leader's position 1880005 is not copied"); };
    for (int i = 0; i < 6000 && refused().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    robot::resume_trades();
    EXPECT_EQ(refused().size(), 1u);

    // The next position is copied: the one before it placed nothing.
    ASSERT_EQ(iq_peer.push(position_message(1880006, "open", instrument_id, opened_ms)), 1);
    ASSERT_TRUE(olymp_peer.wait_event("desk_order"));
    ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
    EXPECT_EQ(olymp_peer.call(Json{{"cmd", "desk_orders"}})->at("orders").size(), 1u);
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(vendor.reports("/leader/leader_history.php").at(0)["signal_id"], 1880006);
}

TEST_F(LeaderRoad, ALeadersPositionBecomesACopyOnTheFollowersIqOptionAccount)
{
    // Both accounts on the IQ Option broker: the follower's logged in, the leader's followed.
    log_in("IQ Option", start_iq());
    iq_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({8.5})}});
    ASSERT_NO_FATAL_FAILURE(follow_leader());

    const std::string instrument_id = instrument(1, "P", 300);
    const double opened_ms = platform::time_seconds() * 1000 - 1500;
    ASSERT_GE(iq_peer.push(position_message(1880003, "open", instrument_id, opened_ms)), 1);

    // The follower buys the leader's own instrument.
    const auto order = iq_peer.wait_event("desk_order", [](const Json& e) { return e.value("kind", "") == "digital"; });
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["instrument_id"], instrument_id);
    EXPECT_EQ((*order)["amount"], "10.0");
    const auto shown = texts.wait(1);
    ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Leader Nick Name: leader-one\nLeader Amount: 25\n"), std::string::npos) << shown[0];

    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    const auto& c = stored[0];
    expect_copy(c, (*order)["position_id"], "EURUSD", instrument_id, opened_ms, 8.5);
    EXPECT_TRUE(trades().empty());  // nothing refused

    // Reported open while it ran, withdrawn at its end, and in the leader's history.
    const auto active = vendor.reports("/follower/follower_active_trade.php");
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0]["ACTION"], "INSERT");
    EXPECT_EQ(active[0]["signal_id"], 1880003);
    EXPECT_EQ(active[0]["follower_id"], c.id);
    EXPECT_EQ(active[1]["ACTION"], "DELETE");
    const auto history = vendor.reports("/leader/leader_history.php");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["EMAIL"], kLeader);
    EXPECT_EQ(history[0]["signal_id"], 1880003);
    EXPECT_EQ(history[0]["follower_id"], c.id);
    const auto statistics = interaction_with_database::select_realtime("PRACTICE", "leader-one");
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->all_trade, 1);

    auto& st = global_value::state();
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    EXPECT_TRUE(st.copied_positions.get().empty());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST(LeaderFeedRecords, TurnsTheLeadersPositionMessagesIntoCopyAndCloseRecords)
{
    const robot::LeaderPositionFeed::Leader leader{kLeader, kNick};
    const Json opened = position_message(1880002, "open", "do76A20240105D134000T1MCSPT", 1704461000000.0);
    EXPECT_EQ(robot::LeaderPositionFeed::copy_record(opened, leader),
              (Json{{"position_id", 1880002},
                    {"create_at", 1704461000000.0},
                    {"instrument_id", "do76A20240105D134000T1MCSPT"},
                    {"amount", 25},
                    {"email", kLeader},
                    {"nick_name", kNick}}));
    EXPECT_EQ(robot::LeaderPositionFeed::close_record(opened, "REAL"), std::nullopt);
    const Json closed = position_message(1880002, "closed", "do76A20240105D134000T1MCSPT", 0);
    EXPECT_EQ(robot::LeaderPositionFeed::close_record(closed, "REAL"),
              (Json{{"id", 1880002}, {"position_id", 1880002}, {"Account_Mode", "REAL"}}));
    EXPECT_EQ(robot::LeaderPositionFeed::copy_record(closed, leader), std::nullopt);

    Json binary = opened;
    binary["msg"]["source"] = "binary-options";
    EXPECT_EQ(robot::LeaderPositionFeed::copy_record(binary, leader), std::nullopt);
    EXPECT_EQ(robot::LeaderPositionFeed::copy_record(Json{{"name", "timeSync"}, {"msg", 1}}, leader), std::nullopt);
}

}  // namespace
}  // namespace follower_test
