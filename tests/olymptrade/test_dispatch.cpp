// The dispatcher of incoming Olymp Trade frames, fed frame texts directly on
// a connection whose socket is prepared but not started: a table of frames
// with every event number it files, frames of several events with a
// malformed one among them, the whole-frame answers, the observer, the live
// candles and the send lock left free on every road; answers that nobody
// waits for (any more) dropped on arrival, and numbers out of range refused.
#include "olymptrade_client/api.h"
#include "olymptrade_client/global_value.h"
#include "olymptrade_client/ws/client.h"
#include "platform/json.h"
#include "platform/pytext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace olymptrade_client;
using platform::Json;

namespace {

// Frames go straight into on_message on the test's own thread, so what a frame filed can be
// checked right after feed. The members are public because the check functions of the frame tables
// read the fixture from outside the class.
class OlymptradeDispatch : public ::testing::Test {
public:
    // Besides gtest's own call, the table tests call this again for each row. It replaces the
    // connection and its client, and empties the observer and the live candle table, which are
    // global and would otherwise carry over from the row before.
    void SetUp() override
    {
        api = Connection::create("wss://127.0.0.1:9/otp", "trader@example.test", "pw", ConnectOptions{});
        client = api->prepare_websocket("session=s;");
        global_value::set_client_callback(nullptr);
        global_value::real_time_candle_update().clear();
    }
    // The observers set by the tests capture locals by reference, so one left in place would work
    // on dangling references at a later frame.
    void TearDown() override
    {
        global_value::set_client_callback(nullptr);
        global_value::real_time_candle_update().clear();
    }
    void feed(const std::string& text) { client->on_message(client->wss(), text, false); }
    // The request ids and deals the table's frames answer, as if their
    // requests and orders were waiting.
    void await_table_answers()
    {
        // Has to run before the frame is fed, since an answer whose id is not expected is dropped
        // on arrival. The empty id serves the row whose uuid is cut as an empty text, and
        // "balance" is the fixed key of an answer that carries no uuid.
        for (const char* id : {"5", "", "3", "8", "11", "12", "13", "21", "23", "30", "31", "41", "balance"})
            api->requests.expect(Json(id));
        for (int deal : {5001, 6001})
            api->deals.expect(Json(deal));
    }
    // How many entries of raw_e98 are filed under a text (a request id,
    // "balance", "e_70") rather than an event number.
    std::size_t text_keys() const
    {
        return api->raw_e98.read([](const std::map<Json, Json>& m) {
            return std::size_t(std::count_if(m.begin(), m.end(), [](const auto& kv) { return kv.first.is_string(); }));
        });
    }
    std::optional<Json> raw(const Json& key) const { return api->raw_e98.get(key); }
    global_value::ConnectionState& st() const { return *client->state(); }
    // Whether a sender could take the send lock right now.
    bool lock_free() const
    {
        // Takes the lock and gives it straight back, so the probe itself leaves nothing held for
        // the next frame.
        if (!st().ssl_Mutex.try_lock())
            return false;
        st().ssl_Mutex.unlock();
        return true;
    }

    std::shared_ptr<Connection> api;
    std::shared_ptr<ws::WebsocketClient> client;
};

struct FrameCase {
    const char* name;
    std::string text;
    std::function<void(OlymptradeDispatch&)> check;
};

// Dereferences the result unchecked, so the text has to be one that parses. NaN and Infinity do,
// which the candle range test relies on.
Json parse(const std::string& text)
{
    return *platform::parse_json(text);
}

// The times rise by one from 1000, so a candle's place in the list can be read from its t:
// candles_of(3) holds 1000, 1001 and 1002.
std::string candles_of(int n)
{
    std::string list = "[";
    for (int i = 0; i < n; ++i)
        list += (i ? "," : "") + std::string(R"({"t":)") + std::to_string(1000 + i) + R"(,"open":1,"high":2,"low":0.5,"close":1.5})";
    return list + "]";
}

}  // namespace

