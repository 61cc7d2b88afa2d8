// The state objects incoming messages fill: server time, profile, candles,
// list info and bet info; their reads, resets and waits across threads.
#include "diroderorir/ws/objects/betinfo.h"
#include "diroderorir/ws/objects/candles.h"
#include "diroderorir/ws/objects/listinfodata.h"
#include "diroderorir/ws/objects/profile.h"
#include "diroderorir/ws/objects/timesync.h"

#include "platform/clock.h"
#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace diroderorir;
using namespace diroderorir::ws::objects;
using platform::Json;
using namespace std::chrono_literals;
using test_support::PinnedClock;
using test_support::ScopedTimeZone;

TEST(TimeSyncObject, FreshObjectReadsTheLocalClock)
{
    // The clock is pinned before the object is built, because a fresh object takes its time from
    // the local clock and the exact values below depend on that instant.
    PinnedClock pinned(1705320029987ms);
    TimeSync t;
    EXPECT_EQ(t.name(), "timeSync");
    EXPECT_DOUBLE_EQ(t.server_timestamp(), 1705320029.987);
    // The raw read keeps whole milliseconds, while server_timestamp() divides them by 1000.
    EXPECT_EQ(t.raw_server_timestamp(), Json(1705320029987LL));
    EXPECT_EQ(t.expiration_time(), 1);
}

TEST(TimeSyncObject, ReadsMillisecondsAsSeconds)
{
    TimeSync t;
    struct Case {
        Json stored;
        double seconds;
    };
    // Zero is a real time here and reads as 0.0, unlike a cleared one, which throws. A stored
    // fraction of a millisecond survives the division: 1234.5 gives 1.2345.
    const Case cases[] = {{1705320029123LL, 1705320029.123}, {0, 0.0}, {1500, 1.5}, {1234.5, 1.2345}};
    for (const auto& c : cases) {
        t.set_server_timestamp(c.stored);
        EXPECT_DOUBLE_EQ(t.server_timestamp(), c.seconds) << c.stored;
        EXPECT_EQ(t.raw_server_timestamp(), c.stored);
    }
}

TEST(TimeSyncObject, EmptyTimeFailsEveryRead)
{
    // The zone is fixed because the last check expects 12:00 local time, which is the wall clock
    // of 1705320000 only in UTC.
    ScopedTimeZone tz("UTC0");
    TimeSync t;
    t.clear_server_timestamp();
    EXPECT_THROW(t.server_timestamp(), ServerTimeUnavailable);
    EXPECT_THROW(t.server_datetime(), ServerTimeUnavailable);
    EXPECT_THROW(t.expiration_datetime(), ServerTimeUnavailable);
    EXPECT_THROW(t.expiration_timestamp(), ServerTimeUnavailable);
    // The try read reports the same missing time as an empty optional instead of throwing.
    EXPECT_EQ(t.try_server_timestamp(), std::nullopt);
    // A value that is no number fails the same way.
    t.set_server_timestamp("soon");
    EXPECT_THROW(t.server_timestamp(), ServerTimeUnavailable);
    t.set_server_timestamp(1705320000000LL);
    // A number stored after a bad value makes the reads work again, so the failure lies in the
    // stored value and does not stick to the object.
    EXPECT_EQ(t.server_datetime(), (LocalDateTime{2024, 1, 15, 12, 0, 0, 0}));
}

TEST(TimeSyncObject, DateTimesFollowTheZone)
{
    TimeSync t;
    t.set_server_timestamp(1705320029987LL);  // 2024-01-15 12:00:29.987 UTC
    {
        ScopedTimeZone tz("UTC0");
        // The last field is in microseconds, so the 987 ms of the stored time become 987000.
        EXPECT_EQ(t.server_datetime(), (LocalDateTime{2024, 1, 15, 12, 0, 29, 987000}));
        EXPECT_EQ(t.expiration_datetime(), (LocalDateTime{2024, 1, 15, 12, 1, 29, 987000}));
        // The fraction is gone; one minute later.
        EXPECT_EQ(t.expiration_timestamp(), 1705320029.0 + 60);
    }
    {
        ScopedTimeZone tz("Europe/Berlin");
        EXPECT_EQ(t.server_datetime(), (LocalDateTime{2024, 1, 15, 13, 0, 29, 987000}));
        // The wall clock reads an hour later than in UTC, yet the expiration timestamp is the
        // same, since the local time is turned back into seconds through the same zone.
        EXPECT_EQ(t.expiration_timestamp(), 1705320029.0 + 60);
        // The expiration time counts minutes: 5 of them move the result by 300 seconds.
        t.set_expiration_time(5);
        EXPECT_EQ(t.expiration_timestamp(), 1705320029.0 + 300);
        t.set_expiration_time(1);
    }
    // Seconds since the epoch do not depend on the zone, so this read needs no zone set around it.
    EXPECT_DOUBLE_EQ(t.server_timestamp(), 1705320029.987);
}

