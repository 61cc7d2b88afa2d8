// The follower's shared maps and the pairing of a copy with its leader's
// trade: the map's order, key forms, bound and waits; the request key; the
// leader id resolution in each case; and the id-listener.
#include "follower/follower_fixture.h"
#include "robot/G_low_switch_action.h"
#include "robot/trade_tool.h"

#include <QThread>

#include <thread>

namespace follower_test {
namespace {

using global_value::FollowerMap;
using robot::digital::Buy_low;

// Tests of the map's own rules build a private map, while the pairing tests use two shared ones.
// In low_tmp_id a copy registers its follower id under its request key; ID_MAPPING leads from the
// leader's id to the follower's id.
class FollowerMaps : public FollowerTest {};

// Keys are flattened to text, so 17 and "17" look alike here. A test that cares about the form of
// a key must look at the entry itself.
std::vector<std::pair<std::string, Json>> entries(const FollowerMap<Json>& map)
{
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : map.get())
        out.emplace_back(global_value::leader_id_text(e.key), e.value);
    return out;
}

TEST_F(FollowerMaps, KeepFirstEntryOrderAndOneKeyForAnIdAsNumberOrText)
{
    // Keys are compared through the function given here, which turns an id into text; that is what
    // makes 17 and "17" one key.
    FollowerMap<Json> map(&global_value::leader_id_text);
    map.set(17, 1);
    map.set("b", 2);
    map.set(3.5, 3);
    map.set("17", 4);  // the same key as 17: replaced in its place
    EXPECT_EQ(entries(map), (std::vector<std::pair<std::string, Json>>{{"17", 4}, {"b", 2}, {"3.5", 3}}));
    EXPECT_EQ(map.find(17), Json(4));
    EXPECT_EQ(map.get().front().key, Json(17));  // the key keeps the form it was first entered in
    EXPECT_EQ(map.erase_if("b", [](const Json& v) { return v == 9; }), std::nullopt);  // another value stays
    // Erasing hands back the removed value, and a second erase of the same key returns nothing
    // instead of failing.
    EXPECT_EQ(map.erase("b"), Json(2));
    EXPECT_EQ(map.erase("b"), std::nullopt);
    EXPECT_EQ(map.size(), 2u);
}

TEST_F(FollowerMaps, DropTheOldestEntryPastTheirBound)
{
    // With room for 3, entering 4 pushes out 1 and entering 5 pushes out 2, which leaves 3, 4 and
    // 5.
    FollowerMap<Json> map(&global_value::leader_id_text, 3);
    for (int i = 1; i <= 5; ++i)
        map.set(i, i * 10);
    EXPECT_EQ(entries(map), (std::vector<std::pair<std::string, Json>>{{"3", 30}, {"4", 40}, {"5", 50}}));
    map.set(3, 31);  // an existing key pushes nothing out
    EXPECT_EQ(map.size(), 3u);
    EXPECT_FALSE(map.contains(1));
}

TEST_F(FollowerMaps, WakeAWaiterAtTheChangeItWaitsForOrAtItsStop)
{
    FollowerMap<Json> map(&global_value::leader_id_text);
    std::atomic<bool> stop{false};
    std::optional<Json> seen;
    // The wait ends once the function returns a value for the current entries, and that value
    // becomes its result. The 60 s only keep a failing test from hanging.
    std::thread waiter([&] {
        seen = map.wait(
            [](const auto& list) -> std::optional<Json> {
                for (const auto& e : list)
                    if (e.value == "wanted")
                        return e.key;
                return std::nullopt;
            },
            60s, &stop);
    });
    // This change does not satisfy the waiter, which must go on waiting until the second entry
    // arrives.
    map.set(1, "other");
    map.set(2, "wanted");
    // The join comes before the check because the other thread writes the variable being read.
    waiter.join();
    EXPECT_EQ(seen, Json(2));

    // This function never finds anything, so only the stop flag can end the wait before its 60 s.
    std::thread stopped([&] { seen = map.wait([](const auto&) { return std::optional<Json>(); }, 60s, &stop); });
    // The flag is set before the wake so that the woken waiter finds it. The other way round, the
    // waiter could look too early and go back to waiting.
    stop = true;
    map.wake();
    stopped.join();
    // The variable still held 2 from the first waiter, so an empty value shows that the stopped
    // wait returned nothing.
    EXPECT_EQ(seen, std::nullopt);
}

TEST_F(FollowerMaps, BuildTheRequestKeyOfMacPortAndAWholeRequestId)
{
    // A case without a key expects an exception.
    struct Case {
        Json record;
        std::optional<Json> key;
    };
    // Mac and port become text and the request id a whole number, so 8080 and "8080" give the same
    // key. A fractional number is cut, 42.9 to 42, but the text "4.5" is refused, as are null, a
    // list, a boolean and a missing mac or port.
    const Case cases[] = {
        {{{"mac", "aa:bb"}, {"port", 8080}, {"request_id", 42}}, Json::array({"aa:bb", "8080", 42})},
        {{{"mac", "aa:bb"}, {"port", "8080"}, {"request_id", "42"}}, Json::array({"aa:bb", "8080", 42})},
        {{{"mac", 7}, {"port", 80.5}, {"request_id", 42.9}}, Json::array({"7", "80.5", 42})},
        {{{"mac", "m"}, {"port", "p"}, {"request_id", "-3"}}, Json::array({"m", "p", -3})},
        {{{"mac", "m"}, {"port", "p"}, {"request_id", "4.5"}}, std::nullopt},
        {{{"mac", "m"}, {"port", "p"}, {"request_id", nullptr}}, std::nullopt},
        {{{"mac", "m"}, {"port", "p"}, {"request_id", Json::array({1})}}, std::nullopt},
        {{{"mac", "m"}, {"port", "p"}, {"request_id", true}}, std::nullopt},
        {{{"mac", "m"}, {"request_id", 1}}, std::nullopt},
        {{{"port", "p"}, {"request_id", 1}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        if (c.key)
            EXPECT_EQ(robot::tmp_key(c.record), *c.key);
        else
            EXPECT_THROW(robot::tmp_key(c.record), std::invalid_argument);
    }
}

TEST_F(FollowerMaps, ResolveTheLeaderFromTheRecordsOwnIdAtOnce)
{
    auto& st = global_value::state();
    struct Case {
        Json record;
        Json signal_id;
        Json open_time;
    };
    // The first case has both pairs of fields: id wins over position_id, and its open time over
    // create_at. The second falls back to the other pair. In the third an id that is present but
    // null still counts as the record's own, so nothing is waited for.
    const Case cases[] = {
        {{{"id", 11}, {"open_time_millisecond", 1000}, {"position_id", 99}, {"create_at", 5}}, 11, 1000},
        {{{"position_id", 12}, {"create_at", 2000}}, 12, 2000},
        {{{"id", nullptr}, {"open_time_millisecond", 3000}}, nullptr, 3000},
    };
    // Each case gets its own follower id, 501 to 503, so a mapping left by an earlier case cannot
    // pass for the new one.
    int follower = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        Buy_low copy(c.record);
        copy.follower_id = ++follower;
        EXPECT_TRUE(robot::g_l_mode_action_get_data(copy));
        EXPECT_EQ(copy.signal_id, c.signal_id);
        EXPECT_EQ(copy.leader_open_time_millisecond, c.open_time);
        EXPECT_EQ(st.ID_MAPPING.find(c.signal_id), Json(follower));
    }
    // A record with its own id never registers as a waiting copy.
    EXPECT_TRUE(st.low_tmp_id.get().empty());

    // An id without its open time fails before anything is stored.
    Buy_low lacking(Json{{"id", 13}});
    lacking.follower_id = 777;
    EXPECT_THROW(robot::g_l_mode_action_get_data(lacking), std::invalid_argument);
    EXPECT_FALSE(st.ID_MAPPING.contains(13));
}

TEST_F(FollowerMaps, PairALowModeCopyThroughTheIdListenerInEitherOrder)
{
    auto& st = global_value::state();
    // The copy gives port and request id as numbers and the leader gives them as text. Both come
    // to the key "aa", "8080", 7, which is how the two meet.
    const Json low{{"mac", "aa"}, {"port", 8080}, {"request_id", 7}};
    const Json leader{{"id", "L-1"}, {"mac", "aa"}, {"port", "8080"}, {"request_id", "7"}, {"create_at", 1111},
                      {"created_millisecond", 2222}};

    for (const bool listener_first : {true, false}) {
        SCOPED_TRACE(listener_first ? "listener first" : "copy first");
        // The first round ends with L-1 paired to 4242. Left in place, that pairing could satisfy
        // the second round before its listener had started.
        st.ID_MAPPING.clear();
        st.low_tmp_id.clear();
        Buy_low copy(low);
        copy.follower_id = 4242;
        robot::Get_Signal_ID_low listener(leader);
        if (listener_first)
            listener.start();
        // Resolving blocks until the pairing appears, so it needs its own thread while this one
        // starts the listener.
        std::thread resolve([&] { EXPECT_TRUE(robot::g_l_mode_action_get_data(copy)); });
        if (!listener_first) {
            // The listener comes once the copy has registered.
            EXPECT_TRUE(st.low_tmp_id.wait(
                [](const auto& list) { return list.empty() ? std::nullopt : std::optional<bool>(true); }, 30s));
            listener.start();
        }
        resolve.join();
        ASSERT_TRUE(listener.wait(30000));
        EXPECT_EQ(copy.signal_id, Json("L-1"));
        EXPECT_EQ(copy.leader_open_time_millisecond, Json(2222));  // created_millisecond before create_at
        EXPECT_EQ(st.ID_MAPPING.find("L-1"), Json(4242));
        EXPECT_TRUE(st.low_tmp_id.get().empty());  // the copy took the leader's record out
    }
}

TEST_F(FollowerMaps, TakeTheLastOfTwoPairingsOfOneFollowerId)
{
    auto& st = global_value::state();
    // Two leader ids point to one follower id, and the search by follower id must return the later
    // one. The text entry comes last, so it would win if "4242" were taken as equal to 4242.
    st.ID_MAPPING.set("first", 4242);
    st.ID_MAPPING.set("second", 4242);
    st.ID_MAPPING.set("text", "4242");  // a text never equals the number
    EXPECT_EQ(robot::wait_for_pairing(4242, 1s, nullptr), Json("second"));
}

TEST_F(FollowerMaps, EndTheLowModeWaitWithoutAPairingAtItsDeadlineOrStop)
{
    auto& st = global_value::state();
    env.set("follower/pairing_timeout_seconds", "1");
    Buy_low copy(Json{{"mac", "aa"}, {"port", 1}, {"request_id", 2}});
    copy.follower_id = 31;
    // Running out of time is reported as false, not thrown, and the leader's id stays null.
    EXPECT_FALSE(robot::g_l_mode_action_get_data(copy));
    EXPECT_TRUE(copy.signal_id.is_null());
    EXPECT_TRUE(st.low_tmp_id.get().empty());  // its registration is withdrawn

    // With 600 s to wait, only the stop can end this copy promptly.
    env.set("follower/pairing_timeout_seconds", "600");
    Buy_low stopped(Json{{"mac", "aa"}, {"port", 1}, {"request_id", 3}});
    stopped.follower_id = 32;
    std::thread resolve([&] { EXPECT_FALSE(robot::g_l_mode_action_get_data(stopped)); });
    // Once the registration is visible the copy is past its start, so the stop reaches it while it
    // seeks its pairing.
    EXPECT_TRUE(st.low_tmp_id.wait(
        [](const auto& list) { return list.empty() ? std::nullopt : std::optional<bool>(true); }, 30s));
    stopped.stop();
    resolve.join();
}

TEST_F(FollowerMaps, ListenerFailsOnABrokenRecordBeforeChangingAMapAndEndsAtItsDeadline)
{
    auto& st = global_value::state();
    // A copy is already waiting under the key of the first broken record. A listener that changed
    // the map before checking its record would disturb this entry.
    st.low_tmp_id.set(Json::array({"aa", "1", 5}), 900);
    robot::Get_Signal_ID_low no_id(Json{{"mac", "aa"}, {"port", 1}, {"request_id", 5}});
    ASSERT_TRUE(run(no_id));
    // This record has an id, but "x" is no whole number, so no request key can be built from it.
    robot::Get_Signal_ID_low bad_key(Json{{"id", 1}, {"mac", "aa"}, {"port", 1}, {"request_id", "x"}});
    ASSERT_TRUE(run(bad_key));
    EXPECT_EQ(st.low_tmp_id.find(Json::array({"aa", "1", 5})), Json(900));
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
    // Each of the two broken records brings up a box.
    ASSERT_TRUE(boxes.wait_for(2));

    env.set("follower/pairing_timeout_seconds", "1");
    // The record is complete, but no copy waits under "zz". The listener must end by itself after
    // 1 s and leave no pairing.
    robot::Get_Signal_ID_low never(Json{{"id", 2}, {"mac", "zz"}, {"port", 1}, {"request_id", 5}});
    ASSERT_TRUE(run(never));
    EXPECT_TRUE(st.ID_MAPPING.get().empty());
}

TEST_F(FollowerMaps, StoreTheWholeNumbersOfABrokersAnswerAsWholeNumbers)
{
    // A broker's answer parses positive whole numbers as unsigned ones.
    const Json answer = Json::parse(R"({"id": 1070001, "amount": 25})");
    // The id and amount come from the parsed answer, while the follower's amount is a floating
    // value. The texts read back must keep that difference: "25" for the one, "10.0" for the
    // other.
    interaction_with_database::CopiedTrade trade;
    trade.id = answer["id"];
    trade.trader = kNick;
    trade.amount = answer["amount"];
    trade.signal_amount = 10.0;
    ASSERT_TRUE(interaction_with_database::insert_copied_trade("PRACTICE", trade));
    const auto stored = interaction_with_database::select_all_copied_trade("PRACTICE");
    ASSERT_EQ(stored.size(), 1u);
    // This check holds for signed and unsigned whole numbers alike and fails for an id that came
    // back as a floating value.
    EXPECT_TRUE(stored[0].id.is_number_integer());
    EXPECT_EQ(platform::py::str(stored[0].id), "1070001");
    EXPECT_EQ(platform::py::str(stored[0].amount), "25");
    EXPECT_EQ(platform::py::str(stored[0].signal_amount), "10.0");
}

}  // namespace
}  // namespace follower_test
