// The dispatcher of incoming Olymp Trade frames, fed frame texts directly on
// a connection whose socket is prepared but not started: a table of frames
// with every event number it files, frames of several events with a
// malformed one among them, the whole-frame answers, the observer, the live
// candles and the send lock left free on every road.
#include "olymptrade_client/api.h"
#include "olymptrade_client/global_value.h"
#include "olymptrade_client/ws/client.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace olymptrade_client;
using platform::Json;

namespace {

class OlymptradeDispatch : public ::testing::Test {
public:
    void SetUp() override
    {
        api = Connection::create("wss://127.0.0.1:9/otp", "trader@example.test", "pw", ConnectOptions{});
        client = api->prepare_websocket("session=s;");
        global_value::set_client_callback(nullptr);
        global_value::real_time_candle_update().clear();
    }
    void TearDown() override
    {
        global_value::set_client_callback(nullptr);
        global_value::real_time_candle_update().clear();
    }
    void feed(const std::string& text) { client->on_message(client->wss(), text, false); }
    std::optional<Json> raw(const Json& key) const { return api->raw_e98.get(key); }
    global_value::ConnectionState& st() const { return *client->state(); }
    // Whether a sender could take the send lock right now.
    bool lock_free() const
    {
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

Json parse(const std::string& text)
{
    return *platform::parse_json(text);
}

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
             EXPECT_EQ(t.raw("5"), parse(R"([{"t":1,"e":90,"uuid":"5","ts":1714564800.25}])"));
             EXPECT_EQ(t.raw(90), parse(R"({"t":1,"e":90,"uuid":"5","ts":1714564800.25})"));
             EXPECT_EQ(t.api->server_timestamp.get("5"), Json(1714564800.25));
         }},
        {"a blank after the colon of uuid", R"([{"t": 1, "e": 90, "uuid": "5", "ts": 7}])",
         [](OlymptradeDispatch& t) {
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
             const Json record = t.api->real_time_canlde.read(
                 [](const auto& m) { return m.at(Json("Bitcoin")).at(Json(1)); });
             EXPECT_EQ(record, parse(R"({"p":"Bitcoin","t":1000,"close":3})"));
         }},
        {"accepted digital option (23)", R"([{"t":1,"e":23,"uuid":"11","d":[{"id":5001,"pair":"EURUSD"}]}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->buy_data.get("11"), parse(R"({"id":5001,"pair":"EURUSD"})")); }},
        {"refused option (40) with err only",
         R"([{"t":1,"e":40,"uuid":"12","err":[{"code":"possible_amount_limit_exceeded"},{"code":"x"}]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_EQ(t.api->buy_data.get("12"), parse(R"({"code":"possible_amount_limit_exceeded"})"));
         }},
        {"refused option (23) with an empty d", R"([{"t":1,"e":23,"uuid":"13","d":[],"err":[{"code":"low"}]}])",
         [](OlymptradeDispatch& t) { EXPECT_EQ(t.api->buy_data.get("13"), parse(R"({"code":"low"})")); }},
        {"balances (54) by group",
         R"([{"t":1,"e":54,"d":[{"group":"real","amount":990.5},{"group":"demo","amount":10008.5},{"group":"bonus","amount":3}]}])",
         [](OlymptradeDispatch& t) {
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
             EXPECT_TRUE(t.raw("21"));  // the first uuid of the text
             EXPECT_TRUE(t.raw("23"));
             EXPECT_FALSE(t.raw(74));  // no event goes through one by one
             EXPECT_FALSE(t.raw(1054));
         }},
        {"balance answer of events 52 and 50", R"([{"t":1,"e":52,"d":[]},{"t":1,"e":50,"d":[]}])",
         [](OlymptradeDispatch& t) {
             EXPECT_TRUE(t.raw("balance"));
             EXPECT_FALSE(t.raw(52));
         }},
        {"balance answer of events 50 and 52", R"([{"t":1,"e":50,"d":[]},{"t":1,"e":52,"d":[]}])",
         [](OlymptradeDispatch& t) { EXPECT_TRUE(t.raw("balance")); }},
        {"events 52 and 52 go one by one", R"([{"t":1,"e":52,"d":[1]},{"t":1,"e":52,"d":[2]}])",
         [](OlymptradeDispatch& t) {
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
             EXPECT_EQ(t.api->check_win_end.get(6001), parse(R"({"id":6001,"balance_change":-10})"));
             EXPECT_FALSE(t.api->sub_uid.get("30"));
             EXPECT_EQ(t.raw(4), parse(R"({"t":1,"e":4,"uuid":"30"})"));  // filed before it failed
             EXPECT_EQ(t.api->buy_data.get("31"), parse(R"({"id":6002})"));
         }},
        {"not JSON", R"([{"t":1,"e":23,"uuid":"40","d":[{"id":1}])",
         [](OlymptradeDispatch& t) {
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
        st().set_balance(global_value::kReal, "account_id", 7001);
        feed(c.text);
        c.check(*this);
        EXPECT_TRUE(lock_free());
    }
}

TEST_F(OlymptradeDispatch, ObserverSeesEveryDecodedFrameFirstAndItsFailureLosesNothing)
{
    std::vector<Json> seen;
    global_value::set_client_callback([&](const Json& frame) {
        seen.push_back(frame);
        // Nothing of the frame is filed yet.
        EXPECT_FALSE(api->buy_data.get("1"));
        throw std::runtime_error("observer trouble");
    });
    feed(R"([{"t":1,"e":23,"uuid":"1","d":[{"id":9}]}])");
    feed("not json");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], parse(R"([{"t":1,"e":23,"uuid":"1","d":[{"id":9}]}])"));
    EXPECT_EQ(api->buy_data.get("1"), parse(R"({"id":9})"));
    EXPECT_TRUE(lock_free());
}