TEST_F(OlymptradeDispatch, TableOfFrames)
{
    const std::vector<FrameCase> cases = {
        {"server time (90)", R"([{"t":1,"e":90,"uuid":"5","ts":1714564800.25}])",
         [](OlymptradeDispatch& t) {
             // The whole list is kept under the uuid as text, while the event is kept under its
             // number without the list around it.
             EXPECT_EQ(t.raw("5"), parse(R"([{"t":1,"e":90,"uuid":"5","ts":1714564800.25}])"));
             EXPECT_EQ(t.raw(90), parse(R"({"t":1,"e":90,"uuid":"5","ts":1714564800.25})"));
             EXPECT_EQ(t.api->server_timestamp.get("5"), Json(1714564800.25));
         }},
        {"a blank after the colon of uuid", R"([{"t": 1, "e": 90, "uuid": "5", "ts": 7}])",
         [](OlymptradeDispatch& t) {
             // One uuid is read in two ways. The raw frame is filed under the id cut from the
             // text, which needs the quote right after the colon and so comes out empty here; the
             // time is filed under the id of the decoded event, "5". Both ids are therefore
             // expected beforehand.
             EXPECT_TRUE(t.raw(""));
             EXPECT_FALSE(t.raw("5"));
             EXPECT_EQ(t.api->server_timestamp.get("5"), Json(7));
         }},
        {"asset group answer (72 also under e_70)", R"([{"t":1,"e":72,"uuid":"3","d":[{"id":1}]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_EQ(t.raw("e_70"), parse(R"({"t":1,"e":72,"uuid":"3","d":[{"id":1}]})"));
             EXPECT_EQ(t.raw(72), t.raw("e_70"));
         }},
        {"subscription answer (4) of 700 candles",
         R"([{"t":1,"e":4,"uuid":"8","d":[{"p":"Bitcoin","tf":60,"sub_uid":"sub-9","candles":)" + candles_of(700) +
             "}]}]",
         [](OlymptradeDispatch& t) {
             // The 700 candles run from 1000 to 1699. The first 600 of the list are kept in
             // reverse, so 1599 comes first and 1000 last, and 1600 to 1699 are left out.
             EXPECT_EQ(t.api->sub_uid.get("8"), Json("sub-9"));
             const Json kept = t.api->real_time_canlde.read(
                 [](const auto& m) { return m.at(Json("Bitcoin")).at(Json(60)); });
             ASSERT_EQ(kept.size(), 600u);
             EXPECT_EQ(kept.back()["t"], 1000);   // the list's first candle at the far end
             EXPECT_EQ(kept.front()["t"], 1599);  // its 600th in front
         }},
        {"quote (1) without a stream", R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":1.0845,"t":1714564800}]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_EQ(t.api->real_time_quote.get("EURUSD"), Json(1.0845));
             EXPECT_TRUE(global_value::real_time_candle_update().candles("EURUSD", 1).empty());
         }},
        {"last candle (2)", R"([{"t":1,"e":2,"d":[{"p":"Bitcoin","t":1000,"close":3}]}])",
         [](OlymptradeDispatch& t) {
             // The event names no time frame; its record is filed under time frame 1.
             const Json record = t.api->real_time_canlde.read(
                 [](const auto& m) { return m.at(Json("Bitcoin")).at(Json(1)); });
             EXPECT_EQ(record, parse(R"({"p":"Bitcoin","t":1000,"close":3})"));
         }},
        {"accepted digital option (23)", R"([{"t":1,"e":23,"uuid":"11","d":[{"id":5001,"pair":"EURUSD"}]}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->buy_data.get("11"), parse(R"({"id":5001,"pair":"EURUSD"})")); }},
        {"refused option (40) with err only",
         R"([{"t":1,"e":40,"uuid":"12","err":[{"code":"possible_amount_limit_exceeded"},{"code":"x"}]}])",
         [](OlymptradeDispatch& t) {
             // With no d to take the answer from, the first entry of err becomes the order's
             // answer, so the waiter learns the reason.
             EXPECT_EQ(t.api->buy_data.get("12"), parse(R"({"code":"possible_amount_limit_exceeded"})"));
         }},
        {"refused option (23) with an empty d", R"([{"t":1,"e":23,"uuid":"13","d":[],"err":[{"code":"low"}]}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->buy_data.get("13"), parse(R"({"code":"low"})")); }},
        {"balances (54) by group",
         R"([{"t":1,"e":54,"d":[{"group":"real","amount":990.5},{"group":"demo","amount":10008.5},{"group":"bonus","amount":3}]}])",
         [](OlymptradeDispatch& t) {
             // The records are applied in order and a group other than "real" counts as practice:
             // 10008.5 is written first, then 3 from "bonus" replaces it.
             EXPECT_EQ(t.st().balance(global_value::kReal, "value"), Json(990.5));
             EXPECT_EQ(t.st().balance(global_value::kPractice, "value"), Json(3));  // any other group
             EXPECT_EQ(t.st().balance(global_value::kReal, "account_id"), Json(7001));  // ids untouched
         }},
        {"closed deal (26)", R"([{"t":1,"e":26,"d":[{"id":5001,"balance_change":8.5}]}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->check_win_end.get(5001), parse(R"({"id":5001,"balance_change":8.5})")); }},
        {"an event number nothing reads", R"([{"t":1,"e":1301,"d":[{"x":1}]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_EQ(t.raw(1301), parse(R"({"t":1,"e":1301,"d":[{"x":1}]})"));
             EXPECT_FALSE(t.raw("1301"));  // a text key never matches a number
         }},
        {"three events, the third a data answer (98)",
         R"([{"t":1,"e":74,"uuid":"21","d":[1]},{"t":1,"e":1054,"uuid":"22","d":[2]},{"t":1,"e":98,"uuid":"23"}])",
         [](OlymptradeDispatch& t) {
             // A list recognised as a data answer is filed under two ids, the first uuid in the
             // raw text and that of its 98 event, so a waiter on either one finds it.
             EXPECT_TRUE(t.raw("21"));  // the first uuid of the text
             EXPECT_TRUE(t.raw("23"));
             EXPECT_FALSE(t.raw(74));  // no event goes through one by one
             EXPECT_FALSE(t.raw(1054));
         }},
        {"balance answer of events 52 and 50", R"([{"t":1,"e":52,"d":[]},{"t":1,"e":50,"d":[]}])",
         [](OlymptradeDispatch& t) {
             // This frame carries no uuid; the pair of event numbers 52 and 50, in either order,
             // marks it as the balance answer. It is then not taken apart, which is why nothing
             // stands under 52.
             EXPECT_TRUE(t.raw("balance"));
             EXPECT_FALSE(t.raw(52));
         }},
        {"balance answer of events 50 and 52", R"([{"t":1,"e":50,"d":[]},{"t":1,"e":52,"d":[]}])",
         [](OlymptradeDispatch& t) { EXPECT_TRUE(t.raw("balance")); }},
        {"events 52 and 52 go one by one", R"([{"t":1,"e":52,"d":[1]},{"t":1,"e":52,"d":[2]}])",
         [](OlymptradeDispatch& t) {
             // The pair has to be one 50 and one 52; two events of the same number do not make a
             // balance answer.
             EXPECT_FALSE(t.raw("balance"));
             EXPECT_EQ(t.raw(52), parse(R"({"t":1,"e":52,"d":[2]})"));  // the later replaces
         }},
        {"several events, malformed ones among them, an order answer last",
         R"([{"t":1,"e":26,"d":[{"id":6001,"balance_change":-10}]},)"
         R"({"t":1,"e":4,"uuid":"30"},)"
         R"("not an event",)"
         R"({"t":1,"e":1,"d":[{"p":"EURUSD","q":"high"}]},)"
         R"({"t":1,"e":54,"d":7},)"
         R"({"t":1,"e":23,"uuid":"31","d":[{"id":6002}]}])",
         [](OlymptradeDispatch& t) {
             // The closed deal stands before four unusable events and the order answer behind
             // them: a 4 without d, a bare text, a quote whose q is a text and a 54 whose d is a
             // number. Each failure ends with its own event, so both outer ones are handled.
             EXPECT_EQ(t.api->check_win_end.get(6001), parse(R"({"id":6001,"balance_change":-10})"));
             EXPECT_FALSE(t.api->sub_uid.get("30"));
             EXPECT_EQ(t.raw(4), parse(R"({"t":1,"e":4,"uuid":"30"})"));  // filed before it failed
             EXPECT_EQ(t.api->buy_data.get("31"), parse(R"({"id":6002})"));
         }},
        {"not JSON", R"([{"t":1,"e":23,"uuid":"40","d":[{"id":1}])",
         [](OlymptradeDispatch& t) {
             // The closing brace and bracket of the frame are missing. A uuid stands in the text,
             // but a text that does not decode is not filed at all.
             EXPECT_EQ(t.api->raw_e98.size(), 0u);
             EXPECT_FALSE(t.api->buy_data.get("40"));
         }},
        {"JSON that is no list", R"({"e":23,"uuid":"41","d":[{"id":1}]})",
         [](OlymptradeDispatch& t) {
             EXPECT_TRUE(t.raw("41"));  // kept under its uuid, nothing more
             EXPECT_FALSE(t.api->buy_data.get("41"));
         }},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Set before the frame, so that the balances row can show an amount update leaving the
        // account id at 7001.
        st().set_balance(global_value::kReal, "account_id", 7001);
        await_table_answers();
        feed(c.text);
        c.check(*this);
        EXPECT_TRUE(lock_free());
    }
}