TEST(TimeSyncObject, MinutesAddOnTheWallClockAcrossAClockChange)
{
    ScopedTimeZone tz("America/New_York");
    TimeSync t;
    // 01:59:30.987 EDT on 3 November 2024; a minute later on the wall clock is
    // 02:00:30 EST, an hour and a minute later.
    t.set_server_timestamp(1730613570987LL);
    EXPECT_EQ(t.server_datetime(), (LocalDateTime{2024, 11, 3, 1, 59, 30, 987000}));
    // In UTC the step runs from 05:59:30 to 07:00:30, hence 3660 seconds and not 60. Adding the
    // minute to the timestamp instead of the local time would fail here.
    EXPECT_EQ(t.expiration_timestamp(), 1730613570.0 + 3660);
}

TEST(TimeSyncObject, WaiterWakesWhenTheTimeArrives)
{
    TimeSync t;
    t.clear_server_timestamp();
    // With no time stored the wait runs out and gives an empty optional; it does not throw as
    // server_timestamp() does.
    EXPECT_EQ(t.wait_server_timestamp(20ms), std::nullopt);
    // The sleep gives the main thread time to start waiting, so that the writes meet a waiter that
    // is already blocked.
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        t.set_server_timestamp("not yet");  // no number: the waiter keeps waiting
        t.set_server_timestamp(1705320000500LL);
    });
    // Ten seconds is only an upper bound for a slow machine; the wait ends as soon as a usable
    // number is stored.
    const auto got = t.wait_server_timestamp(10s);
    // The join comes before the ASSERT, which leaves the function on failure: destroying a thread
    // that is still joinable would end the whole test program.
    writer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(*got, 1705320000.5);
}

TEST(ProfileObject, FieldsStoreWhatTheyAreGiven)
{
    Profile p;
    EXPECT_EQ(p.name(), "profile");
    EXPECT_TRUE(p.msg().is_null());
    EXPECT_TRUE(p.skey().is_null());
    EXPECT_TRUE(p.balance().is_null());
    EXPECT_TRUE(p.balance_id().is_null());
    EXPECT_TRUE(p.balance_type().is_null());
    EXPECT_TRUE(p.balances().is_null());

    // False and null must stay apart: null is the unset state, false is a stored message.
    p.set_msg(false);
    EXPECT_EQ(p.msg(), Json(false));
    const Json body = Json::parse(R"({"result": {"currency": "USD", "id": 5}})");
    p.set_msg(body);
    EXPECT_EQ(p.msg(), body);
    EXPECT_EQ(p.msg()["result"]["currency"], "USD");
    p.set_msg(nullptr);
    EXPECT_TRUE(p.msg().is_null());

    p.set_balance_id(42);
    p.set_skey("k");
    EXPECT_EQ(p.balance_id(), Json(42));
    EXPECT_EQ(p.skey(), Json("k"));
}

// The first wait times out because msg starts as null. The second ends on false, so the wait has
// to test for null and not for truth.
TEST(ProfileObject, LoginWaitSeesFalseAsAValue)
{
    Profile p;
    EXPECT_EQ(p.wait_msg(10ms), std::nullopt);
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        p.set_msg(false);
    });
    const auto got = p.wait_msg(10s);
    writer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Json(false));
}