TEST_F(OlymptradeDispatch, AnOrderAnswerBehindAMalformedEventReachesItsWaiter)
{
    auto waiter = std::async(std::launch::async, [&] { return api->buy_data.wait_for(Json("77"), 20s); });
    feed(R"([{"t":1,"e":4,"uuid":"76","d":[{"p":"Bitcoin"}]},{"t":1,"e":23,"uuid":"77","d":[{"id":5077}]}])");
    const std::optional<Json> answer = waiter.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 5077);
}

TEST_F(OlymptradeDispatch, QuotesMoveTheLiveCandlesOnByWholeTimeFrames)
{
    auto& table = global_value::real_time_candle_update();
    table.start("EURUSD", 60, {parse(R"({"t":1000,"open":1.0,"high":1.2,"low":0.9,"close":1.1})"),
                               parse(R"({"t":940,"open":1.0,"high":1.0,"low":1.0,"close":1.0})")});
    const auto quote = [&](double q, long long t) {
        feed(R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":)" + platform::Json(q).dump() + R"(,"t":)" + std::to_string(t) +
             "}]}]");
    };
    quote(1.15, 1059);  // inside the current candle: only the close changes
    auto candles = table.candles("EURUSD", 60);
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[0], parse(R"({"t":1000,"open":1.0,"high":1.2,"low":0.9,"close":1.15})"));
    quote(1.3, 1059);  // a new high
    quote(0.8, 1059);  // a new low
    candles = table.candles("EURUSD", 60);
    EXPECT_EQ(candles[0], parse(R"({"t":1000,"open":1.0,"high":1.3,"low":0.8,"close":0.8})"));

    quote(1.4, 1060);  // a whole frame on: a new candle in front, the oldest drops
    candles = table.candles("EURUSD", 60);
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[0], parse(R"({"t":1060,"open":1.4,"low":1.4,"high":1.4,"close":1.4})"));
    EXPECT_EQ(candles[1]["t"], 1000);

    quote(1.5, 1200);  // one frame after the current, however long the pause
    EXPECT_EQ(table.candles("EURUSD", 60)[0]["t"], 1120);
}

TEST_F(OlymptradeDispatch, AStreamStartedFromAnEmptyCandleListStaysEmptyAndTheFrameGoesOn)
{
    auto& table = global_value::real_time_candle_update();
    table.start("EURUSD", 1, {});
    feed(R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":1.1,"t":5000}]},{"t":1,"e":23,"uuid":"50","d":[{"id":1}]}])");
    EXPECT_TRUE(table.candles("EURUSD", 1).empty());
    EXPECT_EQ(api->real_time_quote.get("EURUSD"), Json(1.1));
    EXPECT_TRUE(api->buy_data.get("50"));
}

TEST(OlymptradeUuid, CutFromTheTextAsTheBrokerWritesIt)
{
    EXPECT_EQ(ws::uuid_of_text(R"([{"e":1,"uuid":"abc","d":[]}])"), "abc");
    EXPECT_EQ(ws::uuid_of_text(R"([{"e":1,"uuid": "abc"}])"), "");
    EXPECT_EQ(ws::uuid_of_text(R"([{"e":1}])"), std::nullopt);
    EXPECT_EQ(ws::uuid_of_text(R"(uuid)"), std::nullopt);
}
