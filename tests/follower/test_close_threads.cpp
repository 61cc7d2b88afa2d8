// The close threads against the scripted brokers: the leader's ids turned
// into the follower's positions, each closed on the broker and the account
// it was opened on, the pairings of copies the broker did not close kept
// (taken out for the close, put back when it fails), and the leader's close
// remembered for a copy still to come. The
// close threads touch no martingale lock.
#include "follower/follower_fixture.h"
#include "robot/copy_trade.h"

namespace follower_test {
namespace {

using robot::digital::Buy_Back;
using robot::digital::Buy_Back_low;
using robot::digital::Buy_Back_low_batch;

class CloseThreads : public FollowerTest {
protected:
    // Runs a close thread; the martingale lock stays as it was.
    void close(robot::FollowerThread& thread)
    {
        auto& st = global_value::state();
        st.martingale_lock = true;
        ASSERT_TRUE(run(thread));
        EXPECT_TRUE(st.martingale_lock.load()) << "a close thread let go of the martingale lock";
        st.martingale_lock = false;
    }
    // A deal held open on the Olymp Trade desk; its id.
    Json olymp_deal()
    {
        olymp_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({"hold"})}});
        const auto reply = olymp->buy("EURUSD", 10, "up", 0, 60, 10s);
        EXPECT_TRUE(reply && reply->contains("id"));
        return reply ? (*reply)["id"] : Json();
    }
    // A digital position held open on the IQ Option desk; its id.
    Json iq_position()
    {
        iq_peer.call(Json{{"cmd", "desk_outcomes"}, {"outcomes", Json::array({"hold"})}});
        const auto [ok, position] = iq->buy_digital_spot("EURUSD", 10, "call", 1);
        EXPECT_TRUE(ok);
        return position;
    }
    // An order held open on the Pocket Option desk, logged in there; its id.
    Json pocket_order()
    {
        log_in("Pocket Option", start_pocket());
        pocket_peer.outcomes(Json::array({"hold"}));
        const auto reply = pocket->buy("EURUSD_otc", 10, "call", 60, 10s);
        EXPECT_TRUE(reply && reply->contains("id"));
        return reply ? (*reply)["id"] : Json();
    }
    std::vector<Json> sells(std::size_t n)
    {
        std::vector<Json> out;
        for (std::size_t i = 0; i < n; ++i)
            if (auto e = olymp_peer.wait_event("desk_sell"))
                out.push_back(*e);
        return out;
    }
};

TEST_F(CloseThreads, CloseTheMappedCopiesOnOlymptradeInTheLeadersOrder)
{
    auto& st = global_value::state();
    log_in("Olymp Trade", start_olymp());
    const Json first = olymp_deal();
    const Json second = olymp_deal();
    st.ID_MAPPING.set("L-1", first);
    st.ID_MAPPING.set("L-3", second);

    Buy_Back thread(Json{{"ids", Json::array({"L-3", "L-2", "L-1", "L-3"})}, {"Account_Mode", "PRACTICE"}});
    close(thread);
    const auto sold = sells(2);
    ASSERT_EQ(sold.size(), 2u);
    EXPECT_EQ(sold[0]["deal_id"], second);  // the order of the record, each once
    EXPECT_EQ(sold[1]["deal_id"], first);
    EXPECT_EQ(sold[0]["group"], "demo");
    EXPECT_FALSE(olymp_peer.wait_event("desk_sell", {}, 0s));
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    for (const char* id : {"L-1", "L-2", "L-3"})
        EXPECT_TRUE(st.leader_closed.contains(id)) << id;
}

TEST_F(CloseThreads, CloseACopyOnTheAccountItWasOpenedOn)
{
    auto& st = global_value::state();
    log_in("Olymp Trade", start_olymp());
    const Json deal = olymp_deal();  // opened on the practice account
    st.ID_MAPPING.set("L-1", deal);
    st.copied_positions.set(deal, {olymp, "Olymp Trade", "PRACTICE"});
    ASSERT_TRUE(olymp->change_balance("REAL"));
    st.Account_Mode.set("REAL");

    // The record's id wins over its list.
    Buy_Back thread(Json{{"id", "L-1"}, {"ids", Json::array({"L-7"})}});
    close(thread);
    const auto sold = sells(1);
    ASSERT_EQ(sold.size(), 1u);
    EXPECT_EQ(sold[0]["group"], "demo");
    const auto accounts = olymp_peer.call(Json{{"cmd", "desk_orders"}});
    ASSERT_TRUE(accounts);
    EXPECT_EQ(sold[0]["account_id"], (*accounts)["orders"][0]["account_id"]);
    EXPECT_FALSE(st.leader_closed.contains("L-7"));
    EXPECT_TRUE(st.copied_positions.get().empty());
}

