// The IQ Option dispatcher fed frame by frame: every incoming name lands in
// its slot with the key and value its kind asks for, failures end only the
// message at hand (what was stored before stays, the send lock is free), and
// the frame steps (observer, unknown names, text that is no JSON) hold.
#include "diroderorir/api.h"
#include "diroderorir/ws/client.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "support/pinned_clock.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using diroderorir::DIRoderoRIR;
using platform::Json;
using namespace std::chrono_literals;

// A connection whose frames are recorded instead of written to a socket.
class RecordingApi : public DIRoderoRIR {
public:
    using DIRoderoRIR::DIRoderoRIR;
    // Returns a copy made under the mutex, so a caller can look through the frames while
    // write_frame may still be adding to them.
    std::vector<std::string> frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

protected:
    // Stands in for the socket write. It reports success for each frame, so the code under test
    // goes on as if the frame had been sent, and frames() shows the exact text afterwards.
    bool write_frame(diroderorir::ws::WebsocketClient*, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(text);
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

// Feeds messages straight into the client's on_message and looks at the slots of the api object,
// so no server or network thread is needed. The helpers turn a thrown exception into a plain false
// and read nested stores without creating entries in them.
class Dispatch : public ::testing::Test {
protected:
    // The client has to be prepared before the first feed: on_message is called on it, and
    // lock_free needs the connection state that comes with it.
    void SetUp() override { client = api->prepare_websocket(); }

    // Feeds one frame; false when its handling failed.
    bool feed_text(const std::string& text)
    {
        // A failure inside on_message shows up here as a std::exception. Turning it into false
        // lets a test go on and check what was stored before the failure.
        try {
            client->on_message(nullptr, text);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // Goes through text on purpose, so that the message also passes the client's own decoding.
    // Values that cannot be built as Json, such as broken text, use feed_text directly.
    bool feed(const Json& message) { return feed_text(platform::py::dumps(message)); }
    bool lock_free()
    {
        // Probes with try_lock, which returns at once, so a lock left behind by a failed message
        // makes the check false where a plain lock would wait. The probe unlocks again to leave
        // the mutex as it found it.
        auto st = api->state();
        if (!st->ssl_Mutex.try_lock())
            return false;
        st->ssl_Mutex.unlock();
        return true;
    }
    // Hands out request ids "1" to "n", as requests sent before the replies
    // under test would have.
    void send_requests(int n)
    {
        // The ids themselves are thrown away; what matters is that they have been handed out,
        // since a reply is refused when its request id was not. After send_requests(17) the ids 1
        // to 17 count as sent and 18 does not.
        for (int i = 0; i < n; ++i)
            api->get_req_id();
    }
    void set_max(const std::string& asset, long long size, long long max)
    {
        // Sets how many candles are kept for one asset and size. Candle messages depend on it:
        // without an entry here a candle is refused and not stored.
        api->real_time_candles_maxdict_table.write([&](auto& t) { t[asset][size] = max; });
    }
    std::vector<long long> candle_starts(const std::string& asset, long long size)
    {
        // Collects the start times in the order in which the store holds them, which the tests
        // expect to be ascending. An asset or size without candles gives an empty list, so a
        // missing entry and an empty one look the same.
        return api->real_time_candles.read([&](const auto& store) {
            std::vector<long long> out;
            auto a = store.find(asset);
            if (a == store.end())
                return out;
            auto s = a->second.find(size);
            if (s == a->second.end())
                return out;
            for (const auto& [start, candle] : s->second)
                out.push_back(start);
            return out;
        });
    }
    std::optional<Json> order(long long id, const std::string& event)
    {
        // Looks up the id first and the event name second, as events of different names lie side
        // by side under one id. The lookup uses find, so asking for a missing id does not create
        // it. The lambda spells out its return type because nullopt and a Json value need a common
        // one.
        return api->order_async.read([&](const auto& orders) -> std::optional<Json> {
            auto o = orders.find(id);
            if (o == orders.end())
                return std::nullopt;
            auto e = o->second.find(event);
            if (e == o->second.end())
                return std::nullopt;
            return e->second;
        });
    }
    template <class Store>
    static std::optional<Json> at2(const Store& store, const std::string& asset, const Json& period)
    {
        // Works on the stores that map an asset name to periods and those to values. An empty
        // optional means that nothing was filed, which differs from a filed value that is null;
        // the price tests rely on that difference.
        return store.read([&](const auto& s) -> std::optional<Json> {
            auto a = s.find(asset);
            if (a == s.end())
                return std::nullopt;
            auto p = a->second.find(period);
            if (p == a->second.end())
                return std::nullopt;
            return p->second;
        });
    }

    // Members are built in this order and destroyed in reverse, so the environment is there before
    // the api object starts and outlives both it and the client.
    test_support::TestEnv env;
    std::shared_ptr<RecordingApi> api = std::make_shared<RecordingApi>("127.0.0.1:9", "trader@example.test", "pw");
    std::shared_ptr<diroderorir::ws::WebsocketClient> client;
};

// ---- the frame ----

TEST_F(Dispatch, UnknownAndNearMissNamesStoreNothingButReachTheObserver)
{
    // The names differ from known ones by case or by a trailing space, so the match has to be
    // exact. An unknown name counts as handled: feed gives true and the observer still gets the
    // message, four in total.
    std::vector<Json> seen;
    api->set_client_callback([&](const Json& m) { seen.push_back(m); });
    for (const char* name : {"no-such-message", "TimeSync", "timeSync ", "Profile"}) {
        EXPECT_TRUE(feed(Json{{"name", name}, {"msg", 1700000000000LL}})) << name;
        EXPECT_TRUE(lock_free());
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_FALSE(api->profile.msg().is_object());
    EXPECT_TRUE(api->profile.msg().is_null());
}

TEST_F(Dispatch, TextThatIsNoJsonFailsWithoutTheObserverAndTheNextMessageIsHandled)
{
    int calls = 0;
    api->set_client_callback([&](const Json&) { ++calls; });
    // Decoding comes before the observer, so broken text ends in a failure with the call count
    // still 0. The profile message after it shows that the client is not left in a bad state; it
    // is the one call counted.
    EXPECT_FALSE(feed_text("this is not json {"));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(lock_free());
    EXPECT_TRUE(feed(Json{{"name", "profile"}, {"msg", Json{{"user_id", 5}}}}));
    EXPECT_EQ(api->profile.msg()["user_id"], 5);
    EXPECT_EQ(calls, 1);
}

TEST_F(Dispatch, ListsNumbersAndObjectsWithoutNameReachTheObserverThenFail)
{
    std::vector<Json> seen;
    api->set_client_callback([&](const Json& m) { seen.push_back(m); });
    // All three texts decode, so the observer sees them. Handling fails afterwards, because a list
    // and a number cannot carry a name and the object has none.
    for (const char* text : {"[1, 2]", "42", "{\"msg\": 1}"}) {
        EXPECT_FALSE(feed_text(text)) << text;
        EXPECT_TRUE(lock_free()) << text;
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Json::parse("[1, 2]"));
    EXPECT_EQ(seen[1], 42);
}

TEST_F(Dispatch, ObserverSeesTheDecodedMessageBeforeTheStore)
{
    // Starts as a text, not as null. The null found after the feed can then come only from the
    // observer, which read the profile slot before the message was stored there.
    Json observed_profile = "untouched";
    api->set_client_callback([&](const Json& m) {
        EXPECT_TRUE(m.is_object());
        observed_profile = api->profile.msg();
    });
    EXPECT_TRUE(feed(Json{{"name", "profile"}, {"msg", Json{{"id", 1}}}}));
    EXPECT_TRUE(observed_profile.is_null());
    EXPECT_EQ(api->profile.msg()["id"], 1);
}

TEST_F(Dispatch, ObserverThatThrowsStopsOnlyItsMessage)
{
    bool throw_now = true;
    // The observer runs before the store, so its exception leaves the profile null. The flag is
    // captured by reference, which lets the same observer pass the second message and proves that
    // the first failure did not remove it.
    api->set_client_callback([&](const Json&) {
        if (throw_now)
            throw std::runtime_error("observer failed");
    });
    EXPECT_FALSE(feed(Json{{"name", "profile"}, {"msg", 1}}));
    EXPECT_TRUE(api->profile.msg().is_null());
    EXPECT_TRUE(lock_free());
    throw_now = false;
    EXPECT_TRUE(feed(Json{{"name", "profile"}, {"msg", 2}}));
    EXPECT_EQ(api->profile.msg(), 2);
}

TEST_F(Dispatch, AClosedConnectionNeitherDispatchesNorStampsLiveness)
{
    int calls = 0;
    api->set_client_callback([&](const Json&) { ++calls; });
    // After close a message is dropped without an exception, hence the true from feed. Neither the
    // observer nor the profile slot is reached.
    api->close();
    EXPECT_TRUE(feed(Json{{"name", "profile"}, {"msg", 3}}));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(api->profile.msg().is_null());
}

TEST_F(Dispatch, HalfFailedBranchKeepsEarlierStoresAndTheNextHeartbeatIsAnswered)
{
    // The heartbeat at the end can be answered only when a server time is known, so it is set
    // before the candles fail.
    api->timesync.set_server_timestamp(1700000000000LL);
    set_max("EURUSD", 60, 10);
    set_max("EURUSD", 120, 10);
    Json candles = Json::object();
    candles["60"] = Json{{"from", 100}};
    candles["120"] = Json{{"from", 100}};
    // The broken size is added last, so 60 and 120 are stored before it ends the message. The
    // all-size mark stays unset, as it is set only when the walk through the sizes has come to its
    // end.
    candles["300"] = Json{{"to", 400}};  // no start time
    EXPECT_FALSE(feed(Json{{"name", "candles-generated"},
                           {"msg", Json{{"active_id", 1}, {"at", 5}, {"ask", 1.1}, {"bid", 1.0}, {"value", 1.05},
                                        {"candles", candles}}}}));
    EXPECT_EQ(candle_starts("EURUSD", 60), std::vector<long long>{100});
    EXPECT_EQ(candle_starts("EURUSD", 120), std::vector<long long>{100});
    EXPECT_TRUE(candle_starts("EURUSD", 300).empty());
    EXPECT_FALSE(api->candle_generated_all_size_check.read([](const auto& m) { return m.count("EURUSD") > 0; }));
    EXPECT_TRUE(lock_free());
    EXPECT_TRUE(feed(Json{{"name", "heartbeat"}, {"msg", 1700000000500LL}}));
    // One frame means that the heartbeat was answered although the message before it failed
    // halfway.
    ASSERT_EQ(api->frames().size(), 1u);
}

TEST_F(Dispatch, FramesAreLoggedWithSecretsMasked)
{
    std::vector<std::string> lines;
    std::mutex m;
    // The sink captures the local list and mutex by reference, so it has to be taken out again
    // before the test returns. The lock covers lines that might be logged from another thread.
    platform::log::set_sink([&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    });
    // Frames are logged at debug level, so the level of this logger is lowered for the one feed
    // and its own setting is removed afterwards.
    platform::log::set_logger_level("diroderorir.ws.client", platform::log::Level::Debug);
    EXPECT_TRUE(feed(Json{{"name", "profile"}, {"msg", Json{{"ssid", "very-secret-session"}, {"password", "pw1"}}}}));
    platform::log::set_logger_level("diroderorir.ws.client", std::nullopt);
    platform::log::set_sink({});
    std::lock_guard lock(m);
    // Without this check the loop would pass on an empty list, and a logger that wrote nothing
    // would look like one that masks well.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("very-secret-session"), std::string::npos) << line;
        EXPECT_EQ(line.find("pw1"), std::string::npos) << line;
    }
}

// ---- time, heartbeat, balances, commission, candles ----

TEST_F(Dispatch, TimeSyncStoresMillisecondsReadAsSeconds)
{
    // The message carries milliseconds and the reader returns seconds: 1700000000500 divided by
    // 1000 is 1700000000.5. A message without a body fails.
    EXPECT_TRUE(feed(Json{{"name", "timeSync"}, {"msg", 1700000000500LL}}));
    EXPECT_DOUBLE_EQ(api->timesync.server_timestamp(), 1700000000.5);
    EXPECT_FALSE(feed(Json{{"name", "timeSync"}}));
}

TEST_F(Dispatch, ATimeSyncThatIsNoClockLeavesTheLastGoodOne)
{
    ASSERT_TRUE(feed(Json{{"name", "timeSync"}, {"msg", 1700000000500LL}}));
    // The last millisecond of year 9999 is a clock; everything below is none.
    ASSERT_TRUE(feed_text(R"({"name": "timeSync", "msg": 253402300799999})"));
    EXPECT_DOUBLE_EQ(api->timesync.server_timestamp(), 253402300799.999);
    // Going back to an earlier time is accepted. It also puts a known value in place, against
    // which the refused inputs below are compared.
    ASSERT_TRUE(feed(Json{{"name", "timeSync"}, {"msg", 1700000000500LL}}));
    // The bad values cover one millisecond past the upper bound, the largest signed and unsigned
    // 64-bit numbers, numbers that fit neither, negatives, values that are not finite, and other
    // JSON types. A number written as text is refused here too, unlike the prices further down.
    for (const char* ms : {"1e22", "253402300800000", "9223372036854775807", "18446744073709551615",
                           "100000000000000000000", "1e300", "-1e300", "-1", "-0.5", "NaN", "Infinity", "-Infinity",
                           "\"1700000000000\"", "true", "null", "[1700000000000]", "{}"}) {
        SCOPED_TRACE(ms);
        // Built as text because NaN, Infinity and the exact spelling of the large numbers would
        // not survive a trip through a Json value.
        EXPECT_FALSE(feed_text(std::string(R"({"name": "timeSync", "msg": )") + ms + "}"));
        EXPECT_DOUBLE_EQ(api->timesync.server_timestamp(), 1700000000.5);
    }
    EXPECT_TRUE(lock_free());
}

TEST_F(Dispatch, HeartbeatIsAnsweredWithTheServerClockWithoutTheSendLock)
{
    api->timesync.set_server_timestamp(1700000002000LL);
    EXPECT_TRUE(feed(Json{{"name", "heartbeat"}, {"msg", 1700000001000LL}}));
    ASSERT_EQ(api->frames().size(), 1u);
    // heartbeatTime repeats the number from the message, while userTime is the stored server clock
    // in milliseconds. The two differ by 1000 here so that a mix-up would show. The comparison
    // covers the whole text, so member order and spacing count as well.
    EXPECT_EQ(api->frames()[0],
              "{\"name\": \"heartbeat\", \"msg\": {\"msg\": {\"heartbeatTime\": 1700000001000, \"userTime\": "
              "1700000002000}}, \"request_id\": \"\"}");
}

TEST_F(Dispatch, HeartbeatThatCannotBeAnsweredIsLetGo)
{
    // The clock is set first, so the first two heartbeats go unanswered because of their own
    // content: a text and a missing body. The third has a good body but no clock. In each case
    // feed gives true, so an unanswerable heartbeat is not a failure.
    api->timesync.set_server_timestamp(1700000002000LL);
    EXPECT_TRUE(feed(Json{{"name", "heartbeat"}, {"msg", "abc"}}));
    EXPECT_TRUE(feed(Json{{"name", "heartbeat"}}));
    api->timesync.clear_server_timestamp();
    EXPECT_TRUE(feed(Json{{"name", "heartbeat"}, {"msg", 5}}));
    EXPECT_TRUE(api->frames().empty());
    EXPECT_TRUE(lock_free());
}

TEST_F(Dispatch, CandleStoreKeepsTheNewestStartTimes)
{
    // The limit of 3 is filled by 100, 160 and 220. For 280 the oldest, 100, makes room and 160,
    // 220, 280 remain.
    set_max("EURUSD", 60, 3);
    auto candle = [](long long from) {
        return Json{{"name", "candle-generated"}, {"msg", Json{{"active_id", 1}, {"size", 60}, {"from", from}}}};
    };
    for (long long t : {100, 160, 220})
        ASSERT_TRUE(feed(candle(t)));
    EXPECT_TRUE(feed(candle(280)));
    EXPECT_EQ(candle_starts("EURUSD", 60), (std::vector<long long>{160, 220, 280}));
    // An old start time shows the order of the steps: 160, the smallest one present, goes first
    // and 40 is put in after it. Were 40 put in before the trimming, it would be the one to go.
    EXPECT_TRUE(feed(candle(40)));
    EXPECT_EQ(candle_starts("EURUSD", 60), (std::vector<long long>{40, 220, 280}));
    // A start time that is already present replaces its candle in place, so nothing has to make
    // room.
    EXPECT_TRUE(feed(candle(220)));
    EXPECT_EQ(candle_starts("EURUSD", 60), (std::vector<long long>{40, 220, 280}));
    EXPECT_TRUE(api->candle_generated_check.read([](const auto& c) { return c.at("EURUSD").at(60); }));

    // A lowered limit shrinks the store only when a new start time comes.
    set_max("EURUSD", 60, 2);
    // With the limit down to 2, a known start time still leaves three candles. The new start 500
    // then trims until there is room: 40 and 220 go, 280 stays, and 500 joins it.
    EXPECT_TRUE(feed(candle(220)));
    EXPECT_EQ(candle_starts("EURUSD", 60).size(), 3u);
    EXPECT_TRUE(feed(candle(500)));
    EXPECT_EQ(candle_starts("EURUSD", 60), (std::vector<long long>{280, 500}));
}

TEST_F(Dispatch, CandlesWithoutALimitOrOfAnUnknownAssetAreNotStored)
{
    auto candle = [](Json active, long long from) {
        return Json{{"name", "candle-generated"}, {"msg", Json{{"active_id", active}, {"size", 60}, {"from", from}}}};
    };
    EXPECT_FALSE(feed(candle(1, 100)));  // nobody asked for this stream
    EXPECT_TRUE(candle_starts("EURUSD", 60).empty());
    // An asset id without a name fails as well. Both failures come before the mark for generated
    // candles is set, so that map is still empty.
    EXPECT_FALSE(feed(candle(999999, 100)));
    EXPECT_TRUE(api->candle_generated_check.read([](const auto& c) { return c.empty(); }));
    set_max("BLTL-CHIX", 60, 5);
    // The limit is set under the first name only, so the feed would fail if the id were resolved
    // to the second one.
    EXPECT_TRUE(feed(candle(901, 100)));  // 901 stands under two names: the first is used
    EXPECT_EQ(candle_starts("BLTL-CHIX", 60), std::vector<long long>{100});
    EXPECT_TRUE(candle_starts("BHPl-CHIX", 60).empty());
}

TEST_F(Dispatch, AllSizeCandlesAreCompletedFromTheMessage)
{
    set_max("EURGBP", 5, 10);
    // The entry brings its own close of 9.9, which has to give way to the value 1.45 of the
    // surrounding message. The open price is found in the entry alone and stays as it is.
    Json candles = Json::object();
    candles["5"] = Json{{"from", 1000}, {"close", 9.9}, {"open", 1.0}};
    EXPECT_TRUE(feed(Json{{"name", "candles-generated"},
                          {"msg", Json{{"active_id", 2}, {"at", 77}, {"ask", 1.5}, {"bid", 1.4}, {"value", 1.45},
                                       {"candles", candles}}}}));
    // The size is taken from the key, the text 5 becoming the number 5. The ask, bid, time and
    // asset id are copied in from the message around the candles.
    const Json stored = api->real_time_candles.read([](const auto& s) { return s.at("EURGBP").at(5).at(1000); });
    EXPECT_EQ(stored["active_id"], 2);
    EXPECT_EQ(stored["at"], 77);
    EXPECT_EQ(stored["ask"], 1.5);
    EXPECT_EQ(stored["bid"], 1.4);
    EXPECT_EQ(stored["close"], 1.45);
    EXPECT_EQ(stored["size"], 5);
    EXPECT_EQ(stored["open"], 1.0);

    // An empty set of candles has nothing that needs a limit, so it succeeds for an asset without
    // one and still sets the all-size mark.
    EXPECT_TRUE(feed(Json{{"name", "candles-generated"},
                          {"msg", Json{{"active_id", 3}, {"at", 1}, {"ask", 1}, {"bid", 1}, {"value", 1},
                                       {"candles", Json::object()}}}}));
    EXPECT_TRUE(api->candle_generated_all_size_check.read([](const auto& m) { return m.at("GBPJPY"); }));
}

TEST_F(Dispatch, CommissionChangesAreKeptPerServerTime)
{
    api->timesync.set_server_timestamp(1700000000000LL);
    auto change = [](Json value) {
        return Json{{"name", "commission-changed"},
                    {"msg", Json{{"instrument_type", "forex"}, {"active_id", 1}, {"commission", Json{{"value", value}}}}}};
    };
    // Two changes at the same server time share one key, so the 5 replaces the 3.9. The third
    // comes a second later and gets its own entry; its value is a text and is stored as the number
    // 7.
    EXPECT_TRUE(feed(change(3.9)));
    EXPECT_TRUE(feed(change(5)));
    api->timesync.set_server_timestamp(1700000001000LL);
    EXPECT_TRUE(feed(change("7")));
    const auto data = api->subscribe_commission_changed_data.snapshot();
    // The reference points into the snapshot, so the snapshot is kept in a variable for as long as
    // it is used. The inner keys are server times in seconds, not milliseconds.
    const auto& per_time = data.at(Json("forex")).at("EURUSD");
    ASSERT_EQ(per_time.size(), 2u);
    EXPECT_EQ(per_time.at(1700000000.0), 5);
    EXPECT_EQ(per_time.at(1700000001.0), 7);
}

TEST_F(Dispatch, FirstBalancesChooseTheLastPracticeBalance)
{
    auto balances = [](Json list) { return Json{{"name", "balances"}, {"msg", list}}; };
    // Type 4 marks the candidates. The walk moves the choice from 22 to 33, so the last one
    // stands.
    EXPECT_TRUE(feed(balances(Json::array({Json{{"id", 11}, {"type", 1}}, Json{{"id", 22}, {"type", 4}},
                                           Json{{"id", 33}, {"type", 4}}}))));
    EXPECT_EQ(api->balance_id(), 33);
    const Json later = balances(Json::array({Json{{"id", 44}, {"type", 4}}}));
    // The second list finds a balance already chosen and leaves it at 33, although 44 is also of
    // type 4. The raw slot is replaced all the same.
    EXPECT_TRUE(feed(later));
    EXPECT_EQ(api->balance_id(), 33);
    EXPECT_EQ(*api->balances_raw.get(), later);
}

TEST_F(Dispatch, BalancesWithoutPracticeOrWithABrokenEntry)
{
    EXPECT_TRUE(feed(Json{{"name", "balances"}, {"msg", Json::array({Json{{"id", 11}, {"type", 1}}})}}));
    EXPECT_TRUE(api->balance_id().is_null());
    const Json first = *api->balances_raw.get();
    // No balance was chosen by the first list, so the walk may still choose. It takes 22 and then
    // fails at the entry without a type. The choice stays, but the raw slot keeps the first list,
    // because it is written after the walk.
    EXPECT_FALSE(feed(Json{{"name", "balances"}, {"msg", Json::array({Json{{"id", 22}, {"type", 4}}, Json{{"id", 23}}})}}));
    EXPECT_EQ(api->balance_id(), 22);
    EXPECT_EQ(*api->balances_raw.get(), first);
    EXPECT_TRUE(lock_free());
}

TEST_F(Dispatch, ABalanceTheTraderChoseIsNeverReplacedByPractice)
{
    // The swap during the walk expects the id it last saw or set itself. A balance set by hand
    // beforehand does not match, so 22 cannot take its place.
    api->state()->set_balance_id(11);  // REAL, chosen before the list came
    EXPECT_TRUE(feed(Json{{"name", "balances"}, {"msg", Json::array({Json{{"id", 22}, {"type", 4}}})}}));
    EXPECT_EQ(api->balance_id(), 11);
}

// ---- profile, authentication, buy replies, instrument data ----

TEST_F(Dispatch, AuthenticationVerdictsAndIgnoredFailures)
{
    EXPECT_TRUE(feed(Json{{"name", "authenticated"}, {"msg", false}}));
    EXPECT_EQ(*api->authenticated.get(), false);
    EXPECT_TRUE(feed(Json{{"name", "authenticated"}, {"msg", true}}));
    EXPECT_EQ(*api->authenticated.get(), true);
    // A message without a verdict is let go: feed gives true and the last verdict stays. It must
    // not be read as false, which would look like a refused login.
    EXPECT_TRUE(feed(Json{{"name", "authenticated"}}));
    EXPECT_EQ(*api->authenticated.get(), true);
}

TEST_F(Dispatch, ProfileWithoutBodyFailsAndKeepsTheOldOne)
{
    // A body of false is still a body and gets stored. Only the missing member fails, and the
    // stored false is then left alone.
    EXPECT_TRUE(feed(Json{{"name", "profile"}, {"msg", false}}));
    EXPECT_EQ(api->profile.msg(), false);
    EXPECT_FALSE(feed(Json{{"name", "profile"}}));
    EXPECT_EQ(api->profile.msg(), false);
}

TEST_F(Dispatch, CandlesReplyReplacesTheHistoryEvenWhenEmpty)
{
    EXPECT_TRUE(feed(Json{{"name", "candles"}, {"msg", Json{{"candles", Json::array({Json{{"id", 1}}})}}}}));
    EXPECT_EQ(api->candles.candles_data().size(), 1u);
    // An empty list is a proper answer, for instance for a span without candles, so it replaces
    // the earlier history. A body that is no object is let go and changes nothing.
    EXPECT_TRUE(feed(Json{{"name", "candles"}, {"msg", Json{{"candles", Json::array()}}}}));
    EXPECT_TRUE(api->candles.candles_data().is_array());
    EXPECT_TRUE(api->candles.candles_data().empty());
    EXPECT_TRUE(feed(Json{{"name", "candles"}, {"msg", 5}}));  // ignored
    EXPECT_TRUE(api->candles.candles_data().empty());
}

TEST_F(Dispatch, BuyRepliesOfTheLegacyBuy)
{
    // A body that is no map is let go and leaves the slot without a value, so a waiting reader
    // would not take it for a verdict.
    EXPECT_TRUE(feed(Json{{"name", "buyComplete"}, {"msg", "not a map"}}));
    EXPECT_FALSE(api->buy_successful.has_value());
    EXPECT_TRUE(feed(Json{{"name", "buyComplete"}, {"msg", Json{{"isSuccessful", true}, {"result", Json{{"id", 7}}}}}}));
    EXPECT_EQ(*api->buy_successful.get(), true);
    EXPECT_EQ(*api->buy_id.get(), 7);
    // A refused buy carries no result, so the verdict turns false while the id of the earlier buy,
    // 7, stays. A reader has to look at the verdict before it uses the id.
    EXPECT_TRUE(feed(Json{{"name", "buyComplete"}, {"msg", Json{{"isSuccessful", false}}}}));
    EXPECT_EQ(*api->buy_successful.get(), false);
    EXPECT_EQ(*api->buy_id.get(), 7);
    // The second form of the reply shares the verdict slot and needs no result with it. Without
    // isSuccessful it fails.
    EXPECT_TRUE(feed(Json{{"name", "buyV2_result"}, {"msg", Json{{"isSuccessful", true}}}}));
    EXPECT_EQ(*api->buy_successful.get(), true);
    EXPECT_FALSE(feed(Json{{"name", "buyV2_result"}, {"msg", Json::object()}}));
    // Reading the legacy buy request puts no value into its slot.
    (void)api->buy();
    EXPECT_FALSE(api->buy_successful.has_value());
}

TEST_F(Dispatch, OptionRepliesAreFiledUnderTheRequestIdAsText)
{
    // A reply is filed when two things hold: its request id was handed out, and the id is awaited
    // in trade_replies. The loop below sees to the second.
    send_requests(17);
    for (const char* id : {"16", "17"})
        api->trade_replies.expect(id);
    // The number 17 and the text 17 lead to the same key, so the second reply replaces the first
    // and the slot holds a single entry.
    EXPECT_TRUE(feed(Json{{"name", "option"}, {"request_id", 17}, {"msg", Json{{"id", 1}}}}));
    EXPECT_EQ((*api->buy_multi_option.get("17"))["id"], 1);
    EXPECT_TRUE(feed(Json{{"name", "option"}, {"request_id", "17"}, {"msg", Json{{"id", 2}}}}));
    EXPECT_EQ((*api->buy_multi_option.get("17"))["id"], 2);
    EXPECT_EQ(api->buy_multi_option.size(), 1u);
    EXPECT_FALSE(feed(Json{{"name", "option"}, {"msg", Json{{"id", 3}}}}));
    // A refusal names no option.
    EXPECT_TRUE(feed(Json{{"name", "option"}, {"request_id", "16"}, {"msg", Json{{"message", "no"}, {"id", "x"}}}}));
    EXPECT_EQ((*api->buy_multi_option.get("16"))["message"], "no");
    // The events of each option answered are awaited from its answer on.
    EXPECT_TRUE(api->trade_ids.expected(1));
    EXPECT_TRUE(api->trade_ids.expected(2));
    EXPECT_EQ(api->trade_ids.size(), 2u);
}

TEST_F(Dispatch, RepliesToNoRequestOfOursAndOptionIdsThatAreNoIdsAreFiledNowhere)
{
    // Ids 1 to 17 are handed out, so 5 and 17 would be good ones. That makes the odd spellings
    // meaningful: a plus sign, a leading zero, a leading space, 5.0 and a list holding 5 are
    // refused for their form, not for being unknown.
    send_requests(17);
    const std::string huge_text = "1" + std::string(30, '0');
    for (const Json& request_id : {Json(18), Json("18"), Json(0), Json(-1), Json("-1"), Json("+5"), Json("017"),
                                   Json(" 5"), Json(5.0), Json(1e300), Json(true), Json(nullptr), Json("abc"),
                                   Json(huge_text), Json(18446744073709551615ULL), Json::array({5})}) {
        // Names the value in each failure message, since one loop body covers many inputs.
        SCOPED_TRACE(platform::py::dumps(request_id));
        EXPECT_FALSE(feed(Json{{"name", "option"}, {"request_id", request_id}, {"msg", Json{{"id", 1}}}}));
        EXPECT_FALSE(feed(Json{{"name", "order"}, {"request_id", request_id}, {"status", 2000}}));
        EXPECT_FALSE(feed(Json{{"name", "history-positions"}, {"request_id", request_id}, {"msg", Json::object()}}));
        EXPECT_FALSE(feed(Json{{"name", "result"}, {"request_id", request_id}, {"msg", Json{{"success", true}}}}));
    }
    // The same strictness holds for option ids: they must be positive whole numbers in the signed
    // 64-bit range. 7.0 and the text 7 are refused although their value is a whole number, and the
    // reply is refused even when its request id 17 is good.
    for (const Json& id : {Json(0), Json(-7), Json(1.5), Json(7.0), Json("7"), Json(1e300), Json(-1e300), Json(true),
                           Json(18446744073709551615ULL), Json::object()}) {
        SCOPED_TRACE(platform::py::dumps(id));
        EXPECT_FALSE(feed(Json{{"name", "option"}, {"request_id", "17"}, {"msg", Json{{"id", id}}}}));
        EXPECT_FALSE(feed(Json{{"name", "option-opened"}, {"msg", Json{{"option_id", id}}}}));
    }
    // With every feed above refused, the slots are still empty, and no option has become awaited
    // through a reply that failed.
    EXPECT_EQ(api->buy_multi_option.size(), 0u);
    EXPECT_EQ(api->order_data.size(), 0u);
    EXPECT_EQ(api->history_positions.size(), 0u);
    EXPECT_EQ(api->result.size(), 0u);
    EXPECT_EQ(api->order_async.read([](const auto& orders) { return orders.size(); }), 0u);
    EXPECT_EQ(api->trade_ids.size(), 0u);
    EXPECT_TRUE(lock_free());
}

TEST_F(Dispatch, ListInfoDataSetsEachEntryUntilOneFails)
{
    // All three ids are awaited, so whatever is missing later is missing because of the broken
    // entry and not because nobody waits for it.
    for (long long id : {1, 2, 3})
        api->trade_ids.expect(id);
    EXPECT_TRUE(feed(Json{{"name", "listInfoData"}, {"msg", Json::array()}}));
    EXPECT_EQ(api->listinfodata.size(), 0u);
    // The second entry has no game_state and ends the message. The first is already stored and
    // stays; the third is in order but is not reached, so the count is 1.
    EXPECT_FALSE(feed(Json{{"name", "listInfoData"},
                           {"msg", Json::array({Json{{"win", "win"}, {"game_state", 1}, {"id", 1}},
                                                Json{{"win", "loose"}, {"id", 2}},
                                                Json{{"win", "equal"}, {"game_state", 1}, {"id", 3}}})}}));
    EXPECT_EQ(api->listinfodata.size(), 1u);
    EXPECT_EQ(api->listinfodata.get(1)["win"], "win");
    // The record of an option no trade awaits is kept nowhere.
    EXPECT_TRUE(feed(Json{{"name", "listInfoData"},
                          {"msg", Json::array({Json{{"win", "win"}, {"game_state", 1}, {"id", 4}}})}}));
    EXPECT_EQ(api->listinfodata.size(), 1u);
}

// One row for a message name whose slot holds just the latest message. The slot function picks the
// member of the api object to read.
struct WholeCase {
    const char* name;
    bool whole;  // the whole message, else its body
    std::function<platform::ReplySlot<Json>&(DIRoderoRIR&)> slot;
};

class WholeSlots : public Dispatch, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeSlots, TheLatestMessageReplacesTheSlot)
{
    const WholeCase& c = GetParam();
    // The first message carries a request id and the second does not. Comparing with the whole
    // second message would show a member left over from the first, so the slot must be replaced
    // and not merged.
    const Json first{{"name", c.name}, {"msg", Json{{"n", 1}}}, {"request_id", "5"}};
    const Json second{{"name", c.name}, {"msg", Json{{"n", 2}}}};
    EXPECT_TRUE(feed(first));
    EXPECT_TRUE(feed(second));
    auto stored = c.slot(*api).get();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.whole ? second : second["msg"]);
    // When the slot holds the body, a message without one is a failure and the old content stays.
    if (!c.whole) {
        EXPECT_FALSE(feed(Json{{"name", c.name}}));
        EXPECT_EQ(*c.slot(*api).get(), second["msg"]);
    }
}

// The lambdas return auto& so that they hand out the member itself. Without it they would return
// by value, and the reference promised by the slot type would not refer to the api object. A new
// message of this kind needs one more row here.
INSTANTIATE_TEST_SUITE_P(
    Slots, WholeSlots,
    ::testing::Values(
        WholeCase{"options", true, [](DIRoderoRIR& a) -> auto& { return a.get_options_v2_data; }},
        WholeCase{"financial-information", true, [](DIRoderoRIR& a) -> auto& { return a.financial_information; }},
        WholeCase{"strike-list", true, [](DIRoderoRIR& a) -> auto& { return a.strike_list; }},
        WholeCase{"positions", true, [](DIRoderoRIR& a) -> auto& { return a.positions; }},
        WholeCase{"position", true, [](DIRoderoRIR& a) -> auto& { return a.position; }},
        WholeCase{"deferred-orders", true, [](DIRoderoRIR& a) -> auto& { return a.deferred_orders; }},
        WholeCase{"position-history", true, [](DIRoderoRIR& a) -> auto& { return a.position_history; }},
        WholeCase{"available-leverages", true, [](DIRoderoRIR& a) -> auto& { return a.available_leverages; }},
        WholeCase{"order-canceled", true, [](DIRoderoRIR& a) -> auto& { return a.order_canceled; }},
        WholeCase{"position-closed", true, [](DIRoderoRIR& a) -> auto& { return a.close_position_data; }},
        WholeCase{"overnight-fee", true, [](DIRoderoRIR& a) -> auto& { return a.overnight_fee; }},
        WholeCase{"api_game_getoptions_result", true,
                  [](DIRoderoRIR& a) -> auto& { return a.api_game_getoptions_result; }},
        WholeCase{"tpsl-changed", true, [](DIRoderoRIR& a) -> auto& { return a.tpsl_changed_respond; }},
        WholeCase{"auto-margin-call-changed", true,
                  [](DIRoderoRIR& a) -> auto& { return a.auto_margin_call_changed_respond; }},
        WholeCase{"api_option_init_all_result", false,
                  [](DIRoderoRIR& a) -> auto& { return a.api_option_init_all_result; }},
        WholeCase{"initialization-data", false,
                  [](DIRoderoRIR& a) -> auto& { return a.api_option_init_all_result_v2; }},
        WholeCase{"underlying-list", false, [](DIRoderoRIR& a) -> auto& { return a.underlying_list_data; }},
        WholeCase{"instruments", false, [](DIRoderoRIR& a) -> auto& { return a.instruments; }},
        WholeCase{"leaderboard-deals-client", false,
                  [](DIRoderoRIR& a) -> auto& { return a.leaderboard_deals_client; }},
        WholeCase{"user-profile-client", false, [](DIRoderoRIR& a) -> auto& { return a.user_profile_client; }},
        WholeCase{"leaderboard-userinfo-deals-client", false,
                  [](DIRoderoRIR& a) -> auto& { return a.leaderboard_userinfo_deals_client; }},
        WholeCase{"users-availability", false, [](DIRoderoRIR& a) -> auto& { return a.users_availability; }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so a hyphen is
        // replaced: strike-list becomes strike_list. Two rows must not end up with the same
        // result. The cast is needed because isalnum is undefined for negative char values.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// One row for a message name whose replies are kept per request id. It states the kind of key, the
// part of the message that is stored, and what a reply without a request id does.
struct KeyedCase {
    const char* name;
    Json body;
    bool by_text;            // keyed by the request id as text, else as received
    const char* value;       // "whole", "msg" or a member of msg
    bool ignores_failures;   // a missing request id is let go
    std::function<std::optional<Json>(DIRoderoRIR&, const Json& key)> get;
};

class KeyedSlots : public Dispatch, public ::testing::WithParamInterface<KeyedCase> {};

TEST_P(KeyedSlots, RepliesAreFiledUnderTheirRequestId)
{
    const KeyedCase& c = GetParam();
    // Replies to 17 and 18 are fed below, so at least 18 ids have to be handed out first.
    send_requests(18);
    // Trade replies are filed only while their requests are awaited.
    for (const char* id : {"17", "18"})
        api->trade_replies.expect(id);
    const Json by_number{{"name", c.name}, {"msg", c.body}, {"request_id", 17}};
    const Json by_text{{"name", c.name}, {"msg", c.body}, {"request_id", "17"}};
    const Json other{{"name", c.name}, {"msg", c.body}, {"request_id", "18"}};
    // Works out what the slot must hold from the message just fed. For the option row that is the
    // body, for the result row the success member, and for the order row the message as it came.
    auto expected = [&](const Json& m) -> Json {
        const std::string v = c.value;
        if (v == "whole")
            return m;
        if (v == "msg")
            return m["msg"];
        return m["msg"][v];
    };
    EXPECT_TRUE(feed(by_number));
    // Slots keyed by text hold the number 17 under the text 17. The others keep the key as it was
    // received, so the number and the text are two entries and asking with the text finds nothing
    // yet.
    if (c.by_text) {
        EXPECT_EQ(c.get(*api, "17"), expected(by_number));
    } else {
        EXPECT_EQ(c.get(*api, 17), expected(by_number));
        EXPECT_FALSE(c.get(*api, "17"));
    }
    EXPECT_TRUE(feed(by_text));
    EXPECT_EQ(c.get(*api, "17"), expected(by_text));
    // A reply to another request gets its own entry and leaves the one under 17 untouched.
    EXPECT_TRUE(feed(other));
    EXPECT_EQ(c.get(*api, "18"), expected(other));
    EXPECT_EQ(c.get(*api, "17"), expected(by_text));
    // Without a request id the outcome depends on the row: digital-option-placed is let go and
    // gives true, the other rows fail.
    const bool ok = feed(Json{{"name", c.name}, {"msg", c.body}});
    EXPECT_EQ(ok, c.ignores_failures);
    EXPECT_TRUE(lock_free());
}

template <class Slot>
std::function<std::optional<Json>(DIRoderoRIR&, const Json&)> by_received(Slot DIRoderoRIR::*slot)
{
    // Captures a pointer to the member and not a slot, so one table row works with the fresh api
    // object of each test. The Json key is passed on unchanged, which keeps a number and a text
    // apart.
    return [slot](DIRoderoRIR& a, const Json& key) { return (a.*slot).get(key); };
}

template <class Slot>
std::function<std::optional<Json>(DIRoderoRIR&, const Json&)> by_text(Slot DIRoderoRIR::*slot)
{
    // Turns the Json key into plain text first, because these slots are keyed by strings. The Json
    // text 17 becomes the two characters without quotes.
    return [slot](DIRoderoRIR& a, const Json& key) { return (a.*slot).get(platform::py::str(key)); };
}

INSTANTIATE_TEST_SUITE_P(
    Slots, KeyedSlots,
    ::testing::Values(
        KeyedCase{"order", Json{{"id", 1}}, false, "whole", false, by_received(&DIRoderoRIR::order_data)},
        KeyedCase{"sold-options", Json{{"ok", 1}}, false, "whole", false,
                  by_received(&DIRoderoRIR::sold_options_respond)},
        KeyedCase{"digital-option-placed", Json{{"id", 9}}, false, "whole", true,
                  by_received(&DIRoderoRIR::digital_option_placed)},
        KeyedCase{"transactions", Json{{"t", 1}}, false, "whole", false, by_received(&DIRoderoRIR::transactions)},
        KeyedCase{"active-exposure", Json{{"e", 1}}, false, "whole", false,
                  by_received(&DIRoderoRIR::active_exposure)},
        KeyedCase{"top-assets", Json{{"data", 1}}, false, "msg", false,
                  by_received(&DIRoderoRIR::get_top_assets_data)},
        KeyedCase{"order-placed-temp", Json{{"id", 55}}, false, "id", false,
                  by_received(&DIRoderoRIR::buy_order_id)},
        KeyedCase{"history", Json{{"h", 1}}, true, "whole", false, by_text(&DIRoderoRIR::position_history_v2)},
        KeyedCase{"history-positions", Json{{"h", 2}}, true, "whole", false,
                  by_text(&DIRoderoRIR::history_positions)},
        KeyedCase{"option", Json{{"id", 3}}, true, "msg", false, by_text(&DIRoderoRIR::buy_multi_option)},
        KeyedCase{"result", Json{{"success", true}}, true, "success", false, by_text(&DIRoderoRIR::result)}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// ---- order and position changes ----

Json portfolio_event(const char* name, Json service, Json msg)
{
    // Builds the shape shared by order and position changes.
    Json m{{"name", name}, {"msg", std::move(msg)}};
    // A null service leaves the member out altogether, which is a different case from a service
    // with another name.
    if (!service.is_null())
        m["microserviceName"] = service;
    return m;
}

TEST_F(Dispatch, DigitalOrderChangesAreFiledUnderPositionAndOrderId)
{
    // A trade awaits the order; the change names its position, which is
    // awaited from then on.
    api->trade_ids.expect(700);
    // Only the order 700 is awaited when the change comes. The change itself links it to position
    // 500, and it is filed under both ids.
    const Json m = portfolio_event("order-changed", "portfolio",
                                   Json{{"source", "digital-options"},
                                        {"raw_event", Json{{"position_id", 500}, {"id", 700}}}});
    EXPECT_TRUE(feed(m));
    EXPECT_EQ(order(500, "order-changed"), m);
    EXPECT_EQ(order(700, "order-changed"), m);
    EXPECT_TRUE(api->trade_ids.expected(500));
    // Ids 1 and 2 are awaited on purpose. The three messages below are then ignored for their
    // source or their service, and not because nobody waits for the ids.
    for (long long id : {1, 2})
        api->trade_ids.expect(id);
    for (const Json& ignored :
         {portfolio_event("order-changed", "portfolio",
                          Json{{"source", "binary-options"}, {"raw_event", Json{{"position_id", 1}, {"id", 2}}}}),
          portfolio_event("order-changed", "portfolio",
                          Json{{"source", "trading"}, {"raw_event", Json{{"position_id", 1}, {"id", 2}}}}),
          portfolio_event("order-changed", "other",
                          Json{{"source", "digital-options"}, {"raw_event", Json{{"position_id", 1}, {"id", 2}}}})}) {
        EXPECT_TRUE(feed(ignored));
    }
    EXPECT_FALSE(order(1, "order-changed"));
    EXPECT_FALSE(order(2, "order-changed"));
    // The change of an order no trade awaits is filed nowhere, nor is its
    // position awaited because of it.
    EXPECT_TRUE(feed(portfolio_event("order-changed", "portfolio",
                                     Json{{"source", "digital-options"},
                                          {"raw_event", Json{{"position_id", 501}, {"id", 701}}}})));
    EXPECT_FALSE(order(501, "order-changed"));
    EXPECT_FALSE(order(701, "order-changed"));
    EXPECT_FALSE(api->trade_ids.expected(501));
}

TEST_F(Dispatch, OpenDigitalPositionIsFiledEverywhere)
{
    api->trade_ids.expect(700);
    // The order id comes from the list in raw_event, the position id from external_id. The awaited
    // order 700 is enough to have the message filed under 500 too.
    const Json m = portfolio_event("position-changed", "portfolio",
                                   Json{{"source", "digital-options"}, {"status", "open"}, {"external_id", 500},
                                        {"raw_event", Json{{"order_ids", Json::array({700})}}}});
    EXPECT_TRUE(feed(m));
    EXPECT_EQ(*api->position_changed.get(), m);
    EXPECT_EQ(order(700, "position-changed"), m);
    EXPECT_EQ(order(500, "position-changed"), m);
    EXPECT_EQ(api->digital_opened.get(500), m);
    // The open position goes to the slot of its own source; the one for binary options stays
    // empty.
    EXPECT_FALSE(api->socket_option_opened.get(500));
    // Once the trade has forgotten its ids, later events of them are dropped.
    api->trade_ids.forget(700);
    api->trade_ids.forget(500);
    EXPECT_FALSE(order(500, "position-changed"));
    EXPECT_FALSE(api->digital_opened.get(500));
    EXPECT_TRUE(feed(m));
    EXPECT_FALSE(order(700, "position-changed"));
    EXPECT_FALSE(order(500, "position-changed"));
    EXPECT_FALSE(api->digital_opened.get(500));
}

// The broker's services send an order's events and its placement answer
// apart: an event of an order no trade awaits yet is kept, and the answer
// that makes the order awaited files it, within a count and an age.
TEST_F(Dispatch, EventsBeforeTheirOrdersAnswerAreFiledByItWithinTheirBounds)
{
    // A fixed clock that moves only when told makes the age check exact. With the real clock the
    // outcome at the bound would depend on how fast the test runs.
    test_support::PinnedClock pinned(std::chrono::seconds(1700000000));
    const auto change = [](long long order) {
        return portfolio_event("order-changed", "portfolio",
                               Json{{"source", "digital-options"},
                                    {"raw_event", Json{{"position_id", order + 1000000}, {"id", order}}}});
    };
    const Json opened = portfolio_event("position-changed", "portfolio",
                                        Json{{"source", "digital-options"}, {"status", "open"}, {"external_id", 1000700},
                                             {"raw_event", Json{{"order_ids", Json::array({700})}}}});
    EXPECT_TRUE(feed(opened));
    EXPECT_TRUE(feed(change(700)));
    EXPECT_FALSE(order(700, "order-changed"));
    // Neither event has an awaited id yet. Both are handled without an error and held back, which
    // kept() counts as 2.
    EXPECT_EQ(api->trade_ids.kept(), 2u);
    send_requests(1);
    api->trade_replies.expect("1");
    // The answer makes order 700 awaited and thereby hands out the two kept events. They link the
    // order to position 1000700, so that id is awaited too, and nothing is left in the store of
    // early events.
    EXPECT_TRUE(feed(Json{{"name", "digital-option-placed"}, {"request_id", "1"}, {"msg", Json{{"id", 700}}}}));
    EXPECT_EQ(order(700, "order-changed"), change(700));
    EXPECT_EQ(order(1000700, "order-changed"), change(700));
    EXPECT_EQ(order(700, "position-changed"), opened);
    EXPECT_EQ(order(1000700, "position-changed"), opened);
    EXPECT_EQ(api->digital_opened.get(1000700), opened);
    EXPECT_TRUE(api->trade_ids.expected(1000700));
    EXPECT_EQ(api->trade_ids.kept(), 0u);

    // Past the count the oldest go: of a flood of events of orders nobody
    // placed, only the newest are kept.
    const std::size_t count = DIRoderoRIR::kEarlyEvents;
    // Feeds one event more than the store holds, with orders numbered from 1. The event of order 1
    // is the oldest and has to go, while that of order 2 is the oldest to stay.
    for (std::size_t i = 1; i <= count + 1; ++i)
        EXPECT_TRUE(feed(change(static_cast<long long>(i))));
    EXPECT_EQ(api->trade_ids.kept(), count);
    api->trade_ids.expect(1);
    EXPECT_FALSE(order(1, "order-changed")) << "the oldest went";
    api->trade_ids.expect(2);
    EXPECT_EQ(order(2, "order-changed"), change(2));

    // Past its age a kept event is handed to no claim.
    pinned.clock().advance(DIRoderoRIR::kEarlyEventAge);
    api->trade_ids.expect(3);
    EXPECT_EQ(order(3, "order-changed"), change(3)) << "as old as the bound";
    pinned.clock().advance(1us);
    EXPECT_EQ(api->trade_ids.kept(), 0u);
    api->trade_ids.expect(4);
    EXPECT_FALSE(order(4, "order-changed"));
}

TEST_F(Dispatch, PositionChangesOfOtherSourcesAndServices)
{
    // Order 11 and the positions 901, 20 and 30 are awaited. Position 10 is left out, because the
    // message about order 11 brings it in.
    for (long long id : {11, 901, 20, 30})
        api->trade_ids.expect(id);
    // For the source trading the service name does not matter. The change is filed under order 11
    // and position 10, but not in the two slots for opened options.
    const Json trading = portfolio_event("position-changed", "elsewhere",
                                         Json{{"source", "trading"}, {"status", "open"}, {"external_id", 10},
                                              {"raw_event", Json{{"order_ids", Json::array({11})}}}});
    EXPECT_TRUE(feed(trading));
    EXPECT_EQ(order(11, "position-changed"), trading);
    EXPECT_EQ(order(10, "position-changed"), trading);
    EXPECT_EQ(api->digital_opened.size() + api->socket_option_opened.size(), 0u);

    // A binary option has no order list in its message; its external_id alone says where the event
    // is filed, and an open one goes to socket_option_opened too.
    const Json binary = portfolio_event("position-changed", "portfolio",
                                        Json{{"source", "binary-options"}, {"status", "open"}, {"external_id", 901}});
    EXPECT_TRUE(feed(binary));
    EXPECT_EQ(order(901, "position-changed"), binary);
    EXPECT_EQ(api->socket_option_opened.get(901), binary);
    // An id in a text is no id: nothing is filed under it.
    const Json text_id = portfolio_event("position-changed", "elsewhere",
                                         Json{{"source", "binary-options"}, {"status", "open"},
                                              {"external_id", "902"}});
    EXPECT_FALSE(feed(text_id));
    // Both spellings are looked up, as the slot could hold the id as a text or as a number.
    EXPECT_FALSE(api->socket_option_opened.get("902"));
    EXPECT_FALSE(api->socket_option_opened.get(902));

    // A digital position from another service is treated in halves: it reaches digital_opened, but
    // the event store under 20 stays empty although 20 is awaited.
    const Json digital_elsewhere = portfolio_event("position-changed", "elsewhere",
                                                   Json{{"source", "digital-options"}, {"status", "open"},
                                                        {"external_id", 20}});
    EXPECT_TRUE(feed(digital_elsewhere));
    EXPECT_FALSE(order(20, "position-changed"));
    EXPECT_EQ(api->digital_opened.get(20), digital_elsewhere);

    // The status decides about the slot for opened options. A closed position is filed as an event
    // and leaves that slot alone.
    const Json closed = portfolio_event("position-changed", "portfolio",
                                        Json{{"source", "binary-options"}, {"status", "closed"}, {"external_id", 30}});
    EXPECT_TRUE(feed(closed));
    EXPECT_EQ(order(30, "position-changed"), closed);
    EXPECT_FALSE(api->socket_option_opened.get(30));

    // The extra member makes this message differ from the first one for 901, so the checks can
    // tell that both places were replaced.
    const Json again = portfolio_event("position-changed", "portfolio",
                                       Json{{"source", "binary-options"}, {"status", "open"}, {"external_id", 901},
                                            {"v", 2}});
    EXPECT_TRUE(feed(again));
    EXPECT_EQ(order(901, "position-changed"), again);
    EXPECT_EQ(api->socket_option_opened.get(901), again);
}

TEST_F(Dispatch, BrokenPositionChangesStillReplaceTheLastPosition)
{
    const Json empty_ids = portfolio_event("position-changed", "portfolio",
                                           Json{{"source", "trading"}, {"external_id", 5},
                                                {"raw_event", Json{{"order_ids", Json::array()}}}});
    // The slot for the last position is written before the ids are read. An empty order list
    // therefore fails, yet the slot already holds this message; nothing is filed under 5.
    EXPECT_FALSE(feed(empty_ids));
    EXPECT_EQ(*api->position_changed.get(), empty_ids);
    EXPECT_FALSE(order(5, "position-changed"));
    // Passing null leaves the service name out, and the handling fails on the missing member. The
    // last position is replaced here too.
    const Json no_service = portfolio_event("position-changed", nullptr, Json{{"source", "trading"}});
    EXPECT_FALSE(feed(no_service));
    EXPECT_EQ(*api->position_changed.get(), no_service);
    EXPECT_TRUE(lock_free());
}

// ---- option events and trading replies ----

TEST_F(Dispatch, OptionEventsSitSideBySideUnderTheOptionId)
{
    api->trade_ids.expect(501);
    const Json opened{{"name", "option-opened"}, {"msg", Json{{"option_id", 501}}}};
    const Json closed{{"name", "option-closed"}, {"msg", Json{{"option_id", 501}, {"win", "win"}}}};
    EXPECT_TRUE(feed(opened));
    EXPECT_TRUE(feed(closed));
    EXPECT_EQ(order(501, "option-opened"), opened);
    EXPECT_EQ(order(501, "option-closed"), closed);
    // Within one id the event name is the second key. A second option-closed replaces the first,
    // while option-opened under the same id is not touched.
    const Json closed_again{{"name", "option-closed"}, {"msg", Json{{"option_id", 501}, {"win", "loose"}}}};
    EXPECT_TRUE(feed(closed_again));
    EXPECT_EQ(order(501, "option-closed"), closed_again);
    EXPECT_EQ(order(501, "option-opened"), opened);
    // Even a text that spells the awaited id 501 is refused, so the stored event cannot be changed
    // by a message with the wrong type.
    EXPECT_FALSE(feed(Json{{"name", "option-closed"}, {"msg", Json{{"option_id", "abc"}}}}));
    EXPECT_FALSE(feed(Json{{"name", "option-closed"}, {"msg", Json{{"option_id", "501"}}}}));
    EXPECT_EQ(order(501, "option-closed"), closed_again);
    // Those of an option no trade awaits are filed nowhere.
    EXPECT_TRUE(feed(Json{{"name", "option-closed"}, {"msg", Json{{"option_id", 502}}}}));
    EXPECT_FALSE(order(502, "option-closed"));
}

TEST_F(Dispatch, SmallerTradingReplies)
{
    EXPECT_TRUE(feed(Json{{"name", "top-assets-updated"}, {"msg", Json{{"instrument_type", "forex"}, {"data", 1}}}}));
    EXPECT_TRUE(feed(Json{{"name", "top-assets-updated"}, {"msg", Json{{"instrument_type", "forex"}, {"data", 2}}}}));
    // The slot is keyed by the instrument type and holds the data member alone. The second message
    // replaces the first.
    EXPECT_EQ(api->top_assets_updated_data.get("forex"), Json(2));

    EXPECT_TRUE(feed(Json{{"name", "traders-mood-changed"}, {"msg", Json{{"asset_id", 1}, {"value", 0.6}}}}));
    EXPECT_EQ(api->traders_mood.get(1), Json(0.6));

    // A reply without isSuccessful is accepted and leaves the verdict null, so null means not
    // known and is not the same as false. The next reply fills both the verdict and the full body.
    EXPECT_TRUE(feed(Json{{"name", "api_game_betinfo_result"}, {"msg", Json{{"result", 1}}}}));
    EXPECT_TRUE(api->game_betinfo.isSuccessful().is_null());
    EXPECT_TRUE(feed(Json{{"name", "api_game_betinfo_result"}, {"msg", Json{{"isSuccessful", true}, {"x", 1}}}}));
    EXPECT_EQ(api->game_betinfo.isSuccessful(), true);
    EXPECT_EQ(api->game_betinfo.dict()["x"], 1);

    EXPECT_TRUE(feed(Json{{"name", "result"}, {"request_id", ""}, {"msg", Json{{"success", true}}}}));
    EXPECT_EQ(api->result.size(), 0u);
    send_requests(42);
    api->trade_replies.expect("42");
    EXPECT_TRUE(feed(Json{{"name", "result"}, {"request_id", "42"}, {"msg", Json{{"success", true}}}}));
    EXPECT_EQ(api->result.get("42"), Json(true));
}

// ---- digital option prices ----

Json price_entry(const char* strike, Json call_ask, Json put_ask, const std::string& minutes = "5")
{
    // The symbol carries the option length between the T and the M, in minutes: T5M stands for a
    // period of 300 seconds. C or P after it tells the call from the put.
    Json call{{"symbol", "doEURUSD202401011200T" + minutes + "MCSPT"}};
    Json put{{"symbol", "doEURUSD202401011200T" + minutes + "MPSPT"}};
    // A discarded value means that the ask member is left out. Null cannot play that part, as a
    // test below has to send an ask that is present and null.
    if (!call_ask.is_discarded())
        call["ask"] = call_ask;
    if (!put_ask.is_discarded())
        put["ask"] = put_ask;
    return Json{{"strike", strike}, {"call", call}, {"put", put}};
}

// Marks an ask to be left out of a price entry; it is not sent itself.
const Json kNoAsk = Json(Json::value_t::discarded);

TEST_F(Dispatch, ClientPricesBecomeProfitsPerAssetAndPeriod)
{
    const Json m{{"name", "client-price-generated"},
                 {"msg", Json{{"asset_id", 1},
                              {"prices", Json::array({price_entry("SPT", 80, 20), price_entry("1.1", "50", kNoAsk)})}}}};
    EXPECT_TRUE(feed(m));
    // The profit is what is left up to 100, in percent of the ask. For the call ask of 80 that is
    // 20 / 80, or 25. The put ask of 20 would give 400, so the result also shows which side is
    // used.
    EXPECT_EQ(at2(api->digital_profit, "EURUSD", 300), Json(25.0));
    EXPECT_EQ(at2(api->instrument_quotes_generated_raw_data, "EURUSD", 300), m);
    // The strike map lists the strike prices; the spot level is not one of them.
    const Json table = *at2(api->instrument_quites_generated_data, "EURUSD", 300);
    // The ask of 50 comes as a text and still gives 50 / 50, or 100. The put has no ask, so its
    // profit is present and null. The keys are the strike prices as text.
    EXPECT_EQ(table, (Json{{"1.1",
                            {{"call", {{"id", "doEURUSD202401011200T5MCSPT"}, {"profit", 100.0}}},
                             {"put", {{"id", "doEURUSD202401011200T5MPSPT"}, {"profit", nullptr}}}}}}));
    EXPECT_FALSE(table.contains("SPT"));

    // A message whose only level is the spot one files an empty strike map.
    EXPECT_TRUE(feed(Json{{"name", "client-price-generated"},
                          {"msg", Json{{"asset_id", 1}, {"prices", Json::array({price_entry("SPT", 50, 50, "15")})}}}}));
    // A length of 15 minutes is filed under 900 seconds, and an ask of 50 gives a profit of 100.
    EXPECT_EQ(at2(api->digital_profit, "EURUSD", 900), Json(100.0));
    EXPECT_EQ(at2(api->instrument_quites_generated_data, "EURUSD", 900), Json::object());

    // Another period of the same asset leaves period 300 alone.
    EXPECT_TRUE(feed(Json{{"name", "client-price-generated"},
                          {"msg", Json{{"asset_id", 1}, {"prices", Json::array({price_entry("SPT", kNoAsk, 50, "1")})}}}}));
    // A spot level without a call ask files a null profit. The arrow on the optional also needs
    // the entry to be there, so this is a stored null and not a missing period.
    EXPECT_TRUE(at2(api->digital_profit, "EURUSD", 60)->is_null());
    EXPECT_EQ(at2(api->digital_profit, "EURUSD", 300), Json(25.0));
}

TEST_F(Dispatch, ClientPricesWithoutSpotOrWithBadAsksStoreNothing)
{
    const auto message = [](Json prices, Json asset = 1) {
        return Json{{"name", "client-price-generated"}, {"msg", Json{{"asset_id", asset}, {"prices", prices}}}};
    };
    // The period and the profit are taken from the spot entry. A message without one fails before
    // anything is filed, although its other strike is well formed.
    EXPECT_FALSE(feed(message(Json::array({price_entry("1.1", 80, 20)}))));
    EXPECT_FALSE(at2(api->digital_profit, "EURUSD", 300));
    EXPECT_FALSE(at2(api->instrument_quites_generated_data, "EURUSD", 300));
    // An ask of 0 would be a divisor of zero and is refused. A text that is no number and an ask
    // of null are refused as well, whereas an ask that is left out passes as no profit.
    EXPECT_FALSE(feed(message(Json::array({price_entry("SPT", 0, 20)}))));
    EXPECT_FALSE(feed(message(Json::array({price_entry("SPT", "x", 20)}))));
    EXPECT_FALSE(feed(message(Json::array({price_entry("SPT", nullptr, 20)}))));
    EXPECT_FALSE(feed(message(Json::array({price_entry("SPT", 80, 20)}), 999999)));
    EXPECT_FALSE(at2(api->digital_profit, "EURUSD", 300));
    // The same prices that failed for an unknown asset pass for id 901, which is filed under the
    // first of its two names.
    EXPECT_TRUE(feed(message(Json::array({price_entry("SPT", 80, 20)}), 901)));
    EXPECT_TRUE(at2(api->digital_profit, "BLTL-CHIX", 300));
}

TEST_F(Dispatch, ASpotSymbolWhoseOptionLengthIsOutOfRangeIsRefused)
{
    const auto message = [](const std::string& minutes) {
        return Json{{"name", "client-price-generated"},
                    {"msg", Json{{"asset_id", 1}, {"prices", Json::array({price_entry("SPT", 80, 20, minutes)})}}}};
    };
    const auto filed_for_eurusd = [&] {
        // Adds up the entries of the three stores a price message writes to, so a single 0 shows
        // that a refused message left no trace in one of them.
        return api->digital_profit.read([](const auto& d) { return d.count("EURUSD"); })
               + api->instrument_quites_generated_data.read([](const auto& d) { return d.count("EURUSD"); })
               + api->instrument_quotes_generated_raw_data.read([](const auto& d) { return d.count("EURUSD"); });
    };
    // 153722867280912930 minutes are the most whose seconds fit in a long long.
    for (const char* minutes : {"999999999999999999", "153722867280912931", "9223372036854775807", "0", "-5",
                                "99999999999999999999"}) {
        SCOPED_TRACE(minutes);
        EXPECT_FALSE(feed(message(minutes)));
        EXPECT_EQ(filed_for_eurusd(), 0u);
    }
    // The largest accepted length gives exactly 9223372036854775800 seconds, the key checked next.
    // This shows that the bound is not drawn one minute too low.
    EXPECT_TRUE(feed(message("153722867280912930")));
    EXPECT_TRUE(at2(api->digital_profit, "EURUSD", 9223372036854775800LL));
    EXPECT_TRUE(lock_free());
}

// ---- quotes and live deals ----

Json quotes(Json active, Json period, Json quote_list)
{
    // The asset, the period in seconds and the quotes vary between the tests; the timestamp is
    // fixed, so one known value can be checked.
    return Json{{"name", "instrument-quotes-generated"},
                {"msg", Json{{"active", active}, {"expiration", Json{{"period", period}, {"timestamp", 1700000300}}},
                             {"quotes", quote_list}}}};
}

Json quote(Json ask, Json symbols)
{
    // One quote can name several symbols, which then share its ask price.
    return Json{{"price", Json{{"ask", ask}}}, {"symbols", symbols}};
}

TEST_F(Dispatch, QuotesBecomeProfitsPerSymbol)
{
    // An ask of 40 leaves 60, and 60 / 40 is a profit of 150 for both A and B. The text 40 gives
    // the same for D. A null ask is allowed here and gives C a null profit.
    const Json first = quotes(1, 300, Json::array({quote(40, Json::array({"A", "B"})), quote(nullptr, Json::array({"C"})),
                                                   quote("40", Json::array({"D"}))}));
    EXPECT_TRUE(feed(first));
    const Json table = *at2(api->instrument_quites_generated_data, "EURUSD", 300);
    EXPECT_EQ(table["A"], 150.0);
    EXPECT_EQ(table["B"], 150.0);
    EXPECT_TRUE(table["C"].is_null());
    EXPECT_EQ(table["D"], 150.0);
    EXPECT_EQ(at2(api->instrument_quites_generated_timestamp, "EURUSD", 300), Json(1700000300));
    EXPECT_EQ(at2(api->instrument_quotes_generated_raw_data, "EURUSD", 300), first);

    // The new message brings a fresh table for the period, so B, C and D are gone and A has 25
    // from its ask of 80.
    EXPECT_TRUE(feed(quotes(1, 300, Json::array({quote(80, Json::array({"A"}))}))));
    const Json replaced = *at2(api->instrument_quites_generated_data, "EURUSD", 300);
    EXPECT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced["A"], 25.0);

    // Without quotes an empty table is filed for period 60. The table of period 300 is not
    // affected.
    EXPECT_TRUE(feed(quotes(1, 60, Json::array())));
    EXPECT_TRUE(at2(api->instrument_quites_generated_data, "EURUSD", 60)->empty());
    EXPECT_EQ(at2(api->instrument_quites_generated_data, "EURUSD", 300), replaced);

    EXPECT_FALSE(feed(quotes(999999, 300, Json::array())));
    // The ask of 0 fails while the new table is being worked out. It is put in place only when
    // complete, so the earlier one with A stays as it was.
    EXPECT_FALSE(feed(quotes(1, 300, Json::array({quote(0, Json::array({"Z"}))}))));
    EXPECT_EQ(at2(api->instrument_quites_generated_data, "EURUSD", 300), replaced);
}

TEST_F(Dispatch, LiveDealsQueueNewestFirstPerNameAssetAndType)
{
    // The three deal messages name their asset and type members differently, so the member names
    // are parameters. The number n tells the deals apart.
    const auto deal = [](const char* name, const char* asset_key, const char* type_key, int n) {
        return Json{{"name", name}, {"msg", Json{{asset_key, 1}, {type_key, "turbo"}, {"n", n}}}};
    };
    EXPECT_TRUE(feed(deal("live-deal-binary-option-placed", "active_id", "option_type", 1)));
    EXPECT_TRUE(feed(deal("live-deal-binary-option-placed", "active_id", "option_type", 2)));
    EXPECT_TRUE(feed(deal("live-deal", "instrument_active_id", "instrument_type", 3)));
    EXPECT_TRUE(feed(deal("live-deal-digital-option", "instrument_active_id", "expiration_type", 4)));
    auto queue = [&](const std::string& name) {
        // The message name is the outermost key, so deals of the same asset and type under
        // different names do not mix. A missing key would throw from at and fail the test.
        return api->live_deal_data.read([&](const auto& d) { return d.at(name).at("EURUSD").at(Json("turbo")); });
    };
    const auto binary = queue("live-deal-binary-option-placed");
    ASSERT_EQ(binary.items.size(), 2u);
    // The later deal, number 2, stands in front. A queue made by the dispatcher has no limit.
    EXPECT_EQ(binary.items[0]["n"], 2);
    EXPECT_FALSE(binary.maxlen);
    EXPECT_EQ(queue("live-deal").items.size(), 1u);
    EXPECT_EQ(queue("live-deal-digital-option").items.size(), 1u);

    // A queue with a limit (the facade's clear) keeps the newest deals.
    api->live_deal_data.write([](auto& d) {
        auto& q = d["live-deal"]["EURUSD"][Json("turbo")];
        // A fresh queue drops deal 3, which was filed above. The limit is kept in the queue
        // itself, so the dispatcher has to respect it when it adds to an existing queue.
        q = diroderorir::DealQueue{};
        q.maxlen = 3;
    });
    // Deals 10 to 13 go into a queue of 3. The queue then reads 13, 12, 11, and deal 10 has fallen
    // off the far end.
    for (int n = 10; n < 14; ++n)
        EXPECT_TRUE(feed(deal("live-deal", "instrument_active_id", "instrument_type", n)));
    const auto bounded = queue("live-deal");
    ASSERT_EQ(bounded.items.size(), 3u);
    EXPECT_EQ(bounded.items[0]["n"], 13);
    EXPECT_EQ(bounded.items[2]["n"], 11);

    EXPECT_FALSE(feed(Json{{"name", "live-deal"}, {"msg", Json{{"instrument_active_id", 999999}, {"instrument_type", "x"}}}}));
}

// ---- account data ----

TEST_F(Dispatch, AccountReplies)
{
    EXPECT_TRUE(feed(Json{{"name", "training-balance-reset"}, {"msg", Json{{"isSuccessful", false}}}}));
    // A refusal is stored as false, which a reader can tell from an answer that has not come yet.
    EXPECT_EQ(api->training_balance_reset_request.get(), Json(false));

    EXPECT_TRUE(feed(Json{{"name", "balance-changed"},
                          {"msg", Json{{"current_balance", Json{{"id", 11}, {"amount", 100}}}}}}));
    EXPECT_TRUE(feed(Json{{"name", "balance-changed"},
                          {"msg", Json{{"current_balance", Json{{"id", 22}, {"amount", 5}}}}}}));
    EXPECT_TRUE(feed(Json{{"name", "balance-changed"},
                          {"msg", Json{{"current_balance", Json{{"id", 11}, {"amount", 90.5}}}}}}));
    // Amounts are kept per balance id: 90.5 has replaced the 100 of balance 11, and the message
    // about 22 in between did not disturb it.
    EXPECT_EQ(api->balance.get(11), Json(90.5));
    EXPECT_EQ(api->balance.get(22), Json(5));
    // A change without an amount fails, and the last known amount of 5 stays.
    EXPECT_FALSE(feed(Json{{"name", "balance-changed"}, {"msg", Json{{"current_balance", Json{{"id", 22}}}}}}));
    EXPECT_EQ(api->balance.get(22), Json(5));
}

TEST_F(Dispatch, SlotsOfTwoConnectionObjectsAreSeparate)
{
    api->trade_ids.expect(1);
    const Json m{{"name", "option-opened"}, {"msg", Json{{"option_id", 1}}}};
    EXPECT_TRUE(feed(m));
    EXPECT_TRUE(order(1, "option-opened"));
    auto other = std::make_shared<RecordingApi>("127.0.0.1:9", "u", "p");
    // The second object gets its own socket and state, so the difference in object ids is one
    // between two prepared connections.
    other->prepare_websocket();
    EXPECT_TRUE(other->order_async.read([](const auto& o) { return o.empty(); }));
    // This slot starts with an empty list even before the first message, so its having a value
    // does not mean that an answer has come.
    EXPECT_EQ(*other->api_option_init_all_result.get(), Json::array());
    EXPECT_NE(other->object_id(), api->object_id());
}

}  // namespace