// The observer gets the decoded frame before it is filed, and what it throws stops at the client,
// so the order answer is still stored. A text that does not decode does not reach it, so one frame
// of the two is seen.
TEST_F(OlymptradeDispatch, ObserverSeesEveryDecodedFrameFirstAndItsFailureLosesNothing)
{
    std::vector<Json> seen;
    global_value::set_client_callback([&](const Json& frame) {
        seen.push_back(frame);
        // Nothing of the frame is filed yet.
        EXPECT_FALSE(api->buy_data.get("1"));
        throw std::runtime_error("observer trouble");
    });
    api->requests.expect(Json("1"));
    feed(R"([{"t":1,"e":23,"uuid":"1","d":[{"id":9}]}])");
    feed("not json");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], parse(R"([{"t":1,"e":23,"uuid":"1","d":[{"id":9}]}])"));
    EXPECT_EQ(api->buy_data.get("1"), parse(R"({"id":9})"));
    EXPECT_TRUE(lock_free());
}

TEST_F(OlymptradeDispatch, AnOrderAnswerBehindAMalformedEventReachesItsWaiter)
{
    // The hold is taken before the waiter starts and before the frame is fed, so the answer is
    // kept whichever thread comes first; without it the answer would be dropped on arrival.
    const auto awaited = api->requests.hold(Json("77"));
    auto waiter = std::async(std::launch::async, [&] { return api->buy_data.wait_for(Json("77"), 20s); });
    // Event 4 here has a pair but no tf, sub_uid or candles, so it fails; event 23 behind it must
    // still wake the waiter.
    feed(R"([{"t":1,"e":4,"uuid":"76","d":[{"p":"Bitcoin"}]},{"t":1,"e":23,"uuid":"77","d":[{"id":5077}]}])");
    const std::optional<Json> answer = waiter.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 5077);
}