TEST_F(CloseThreads, BatchTwoOrMoreIqOptionClosesAndSendOneAlone)
{
    auto& st = global_value::state();
    log_in("IQ Option", start_iq());
    const Json a = iq_position();
    const Json b = iq_position();
    const Json c = iq_position();
    st.ID_MAPPING.set(1, a);
    st.ID_MAPPING.set(2, b);
    st.ID_MAPPING.set(3, c);

    Buy_Back batch(Json{{"ids", Json::array({1, 2})}});
    close(batch);
    auto closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["position_ids"], Json::array({a, b}));
    ASSERT_TRUE(iq_peer.wait_frame("digital-options.close-position-batch"));

    Buy_Back one(Json{{"id", 3}});
    close(one);
    closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["position_ids"], Json::array({c}));
    ASSERT_TRUE(iq_peer.wait_frame("digital-options.close-position"));

    Buy_Back none(Json{{"ids", Json::array({4})}});
    close(none);
    EXPECT_FALSE(iq_peer.wait_event("desk_close_position", {}, 0s));
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
}

TEST_F(CloseThreads, LowThreadsKeepAPairingTheBrokerDidNotClose)
{
    auto& st = global_value::state();
    log_in("IQ Option", start_iq());
    const Json held = iq_position();
    st.ID_MAPPING.set(1234, held);
    st.ID_MAPPING.set(5678, 999);  // a position the broker does not hold

    Buy_Back_low unmapped(Json{{"id", 42}});
    close(unmapped);
    EXPECT_FALSE(iq_peer.wait_event("desk_close_position", {}, 0s));

    Buy_Back_low taken(Json{{"id", "1234"}});  // digits in a text name the same leader id
    close(taken);
    auto closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["position_ids"], Json::array({held}));
    EXPECT_FALSE(st.ID_MAPPING.contains(1234));

    Buy_Back_low refused(Json{{"id", 5678}});
    close(refused);
    closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_FALSE((*closed)["success"].get<bool>());
    EXPECT_EQ(st.ID_MAPPING.find(5678), Json(999));

    Buy_Back_low_batch batch(Json{{"id", Json::array({5678, 1})}});
    close(batch);
    closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["position_ids"], Json::array({999}));  // a batch even of one
    EXPECT_EQ(st.ID_MAPPING.find(5678), Json(999));

    Buy_Back_low_batch nothing(Json{{"id", Json::array({77})}});
    close(nothing);
    closed = iq_peer.wait_event("desk_close_position");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["position_ids"], Json::array());
}

TEST_F(CloseThreads, RefuseARecordOfTheWrongShapeBeforeChangingAnything)
{
    auto& st = global_value::state();
    log_in("IQ Option", start_iq());
    st.ID_MAPPING.set(1, 100);
    Buy_Back single(Json{{"ids", 1}});
    close(single);
    Buy_Back_low text(Json{{"id", "one"}});
    close(text);
    Buy_Back_low missing(Json{{"position_id", 1}});
    close(missing);
    Buy_Back_low_batch not_a_list(Json{{"id", 1}});
    close(not_a_list);
    Buy_Back neither(Json{{"Account_Mode", "PRACTICE"}});
    close(neither);
    EXPECT_EQ(st.ID_MAPPING.find(1), Json(100));
    EXPECT_TRUE(st.leader_closed.get().empty());
    EXPECT_FALSE(iq_peer.wait_event("desk_close_position", {}, 0s));
    ASSERT_TRUE(boxes.wait_for(4));  // four failures reported, the record without ids is none
}

TEST_F(CloseThreads, CancelPocketOptionCopiesAndDropPairingsNoBrokerOfTheSessionHolds)
{
    auto& st = global_value::state();
    const Json order = pocket_order();
    ASSERT_FALSE(order.is_null());
    st.ID_MAPPING.set("L-1", order);
    Buy_Back thread(Json{{"id", "L-1"}});
    close(thread);
    const auto cancel = pocket_peer.wait_event("desk_cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["ticket"], order);
    EXPECT_TRUE((*cancel)["closed"].get<bool>());
    EXPECT_TRUE(st.ID_MAPPING.get().empty());

    test_support::log_in("Quotex", kFollower);
    st.ID_MAPPING.set("L-2", 55);
    Buy_Back quotex(Json{{"id", "L-2"}});
    close(quotex);
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    EXPECT_FALSE(pocket_peer.wait_event("desk_cancel", {}, 0s));
}

// The follower's link has closed (a new login closes the last one) while a
// copy is open: its cancel is not sent, and its pairing stays for a later
// close, not dropped as though the copy were sold.
TEST_F(CloseThreads, KeepThePairingOfAPocketOptionCopyWhoseLinkHasClosed)
{
    auto& st = global_value::state();
    const Json order = pocket_order();
    ASSERT_FALSE(order.is_null());
    st.ID_MAPPING.set("L-1", order);
    pocket->close();
    Buy_Back thread(Json{{"id", "L-1"}});
    close(thread);
    EXPECT_EQ(st.ID_MAPPING.find("L-1"), order);
    EXPECT_FALSE(pocket_peer.wait_event("desk_cancel", {}, 0s));
}

}  // namespace
}  // namespace follower_test