TEST(CandleView, PositionsAndColour)
{
    // The order is time, open, close, high, low, with close ahead of high and low. The values all
    // differ, so two swapped positions would show.
    const Candle c(Json::array({1705320000, 1.1, 1.2, 1.3, 1.0}));
    EXPECT_EQ(c.candle_time(), Json(1705320000));
    EXPECT_EQ(c.candle_open(), Json(1.1));
    EXPECT_EQ(c.candle_close(), Json(1.2));
    EXPECT_EQ(c.candle_high(), Json(1.3));
    EXPECT_EQ(c.candle_low(), Json(1.0));

    struct Case {
        Json open, close;
        std::optional<std::string> type;
    };
    // A close above the open is green, below it red, and equal prices have no colour. The last
    // case compares the integer 1 with 1.0 and expects them to be equal by value.
    const Case cases[] = {{1.1, 1.2, "green"}, {1.2, 1.1, "red"}, {1.2, 1.2, std::nullopt}, {1, 1.0, std::nullopt}};
    for (const auto& k : cases)
        EXPECT_EQ(Candle(Json::array({0, k.open, k.close, 0, 0})).candle_type(), k.type) << k.open << " " << k.close;

    // Building a short candle succeeds; only reading the missing position 2 throws. The check
    // leaves the exception type open.
    EXPECT_THROW(Candle(Json::array({0, 1})).candle_close(), std::exception);
    // Text and a number cannot be ordered, so asking for the colour throws instead of picking one.
    EXPECT_THROW(Candle(Json::array({0, "a", 1, 0, 0})).candle_type(), std::invalid_argument);
}

TEST(CandlesObject, SelectionAndErrors)
{
    Candles c;
    EXPECT_EQ(c.name(), "candles");
    EXPECT_TRUE(c.candles_data().is_null());
    // Data never set is told apart from an empty list, which gives out_of_range below.
    EXPECT_THROW(c.first_candle(), std::logic_error);

    c.set_candles_data(Json::array());
    EXPECT_THROW(c.first_candle(), std::out_of_range);
    EXPECT_THROW(c.current_candle(), std::out_of_range);

    // With a single candle the first and the current one are the same, and there is no second.
    c.set_candles_data(Json::array({Json::array({1, 2, 3, 4, 5})}));
    EXPECT_EQ(c.first_candle().candle_time(), Json(1));
    EXPECT_EQ(c.current_candle().candle_time(), Json(1));
    EXPECT_THROW(c.second_candle(), std::out_of_range);

    c.set_candles_data(Json::array({Json::array({1, 2, 3, 4, 5}), Json::array({6, 7, 8, 9, 10}),
                                    Json::array({11, 12, 11, 13, 10})}));
    EXPECT_EQ(c.second_candle().candle_open(), Json(7));
    // The current candle is the last in the list. It opens at 12 and closes at 11, which makes it
    // red.
    EXPECT_EQ(c.current_candle().candle_time(), Json(11));
    EXPECT_EQ(c.current_candle().candle_type(), "red");

    c.set_candles_data(nullptr);
    EXPECT_TRUE(c.candles_data().is_null());
}

TEST(CandlesObject, WaiterGetsTheWholeList)
{
    Candles c;
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        // These entries are objects, not the arrays used above: the list is kept as given, and a
        // position matters only once a Candle reads it.
        c.set_candles_data(Json::parse(R"([{"from": 60}, {"from": 120}])"));
    });
    const auto got = c.wait_candles_data(10s);
    writer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[1]["from"], 120);
}