TEST_F(OlymptradeDispatch, QuotesMoveTheLiveCandlesOnByWholeTimeFrames)
{
    auto& table = global_value::real_time_candle_update();
    // The list runs from newest to oldest: index 0 is the current candle, covering 1000 up to but
    // not including 1060.
    table.start("EURUSD", 60, {parse(R"({"t":1000,"open":1.0,"high":1.2,"low":0.9,"close":1.1})"),
                               parse(R"({"t":940,"open":1.0,"high":1.0,"low":1.0,"close":1.0})")});
    const auto quote = [&](double q, long long t) {
        feed(R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":)" + platform::Json(q).dump() + R"(,"t":)" + std::to_string(t) +
             "}]}]");
    };
    // 1059 - 1000 is 59, one short of the time frame, and 1.15 lies between the low 0.9 and the
    // high 1.2.
    quote(1.15, 1059);  // inside the current candle: only the close changes
    auto candles = table.candles("EURUSD", 60);
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[0], parse(R"({"t":1000,"open":1.0,"high":1.2,"low":0.9,"close":1.15})"));
    // 1.3 passes the high 1.2 and 0.8 passes the low 0.9. The close follows the last quote and the
    // open stays at 1.0.
    quote(1.3, 1059);  // a new high
    quote(0.8, 1059);  // a new low
    candles = table.candles("EURUSD", 60);
    EXPECT_EQ(candles[0], parse(R"({"t":1000,"open":1.0,"high":1.3,"low":0.8,"close":0.8})"));

    // 1060 - 1000 is exactly 60, so the boundary belongs to the new candle, whose four prices are
    // all the quote's. The list keeps its length of two, so the candle of 940 goes.
    quote(1.4, 1060);  // a whole frame on: a new candle in front, the oldest drops
    candles = table.candles("EURUSD", 60);
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[0], parse(R"({"t":1060,"open":1.4,"low":1.4,"high":1.4,"close":1.4})"));
    EXPECT_EQ(candles[1]["t"], 1000);

    // The gap of 140 since 1060 would hold two frames, but the new candle's time is the old one
    // plus a single frame, 1060 + 60 = 1120.
    quote(1.5, 1200);  // one frame after the current, however long the pause
    EXPECT_EQ(table.candles("EURUSD", 60)[0]["t"], 1120);
}

