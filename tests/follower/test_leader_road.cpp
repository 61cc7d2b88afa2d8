// The copy road from end to end: a leader's digital position opened on the
// scripted IQ Option broker becomes a copied order on the follower's Olymp
// Trade account, the leader's close of it closes the copy there, and the
// copy ends as a stored copied-trade record, counted in the leader's
// statistics, shown as a trade text and reported to the vendor's server.
#include "follower/follower_fixture.h"
#include "robot/leader_feed.h"

#include <condition_variable>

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

class LeaderRoad : public FollowerTest {};

TEST_F(LeaderRoad, ALeadersPositionIsCopiedOntoTheFollowersBrokerAndClosedWithIt)
{
    Vendor vendor;
    ASSERT_TRUE(vendor.start(env));
    // The leader's account on the IQ Option broker, the follower's on Olymp Trade.
    ASSERT_TRUE(iq_peer.start()) << iq_peer.error();
    iq_peer.apply_settings(env);
    const auto leader = connect_iq(kLeader);
    log_in("Olymp Trade", start_olymp());
    set_winrate(Json{{"EURUSD_OTC", 85}});
    olymp_peer.call(Json{{"cmd", "desk"}, {"sell_pnl", 4.25}});
    olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({"hold"})}});

    global_value::state().email_nickname_pair.set({});
    Sink texts;
    robot::LeaderPositionFeed feed({kLeader, "leader-one"}, texts.sink());
    feed.follow(leader);
    ASSERT_TRUE(iq_peer.wait_frame("portfolio.position-changed"));

    // The leader opens a digital call on EURUSD-OTC; the message comes twice.
    const std::string instrument_id = instrument(76, "C", 300);
    const double opened_ms = platform::time_seconds() * 1000 - 1500;
    const Json opened = position_message(1880001, "open", instrument_id, opened_ms);
    ASSERT_EQ(iq_peer.push(opened), 1);
    ASSERT_EQ(iq_peer.push(opened), 1);

    const auto order = olymp_peer.wait_event("desk_order");
    ASSERT_TRUE(order);
    EXPECT_EQ((*order)["pair"], "EURUSD_OTC");
    EXPECT_EQ((*order)["dir"], "up");
    EXPECT_EQ((*order)["amount"], 10.0);
    EXPECT_EQ((*order)["group"], "demo");
    EXPECT_GE((*order)["duration"].get<int>(), 60);

    // The copy is paired with the leader's position as soon as it is placed.
    auto& st = global_value::state();
    EXPECT_TRUE(st.ID_MAPPING.wait(
        [&](const auto& entries) -> std::optional<bool> {
            for (const auto& e : entries)
                if (e.key == 1880001 && e.value == (*order)["deal_id"])
                    return true;
            return std::nullopt;
        },
        30s));

    // The leader closes: the copy is sold on Olymp Trade and ends with that deal.
    ASSERT_EQ(iq_peer.push(position_message(1880001, "closed", instrument_id, opened_ms)), 1);
    const auto sold = olymp_peer.wait_event("desk_sell");
    ASSERT_TRUE(sold);
    EXPECT_EQ((*sold)["deal_id"], (*order)["deal_id"]);

    const auto shown = texts.wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].substr(0, 55), "--------------\nLeader Nick Name: leader-one\nLeader Amou");
    EXPECT_NE(shown[0].find("Verivevi profit: 4.25\n"), std::string::npos);

    // The copy thread and the close thread end.
    ASSERT_TRUE(robot::FollowerThreads::instance().wait_all(60s));
    EXPECT_EQ(robot::FollowerThreads::instance().running(), 0u);

    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    const auto& c = stored[0];
    EXPECT_EQ(c.id, (*order)["deal_id"]);
    EXPECT_EQ(c.trader, "leader-one");
    EXPECT_EQ(c.trade_asset, "EURUSD_OTC");
    EXPECT_EQ(c.action, "up");
    EXPECT_EQ(c.amount, Json(25));
    EXPECT_EQ(c.signal_amount, Json(10.0));
    EXPECT_DOUBLE_EQ(c.signal_time, opened_ms / 1000);
    EXPECT_EQ(c.profit, 4.25);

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
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    EXPECT_TRUE(st.copied_positions.get().empty());
    feed.stop();
    leader->close();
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