TEST(BoundedCandleStore, KeepsTheNewestByStartTime)
{
    std::map<long long, Json> store;
    using ws::objects::dict_queue_add;
    dict_queue_add(store, 3, 100, Json("a"));
    dict_queue_add(store, 3, 160, Json("b"));
    dict_queue_add(store, 3, 220, Json("c"));
    // A std::map is walked in rising key order, so the expected lists are sorted whatever the
    // order of adding.
    auto keys = [&] {
        std::vector<long long> k;
        for (const auto& [key, v] : store)
            k.push_back(key);
        return k;
    };
    // The store is full at three, so the smallest key, 100, goes before 280 enters.
    dict_queue_add(store, 3, 280, Json("d"));
    EXPECT_EQ(keys(), (std::vector<long long>{160, 220, 280}));
    // Room is made before the new key goes in, so 160 is dropped and 40 stays, though it is now
    // the smallest.
    dict_queue_add(store, 3, 40, Json("e"));  // older than all: still enters
    EXPECT_EQ(keys(), (std::vector<long long>{40, 220, 280}));
    dict_queue_add(store, 3, 220, Json("f"));  // replaced, nothing removed
    EXPECT_EQ(keys(), (std::vector<long long>{40, 220, 280}));
    EXPECT_EQ(store[220], Json("f"));

    // A lowered maximum shrinks the store to one below it before adding.
    dict_queue_add(store, 2, 300, Json("g"));
    // The three held keys shrink to one, dropping 40 and 220, and then 300 joins 280.
    EXPECT_EQ(keys(), (std::vector<long long>{280, 300}));

    // A maximum below 1 adds nothing and keeps what is there; a held key is
    // still replaced.
    dict_queue_add(store, 0, 400, Json("h"));
    EXPECT_EQ(keys(), (std::vector<long long>{280, 300}));
    dict_queue_add(store, 0, 300, Json("i"));
    EXPECT_EQ(store[300], Json("i"));
}

TEST(ListInfoDataObject, SetGetRemove)
{
    ListInfoData l;
    EXPECT_EQ(l.name(), "listInfoData");
    EXPECT_EQ(l.size(), 0u);
    // The arguments are the win value, the game state and then the id that serves as key.
    l.set(true, 1, 77);
    l.set("win", 2, 77);  // the second record under one id wins
    l.set(false, 0, "x");
    EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(l.get(77), Json::parse(R"({"win": "win", "game_state": 2})"));
    EXPECT_EQ(l.get(77.0), l.get(77));  // 77 and 77.0 are one key
    EXPECT_THROW(l.get(78), std::out_of_range);
    // Removing an unknown id throws and leaves the other records alone, as the size check after it
    // shows.
    EXPECT_THROW(l.remove(78), std::out_of_range);
    EXPECT_EQ(l.size(), 2u);
    l.remove(77);
    EXPECT_THROW(l.get(77), std::out_of_range);
    const auto table = l.listinfodata_dict();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->first, Json("x"));
}

TEST(BetInfoObject, FreshResetAndReply)
{
    Game_betinfo_data b;
    EXPECT_EQ(b.name(), std::nullopt);
    // A null flag means that no reply has come yet, which differs from a reply that reports false.
    EXPECT_TRUE(b.isSuccessful().is_null());
    EXPECT_EQ(b.dict(), Json::object());

    const Json msg = Json::parse(R"({"isSuccessful": false, "result": {}})");
    b.store_reply(false, msg);
    EXPECT_EQ(b.isSuccessful(), Json(false));
    EXPECT_EQ(b.dict(), msg);
    b.set_isSuccessful(nullptr);
    EXPECT_TRUE(b.isSuccessful().is_null());
    EXPECT_EQ(b.dict(), msg);  // only the flag is reset
    b.set_dict(Json::object());
    // The snapshot returns flag and dict as one pair, here back at the values of a fresh object.
    EXPECT_EQ(b.snapshot(), std::make_pair(Json(nullptr), Json::object()));
}

TEST(BetInfoObject, ReaderSeesFlagAndDictOfOneReply)
{
    Game_betinfo_data b;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const auto [ok, dict] = b.snapshot();
            // Each reply carries the same number in its flag and under "n", so a difference means
            // the pair mixes two replies. A null flag is skipped because nothing has been stored
            // yet. A missing "n" reads as -1, which matches no flag from 0 to 1999 and so counts
            // as torn.
            if (!ok.is_null() && dict.value("n", -1) != ok.get<int>())
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i)
        b.store_reply(i, Json::object({{"n", i}}));
    // The reader loops until it sees this flag, so it must be set before the join or the join
    // would never return.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);

    // The flag goes back to null so that the wait cannot be met by the loop's last reply. The dict
    // still holds 1999 under "n", so the final check for 1 proves that the dict came with the new
    // reply.
    b.set_isSuccessful(nullptr);
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        b.store_reply(true, Json::object({{"n", 1}}));
    });
    const auto got = b.wait_reply(10s);
    writer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, Json(true));
    EXPECT_EQ(got->second["n"], 1);
}