TEST_F(OlymptradeDispatch, AStreamStartedFromAnEmptyCandleListStaysEmptyAndTheFrameGoesOn)
{
    auto& table = global_value::real_time_candle_update();
    // With no candle to take a time from, a quote can neither update nor open one. The quote
    // itself and the order answer behind it are handled as usual.
    table.start("EURUSD", 1, {});
    api->requests.expect(Json("50"));
    feed(R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":1.1,"t":5000}]},{"t":1,"e":23,"uuid":"50","d":[{"id":1}]}])");
    EXPECT_TRUE(table.candles("EURUSD", 1).empty());
    EXPECT_EQ(api->real_time_quote.get("EURUSD"), Json(1.1));
    EXPECT_TRUE(api->buy_data.get("50"));
}

// An empty text and no value are different results: a uuid that does not begin right after the
// colon gives the empty text, under which a frame can still be filed, while a text without the
// quoted key gives no value.
TEST(OlymptradeUuid, CutFromTheTextAsTheBrokerWritesIt)
{
    EXPECT_EQ(ws::uuid_of_text(R"([{"e":1,"uuid":"abc","d":[]}])"), "abc");
    EXPECT_EQ(ws::uuid_of_text(R"([{"e":1,"uuid": "abc"}])"), "");
    EXPECT_EQ(ws::uuid_of_text(R"([{"e":1}])"), std::nullopt);
    EXPECT_EQ(ws::uuid_of_text(R"(uuid)"), std::nullopt);
}

// The counterpart of the table of frames: similar answers, but with nothing expected beforehand.
// Two rows have an empty check because the count of text keys in the loop covers them.
TEST_F(OlymptradeDispatch, AnswersNobodyWaitsForAreDroppedOnArrival)
{
    const std::vector<FrameCase> cases = {
        {"server time (90)", R"([{"t":1,"e":90,"uuid":"5","ts":1714564800.25}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->server_timestamp.size(), 0u); }},
        {"order answer (23)", R"([{"t":1,"e":23,"uuid":"11","d":[{"id":5001}]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_EQ(t.api->buy_data.size(), 0u);
             EXPECT_EQ(t.api->deals.size(), 0u);  // its deal is not awaited either
         }},
        {"subscription answer (4)", R"([{"t":1,"e":4,"uuid":"8","d":[{"p":"Bitcoin","tf":1,"sub_uid":"s","candles":[]}]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_EQ(t.api->sub_uid.size(), 0u);
             EXPECT_TRUE(t.api->real_time_canlde.snapshot().empty());
         }},
        {"closed deal (26)", R"([{"t":1,"e":26,"d":[{"id":5001,"balance_change":8.5}]}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->check_win_end.size(), 0u); }},
        {"data answer (98)", R"([{"t":1,"e":74,"uuid":"21","d":[1]},{"t":1,"e":1054,"d":[2]},{"t":1,"e":98,"uuid":"23"}])",
         [](OlymptradeDispatch&) {}},
        {"balance answer (52, 50)", R"([{"t":1,"e":52,"d":[]},{"t":1,"e":50,"d":[]}])", [](OlymptradeDispatch&) {}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        feed(c.text);
        c.check(*this);
        // Texts alone are counted: an event filed under its number is not bound to a waiting
        // request.
        EXPECT_EQ(text_keys(), 0u);
        EXPECT_TRUE(lock_free());
    }
}

TEST_F(OlymptradeDispatch, AWaitGivenUpLeavesNothingAndItsLateAnswerIsDropped)
{
    const std::string answer = R"([{"t":1,"e":23,"uuid":"11","d":[{"id":5001}]}])";
    const std::string closed = R"([{"t":1,"e":26,"d":[{"id":5001,"balance_change":-10}]}])";
    {
        // Lives to the end of this block. Leaving it ends the wait and removes what was stored for
        // request "11", in buy_data as well as among the raw frames.
        const auto awaited = api->requests.hold(Json("11"));
        feed(answer);
        EXPECT_EQ(api->buy_data.get("11"), parse(R"({"id":5001})"));
        EXPECT_TRUE(raw("11"));
    }
    // Taken or given up: nothing of the request is left.
    EXPECT_EQ(api->buy_data.size(), 0u);
    EXPECT_EQ(text_keys(), 0u);
    feed(answer);  // late
    EXPECT_EQ(api->buy_data.size(), 0u);
    EXPECT_EQ(text_keys(), 0u);

    // The accepted order's deal is awaited from its answer on, until the
    // result wait is done with it.
    EXPECT_EQ(api->deals.size(), 1u);
    feed(closed);
    EXPECT_EQ(api->check_win_end.get(5001), parse(R"({"id":5001,"balance_change":-10})"));
    // Takes the deal off the awaited ones and removes its stored result, so the closing event fed
    // again finds no waiter.
    api->deals.forget(Json(5001));
    EXPECT_EQ(api->check_win_end.size(), 0u);
    feed(closed);  // late
    EXPECT_EQ(api->check_win_end.size(), 0u);
    EXPECT_EQ(api->deals.size(), 0u);
    EXPECT_TRUE(lock_free());
}

namespace {

struct RefusedCase {
    const char* name;
    std::string text;
};

}  // namespace

// A number the client cannot hold as meant is refused like any malformed
// field: nothing is filed or computed from it, and the next frame is handled.
TEST_F(OlymptradeDispatch, NumbersOutOfRangeAreRefused)
{
    const std::string big_text(1 << 20, 'x');
    // An order answer for request "11" whose event number, or whose id, is e.
    const auto event_number = [](const std::string& e) {
        // The argument is put in as raw JSON, so that words such as NaN can stand there; a text
        // value has to bring its own quotes.
        return R"([{"t":1,"e":)" + e + R"(,"uuid":"11","d":[{"id":5001}]}])";
    };
    const auto order_id = [](const std::string& id) {
        return R"([{"t":1,"e":23,"uuid":"11","d":[{"id":)" + id + "}]}]";
    };
    // Event numbers have the bounds of a signed 64-bit integer, and 2^63 is one past the largest.
    // Values such as 2.5 and "23" are refused rather than converted. Order ids must also be above
    // zero, as the rows with 0 and -5 show.
    const std::vector<RefusedCase> cases = {
        {"event number 1e300", event_number("1e300")},
        {"event number -1e300", event_number("-1e300")},
        {"event number NaN", event_number("NaN")},
        {"event number Infinity", event_number("Infinity")},
        {"event number -Infinity", event_number("-Infinity")},
        {"event number 2^63", event_number("9223372036854775808")},
        {"event number 2^64 - 1", event_number("18446744073709551615")},
        {"event number 2.5", event_number("2.5")},
        {"event number as a text", event_number(R"("23")")},
        {"event number as a 1 MB text", event_number('"' + big_text + '"')},
        {"a bad event number after the answer drops the frame",
         R"([{"t":1,"e":23,"uuid":"11","d":[{"id":5001}]},{"t":1,"e":NaN}])"},
        {"order id 1e300", order_id("1e300")},
        {"order id NaN", order_id("NaN")},
        {"order id -5", order_id("-5")},
        {"order id 0", order_id("0")},
        {"order id 2^64 - 1", order_id("18446744073709551615")},
        {"order id 5001.5", order_id("5001.5")},
        {"order id as a text", order_id(R"("5001")")},
        {"order record that is no object", R"([{"t":1,"e":23,"uuid":"11","d":[5001]}])"},
        {"server time NaN", R"([{"t":1,"e":90,"uuid":"5","ts":NaN}])"},
        {"server time Infinity", R"([{"t":1,"e":90,"uuid":"5","ts":Infinity}])"},
        {"server time as a text", R"([{"t":1,"e":90,"uuid":"5","ts":"now"}])"},
        {"balance NaN", R"([{"t":1,"e":54,"d":[{"group":"real","amount":1},{"group":"demo","amount":NaN}]}])"},
        {"balance -Infinity", R"([{"t":1,"e":54,"d":[{"group":"real","amount":-Infinity}]}])"},
        {"balance as a text", R"([{"t":1,"e":54,"d":[{"group":"real","amount":"1000"}]}])"},
        {"profit NaN", R"([{"t":1,"e":26,"d":[{"id":5001,"balance_change":NaN}]}])"},
        {"profit Infinity", R"([{"t":1,"e":26,"d":[{"id":5001,"balance_change":Infinity}]}])"},
        {"profit as a text", R"([{"t":1,"e":26,"d":[{"id":5001,"balance_change":"8.5"}]}])"},
        {"closed deal id 1e300", R"([{"t":1,"e":26,"d":[{"id":1e300,"balance_change":8.5}]}])"},
        {"closed deal id -1", R"([{"t":1,"e":26,"d":[{"id":-1,"balance_change":8.5}]}])"},
        {"quote NaN", R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":NaN,"t":1714564800}]}])"},
        {"quote time Infinity", R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":1.1,"t":Infinity}]}])"},
        {"quote of a pair that is no text", R"([{"t":1,"e":1,"d":[{"p":7,"q":1.1,"t":1714564800}]}])"},
        {"subscription time frame NaN",
         R"([{"t":1,"e":4,"uuid":"8","d":[{"p":"Bitcoin","tf":NaN,"sub_uid":"s","candles":[]}]}])"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        st().set_balance(global_value::kReal, "value", 1000);
        st().set_balance(global_value::kPractice, "value", 10000);
        // The ids and the deal used in the rows are awaited, so the empty stores below come from
        // the refusal and not from a missing waiter.
        api->requests.expect(Json("11"));
        api->requests.expect(Json("5"));
        api->requests.expect(Json("8"));
        api->deals.expect(Json(5001));
        feed(c.text);
        EXPECT_EQ(api->buy_data.size(), 0u);
        EXPECT_EQ(api->deals.size(), 1u);  // only the deal awaited before
        EXPECT_EQ(api->server_timestamp.size(), 0u);
        EXPECT_EQ(api->check_win_end.size(), 0u);
        EXPECT_EQ(api->sub_uid.size(), 0u);
        // In the row with an infinite quote time the price 1.1 is readable, yet it is not kept
        // either: the quote is refused as a whole.
        EXPECT_EQ(api->real_time_quote.size(), 0u);
        // In the "balance NaN" row the real record is readable with amount 1, but the bad demo
        // record behind it refuses the whole event, so real stays at 1000.
        EXPECT_EQ(st().balance(global_value::kReal, "value"), Json(1000));
        EXPECT_EQ(st().balance(global_value::kPractice, "value"), Json(10000));
        EXPECT_TRUE(lock_free());
        // The link goes on: the next frame is handled.
        feed(R"([{"t":1,"e":23,"uuid":"11","d":[{"id":5001}]}])");
        // The refused frame did not use up the expectation of "11", so a correct answer is still
        // taken.
        EXPECT_EQ(api->buy_data.get("11"), parse(R"({"id":5001})"));
    }
}

// Other malformed fields cost their own event, but an unusable event number costs the whole frame,
// even the events before it, and the observer is not called.
TEST_F(OlymptradeDispatch, AFrameWithAnEventNumberOutOfRangeIsDroppedWhole)
{
    int seen = 0;
    global_value::set_client_callback([&](const Json&) { ++seen; });
    for (const char* e : {"1e300", "-1e300", "NaN", "Infinity", "9223372036854775808", "\"1\""}) {
        SCOPED_TRACE(e);
        feed(std::string(R"([{"t":1,"e":1301,"d":[]},{"t":1,"e":)") + e + "}]");
        EXPECT_EQ(api->raw_e98.size(), 0u);  // not even the readable event
    }
    EXPECT_EQ(seen, 0);  // no sign of life from a dropped frame
    // -9223372036854775808 is the smallest signed 64-bit number and so still in range, while
    // 9223372036854775808 in the list above is one past the largest.
    feed(R"([{"t":1,"e":1301,"d":[]},{"t":1,"e":-9223372036854775808}])");
    EXPECT_TRUE(raw(1301));
    EXPECT_EQ(seen, 1);
}

TEST_F(OlymptradeDispatch, CandleTimesPastTheRangeMoveNoCandle)
{
    // The quote time is a text put into the frame as written, so 2e300 and 9.3e18 reach the
    // decoder in that form. The time frame is Json because both 60 and 60.0 are tried.
    struct Case {
        const char* name;
        const char* candle;
        Json timeframe;
        const char* quote_time;
    };
    // In the third row the next candle would begin at 9223372036854775000 + 100000, past 2^63, and
    // the quote at 9.3e18 is late enough to call for it. In the last row 1001 lies inside the
    // candle of 1000, so there the update in place is refused, not a new candle.
    const Case cases[] = {
        {"candle time 1e300", R"({"t":1e300,"open":1,"high":1,"low":1,"close":1})", 60, "2e300"},
        {"candle time 1e300, time frame 60.0", R"({"t":1e300,"open":1,"high":1,"low":1,"close":1})", 60.0, "2e300"},
        {"next candle past 2^63", R"({"t":9223372036854775000,"open":1,"high":1,"low":1,"close":1})", 100000,
         "9.3e18"},
        {"candle time NaN", R"({"t":NaN,"open":1,"high":1,"low":1,"close":1})", 60, "1714564800"},
        {"candle high Infinity", R"({"t":1000,"open":1,"high":Infinity,"low":1,"close":1})", 60, "1001"},
    };
    auto& table = global_value::real_time_candle_update();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table.clear();
        table.start("EURUSD", c.timeframe, {parse(c.candle)});
        feed(std::string(R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":1.5,"t":)") + c.quote_time + "}]}]");
        const auto candles = table.candles("EURUSD", c.timeframe);
        // A new candle pushes out the oldest, so the count could be 1 even then; comparing the
        // contents tells whether the candle moved.
        ASSERT_EQ(candles.size(), 1u);
        // Compared as texts, because NaN does not equal itself and the row with a NaN time would
        // fail on identical candles.
        EXPECT_EQ(platform::py::dumps(candles[0]), platform::py::dumps(parse(c.candle)));
        EXPECT_EQ(api->real_time_quote.get("EURUSD"), Json(1.5));  // the quote itself was readable
        EXPECT_TRUE(lock_free());
    }
}
