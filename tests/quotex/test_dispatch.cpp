// The dispatcher of the Quotex link, fed frame by frame on a link that is not
// connected: which frame fills which slot, the pairing of headers with their
// attachment, the authorization answer and acknowledgement, payloads of
// another shape that file nothing, and the work of a walk over a payload.
#include "platform/json.h"
#include "platform/logging.h"
#include "quotex_client/api.h"
#include "quotex_client/ws/client.h"
#include "support/allocation_count.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::Json;
using quotex_client::ws::WebsocketClient;
using test_support::Allocations;
using Awaited = quotex_client::quotex_client::AwaitedReply;

// Taken from the client's own constants, so that the tests feed and compare the header texts the
// dispatcher itself knows.
const std::string kSettingsHeader = WebsocketClient::kSettingsList;
const std::string kCandleHeader = WebsocketClient::kCandleList;
const std::string kCloseHeader = WebsocketClient::kMessageClos;
const std::string kCancelHeader = WebsocketClient::kMessageCancel;

// An attachment frame: the engine's message byte and the JSON text.
std::string attachment(const std::string& json)
{
    // The count-and-character constructor puts exactly one byte in front, whatever the JSON text
    // begins with.
    return std::string(1, '\x04') + json;
}

// Frames go straight into on_message on the test's own thread, so a test checks the slots as soon
// as text() or binary() returns, without waiting. GoogleTest builds a new fixture for each test,
// so no pending header or filed reply passes from one test to the next.
class QuotexDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        api = quotex_client::quotex_client::create("wss://localhost:1/socket.io/?EIO=3&transport=websocket", {});
        client = api->prepare_websocket(1);
        state = client->state();
        // The authorization message has to be in place before a test feeds "40", the packet it
        // answers.
        state->set_SSID(R"(42["authorization",{"session":"T0k","isDemo":1}])");
    }
    void text(const std::string& frame) { client->on_message(client->wss(), frame, false); }
    // Sets the binary flag and adds the message byte together. A test that wants the flag without
    // the byte calls on_message itself.
    void binary(const std::string& json) { client->on_message(client->wss(), attachment(json), true); }

    std::shared_ptr<quotex_client::quotex_client> api;
    std::shared_ptr<WebsocketClient> client;
    std::shared_ptr<quotex_client::global_value::ConnectionState> state;
};

// Two connect packets before acceptance give a send count of 2. The third comes after
// s_authorization and leaves it at 2, so a repeated connect packet does not authorise again.
TEST_F(QuotexDispatch, ConnectPacketIsAnsweredUntilTheBrokerAccepts)
{
    text("40");
    text("40");
    EXPECT_EQ(state->auth_send_count(), 2);
    EXPECT_FALSE(state->check_websocket_if_connect());
    text(R"(42["s_authorization"])");
    EXPECT_EQ(state->check_websocket_if_connect(), 1);
    EXPECT_TRUE(state->check_auth_finish());
    text("40");
    EXPECT_EQ(state->auth_send_count(), 2);
    // The acceptance is an event, not a reply, and must leave no entry among the replies.
    EXPECT_FALSE(api->request_data.size());
}

// The header alone changes only _temp_status, and the table is still the empty object. The
// attachment then fills the table and clears the status, so a further attachment is not taken for
// settings.
TEST_F(QuotexDispatch, SettingsListIsTheAttachmentAfterItsHeader)
{
    text(kSettingsHeader);
    EXPECT_EQ(api->_temp_status(), kSettingsHeader);
    EXPECT_EQ(api->settings_list.snapshot(), Json::object());
    binary(R"([{"settings": "{\"a\": 1}"}])");
    // The inner "settings" value stays a string holding JSON text. The dispatcher files the
    // payload as received and does not parse that second level.
    EXPECT_EQ(api->settings_list.snapshot(), Json::parse(R"([{"settings": "{\"a\": 1}"}])"));
    EXPECT_EQ(api->_temp_status(), "");
}

// A pending candle header is used up only by an attachment that fits. The first payload has no
// asset and the second is not JSON. Both leave the header standing, so the third can still be
// filed under its asset name.
TEST_F(QuotexDispatch, CandleListWithoutAssetStaysPending)
{
    text(kCandleHeader);
    binary(R"({"history": [[1, 2]]})");
    EXPECT_EQ(api->_temp_status(), kCandleHeader);
    binary("{broken");
    EXPECT_EQ(api->_temp_status(), kCandleHeader);
    binary(R"({"asset": "EURUSD", "period": 60, "history": [[1, 1.1]]})");
    EXPECT_EQ(api->candle_v2_data.get("EURUSD"), Json::parse("[[1, 1.1]]"));
    EXPECT_EQ(api->_temp_status(), "");
}

// There is one place for a pending header, so the later one overwrites the earlier. Without that,
// the list that follows the balance header would be filed as settings, although it has their
// shape.
TEST_F(QuotexDispatch, AnotherHeaderReplacesAPendingOne)
{
    text(kSettingsHeader);
    text(R"(451-["s_balance/list",{"_placeholder":true,"num":0}])");
    binary(R"([{"settings": "{}"}])");
    EXPECT_EQ(api->settings_list.snapshot(), Json::object());
}

TEST_F(QuotexDispatch, ClosedDealsNeedIdProfitAndAClosePrice)
{
    // All three ids are made known first, so that "b" and "c" can fail only by their own content:
    // "b" has a close price of 0 and "c" has no profit. "elsewhere" is complete but was never
    // noted, which leaves "a" as the single entry.
    for (const char* order : {"a", "b", "c"})
        api->note_order(order);
    text(kCloseHeader);
    EXPECT_EQ(client->status(), kCloseHeader);
    binary(R"({"deals": [{"id": "a", "profit": 8.5, "closePrice": 1.2},
                         {"id": "b", "profit": -1, "closePrice": 0},
                         {"id": "c", "closePrice": 1.3},
                         {"id": "elsewhere", "profit": 3, "closePrice": 1.4}]})");
    EXPECT_EQ(api->check_win_close_data.size(), 1u) << "nor is the deal of an order this link does not carry";
    EXPECT_EQ((*api->check_win_close_data.get("a"))["profit"], 8.5);
    EXPECT_EQ(client->status(), "");
    // A payload without deals still uses up the announcement. A cancel without a ticket, in the
    // next test, behaves the other way.
    text(kCloseHeader);
    binary(R"({"nodeals": 1})");
    EXPECT_EQ(client->status(), "");
}

TEST_F(QuotexDispatch, CancelWithoutTicketStaysAnnounced)
{
    // Noted as a number, like the ticket in the payload and the key of the lookup below.
    api->note_order(42);
    text(kCancelHeader);
    binary(R"({"amount": 5})");
    EXPECT_EQ(client->status(), kCancelHeader);
    EXPECT_EQ(api->check_win_refund_data.size(), 0u);
    binary(R"({"ticket": 42, "amount": 5})");
    EXPECT_EQ((*api->check_win_refund_data.get(42))["amount"], 5);
    EXPECT_EQ(client->status(), "");
}

TEST_F(QuotexDispatch, DealRecordsAreKeptOnlyForOrdersTheLinkCarries)
{
    // dump() writes a text id with its quotes and a number without, so one helper serves both
    // kinds of ticket. Each call sends its header again and so does not depend on whether the
    // previous payload cleared it.
    const auto refund = [&](const Json& ticket) {
        text(kCancelHeader);
        binary(R"({"ticket": )" + ticket.dump() + R"(, "amount": 5})");
    };
    const auto close = [&](const Json& id) {
        text(kCloseHeader);
        binary(R"({"deals": [{"id": )" + id.dump() + R"(, "profit": 8.5, "closePrice": 1.2}]})");
    };
    // Never placed on this link.
    refund(7);
    close("x");
    EXPECT_EQ(api->check_win_refund_data.size(), 0u);
    EXPECT_EQ(api->check_win_close_data.size(), 0u);

    // Its answer opened the order: it is carried from then on.
    {
        // A reply is filed only while somebody awaits its requestId, so the wait is opened before
        // the frame is fed. The frame is handled before binary() returns, hence a timeout of zero
        // is enough.
        const Awaited awaited(*api, "3");
        binary(R"({"requestId": "3", "id": "x", "amount": 5})");
        ASSERT_TRUE(awaited.wait_for(std::chrono::milliseconds(0)));
    }
    // The link learned the order from the "id" of the reply, not from its requestId. Both the
    // carried id and the buy_info entry outlast the wait that brought them.
    EXPECT_TRUE(api->carries_order("x"));
    EXPECT_EQ((*api->buy_info.get("x"))["amount"], 5);
    close("x");
    EXPECT_TRUE(api->check_win_close_data.get("x"));

    // Its result wait ended: everything of it goes, and what comes later stays out.
    api->forget_order("x");
    // The same frames that would have been filed a moment ago must not bring the order back.
    // Otherwise records would pile up for orders nobody asks about any more.
    close("x");
    refund("x");
    EXPECT_FALSE(api->carries_order("x"));
    EXPECT_EQ(api->buy_info.size(), 0u);
    EXPECT_EQ(api->check_win_refund_data.size(), 0u);
    EXPECT_EQ(api->check_win_close_data.size(), 0u);
}

// The number 17 and the text "18" are both found under text keys, so a caller can await a text id
// whichever form the broker returns. Both waits are open beforehand, since a reply nobody awaits
// is dropped.
TEST_F(QuotexDispatch, RequestRepliesAreKeyedByText)
{
    const Awaited seventeen(*api, "17");
    const Awaited eighteen(*api, "18");
    binary(R"({"requestId": 17, "id": "x"})");
    binary(R"({"requestId": "18", "id": "y"})");
    EXPECT_EQ((*api->request_data.get("17"))["id"], "x");
    EXPECT_EQ((*api->request_data.get("18"))["id"], "y");
}

// The same id is used before, during and after the wait. What decides is therefore whether a wait
// is open at that moment, not whether the id has been seen.
TEST_F(QuotexDispatch, OnlyAnAwaitedReplyIsFiledAndItsWaitTakesItOut)
{
    binary(R"({"requestId": "1", "id": "early"})");
    EXPECT_EQ(api->request_data.size(), 0u) << "nobody waits for it";
    {
        // The braces bound the wait: the reply is in the slot while awaited lives, and the slot is
        // empty after the closing brace.
        const Awaited awaited(*api, "1");
        binary(R"({"requestId": "1", "id": "in time"})");
        ASSERT_TRUE(api->request_data.get("1"));
        EXPECT_EQ((*awaited.wait_for(std::chrono::milliseconds(0)))["id"], "in time");
    }
    EXPECT_EQ(api->request_data.size(), 0u) << "the end of the wait took it out";
    binary(R"({"requestId": "1", "id": "late"})");
    EXPECT_EQ(api->request_data.size(), 0u) << "a late reply is dropped on arrival";
}

// An empty optional means that this balance must still be unset after the payload. request_filed
// says whether the payload was also kept as the reply to request "1".
struct BalanceCase {
    const char* payload;
    std::optional<Json> real;
    std::optional<Json> practice;
    bool request_filed;
};

TEST_F(QuotexDispatch, Balances)
{
    // isDemo picks the account: 1 sets the practice balance and 0 the real one. With 2 neither is
    // set, yet the payload still counts as a reply. Without isDemo it is not filed even though it
    // carries a requestId. The liveBalance and demoBalance pair is taken only when both are
    // present.
    const BalanceCase cases[] = {
        {R"({"balance": 12.5, "isDemo": 1, "requestId": "1"})", std::nullopt, Json(12.5), true},
        {R"({"balance": 7, "isDemo": 0})", Json(7), std::nullopt, false},
        {R"({"balance": 7, "isDemo": 2, "requestId": "1"})", std::nullopt, std::nullopt, true},
        {R"({"balance": 7, "requestId": "1"})", std::nullopt, std::nullopt, false},
        {R"({"liveBalance": 100, "demoBalance": 9000})", Json(100), Json(9000), false},
        {R"({"liveBalance": 100})", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // GoogleTest has already run SetUp once. Running it again gives each case a new api and
        // state, so a balance set by one case cannot satisfy the next. The wait below refers to
        // the current api and ends with its pass, before the next SetUp replaces that object.
        SetUp();
        const Awaited awaited(*api, "1");
        binary(c.payload);
        EXPECT_EQ(state->real_balance(), c.real) << c.payload;
        EXPECT_EQ(state->practice_balance(), c.practice) << c.payload;
        EXPECT_EQ(api->request_data.get("1").has_value(), c.request_filed) << c.payload;
    }
}

TEST_F(QuotexDispatch, QuoteTicksGoToStartedStreamsOnly)
{
    // An entry in this table is what makes a stream a started one. The queue holds 3 ticks, and
    // GBPUSD gets no entry, so its tick must not create one.
    api->realtime_price.write([](auto& t) { t["EURUSD"] = quotex_client::QuoteQueue(3); });
    binary(R"([["EURUSD", 1700000000.5, 1.1, 0], ["EURUSD", 1700000001, 1.2, 0]])");
    binary(R"([["GBPUSD", 1700000000.5, 1.3, 0]])");
    // Time and price both carry i: for i = 3 the frame holds 1700000003 and 1.3. After i = 5 the
    // queue of three has dropped all but i = 3, 4 and 5, so its front is 1.3 and its back 1.5.
    for (int i = 2; i <= 5; ++i)
        binary(R"([["EURUSD", )" + std::to_string(1700000000 + i) + ", 1." + std::to_string(i) + ", 1]]");
    api->realtime_price.read([](const auto& t) {
        ASSERT_EQ(t.count("GBPUSD"), 0u);
        const auto& q = t.at("EURUSD").items;
        ASSERT_EQ(q.size(), 3u);
        EXPECT_EQ(q.front(), Json::parse(R"({"time": 1700000003, "price": 1.3})"));
        EXPECT_EQ(q.back(), Json::parse(R"({"time": 1700000005, "price": 1.5})"));
    });
}

TEST_F(QuotexDispatch, AssetListReplacesTheTableOnlyInItsShape)
{
    // A fitting row has 27 cells with the asset name in the second, so the numbers serve as filler
    // and only cell 1 is replaced.
    Json row = Json::array();
    for (int i = 0; i < 27; ++i)
        row.push_back(i);
    row[1] = "EURUSD";
    // The same row twice counts as two: the list is stored as it comes, without merging equal
    // names.
    binary(Json::array({row, row}).dump());
    ASSERT_TRUE(api->updateAssets_data.get());
    EXPECT_EQ(api->updateAssets_data.get()->size(), 2u);

    // Held in an optional so that the capture can be ended before the expectations run. The lines
    // are copied out first because reset() destroys the log.
    std::optional<test_support::LogCapture> log(std::in_place, test_support::LogCapture::Levels::AsTheyAre);
    // One row fits and one is too short. The list is not cut down to its fitting row, which would
    // leave a size of 1.
    Json odd = Json::array({row, Json::array({1, 2, 3})});
    binary(odd.dump());
    // This text is 27 characters long, as many as a row has cells. Its length alone must not let
    // it pass as a row.
    binary(R"(["abcdefghijklmnopqrstuvwxyz1"])");
    const std::vector<std::string> lines = log->lines();
    log.reset();
    EXPECT_EQ(api->updateAssets_data.get()->size(), 2u);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(QuotexDispatch, SignalsKeepWhatCameBeforeAFailure)
{
    // The second entry has no timeFrame. Its direction is already written when the walk fails, so
    // GBPUSD keeps "dir" without "duration", and USDJPY is never reached. The third element of
    // each entry, a number here, becomes a text key: 7 is found as "7".
    binary(R"({"signals": [["EURUSD", [{"signal": "call", "timeFrame": 60}], 7],
                           ["GBPUSD", [{"signal": "put"}], 8],
                           ["USDJPY", [{"signal": "call", "timeFrame": 60}], 9]]})");
    const Json table = api->signal_data.snapshot();
    EXPECT_EQ(table["EURUSD"]["7"], Json::parse(R"({"dir": "call", "duration": 60})"));
    EXPECT_EQ(table["GBPUSD"]["8"], Json::parse(R"({"dir": "put"})"));
    EXPECT_FALSE(table.contains("USDJPY"));
}

// The index keeps its JSON type as a key: "3" is found as text and 4 as a number, while "4" finds
// nothing. Request ids differ, as they are turned into text first.
TEST_F(QuotexDispatch, CandleHistoryByIndexAsReceived)
{
    binary(R"({"index": "3", "data": [1]})");
    binary(R"({"index": 4, "data": [2]})");
    EXPECT_TRUE(api->getcandle_data.get(Json("3")));
    EXPECT_TRUE(api->getcandle_data.get(Json(4)));
    EXPECT_FALSE(api->getcandle_data.get(Json("4")));
}

TEST_F(QuotexDispatch, BinaryFramesNeverMeetTheTextSteps)
{
    // Fed through on_message because binary() would put the message byte in front. Here the bytes
    // are exactly those of meaningful text frames, and only the flag can keep them from being
    // answered or announced.
    client->on_message(client->wss(), "40", true);
    client->on_message(client->wss(), kCloseHeader, true);
    EXPECT_EQ(state->auth_send_count(), 0);
    EXPECT_EQ(client->status(), "");
    EXPECT_EQ(api->_temp_status(), "");
}

TEST_F(QuotexDispatch, TheObserverSeesEveryFrameFirst)
{
    // The callback holds a reference to this local, so no frame may be fed once the test body has
    // ended.
    std::vector<std::pair<std::string, bool>> seen;
    api->set_client_callback([&](const std::string& frame, bool is_binary) {
        seen.emplace_back(frame, is_binary);
        if (frame.find("requestId") != std::string::npos) {
            EXPECT_FALSE(api->request_data.get("5")) << "the observer runs before any slot changes";
        }
    });
    // The Engine.IO open and pong packets fill no slot here, yet the observer gets them too. So
    // does the attachment that is not JSON, with its message byte still in front.
    text("0{\"sid\":\"x\"}");
    text("3");
    binary(R"({"requestId": "5"})");
    binary("not json");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("0{\"sid\":\"x\"}"), false));
    EXPECT_EQ(seen[3], std::make_pair(attachment("not json"), true));
}

// The walk over a close's deals, a text or a record, makes no value per
// character or member and copies no more than the payload: a megabyte of
// text costs it what a kilobyte does. Counted, not timed: what handling the
// payload allocates with the close announced (the deals are walked), less
// what the same frame allocates after it (they are not), for sizes that
// double.
TEST_F(QuotexDispatch, AWalkOverAPayloadMakesNoValuePerCharacter)
{
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> deals;  // n characters or members
        std::size_t largest;  // a record is kept in order, so each member is looked for at its parse
    };
    const Case cases[] = {
        {"a text", [](std::size_t n) { return '"' + std::string(n, 'a') + '"'; }, std::size_t{1} << 20},
        {"a text in one- to three-byte characters",
         [](std::size_t n) {
             // Each round adds a one-, a two- and a three-byte character while i moves on by 3. n
             // therefore counts characters, and the text takes about 2n bytes: 1000 gives 334
             // rounds, 1002 characters and 2004 bytes.
             std::string s = "\"";
             for (std::size_t i = 0; i < n; i += 3)
                 s += "a\xc3\xa9\xe2\x82\xac";
             return s + '"';
         },
         std::size_t{1} << 20},
        {"a record",
         [](std::size_t n) {
             // For n = 2 this gives {"k0": 0, "k1": 0}. The names all differ, so no member
             // replaces another.
             std::string s = "{";
             for (std::size_t i = 0; i < n; ++i)
                 s += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
             return s + '}';
         },
         std::size_t{1} << 13},
    };
    // What the frame costs walked, and what it costs after the close.
    const auto walk = [&](const std::string& payload) {
        std::pair<Allocations, Allocations> passes;
        // Announced outside the counted scopes, so that only the attachment's cost is measured.
        // The first payload clears the announcement, and the second, identical frame is parsed
        // without a walk. Parsing costs cancel out in the difference.
        text(kCloseHeader);
        {
            const test_support::CountAllocations count(passes.first);
            binary(payload);
        }
        {
            const test_support::CountAllocations count(passes.second);
            binary(payload);
        }
        EXPECT_EQ(client->status(), "");
        return passes;
    };
    for (const Case& c : cases) {
        std::optional<Allocations> half;
        // The sizes run 1000, 2000, 4000 and so on: up to 1,024,000 for the texts, and up to 8000
        // for the record.
        for (std::size_t n = 1000; n <= c.largest; n *= 2) {
            const auto [walked, not_walked] = walk(R"({"deals": )" + c.deals(n) + "}");
            // The counts are unsigned: taken the other way round, the
            // difference would wrap to a huge number that passes below.
            ASSERT_GE(walked.count, not_walked.count) << c.name << " of " << n << ": more allocations not walked";
            ASSERT_GE(walked.bytes, not_walked.bytes) << c.name << " of " << n << ": more bytes not walked";
            const Allocations work{walked.count - not_walked.count, walked.bytes - not_walked.bytes};
            // The first size has nothing to be compared with. After that, twice the payload may
            // cost at most twice the bytes, plus 64 for small fixed costs, and no additional
            // allocation at all.
            if (half) {
                ASSERT_LE(work.bytes, 2 * half->bytes + 64) << c.name << " of " << n << ": copies growing faster";
                ASSERT_LE(work.count, half->count) << c.name << " of " << n << ": a value per character or member";
            }
            half = work;
        }
    }
    // Neither a text nor a record under "deals" is a list of deals, so all these walks must end
    // without a result.
    EXPECT_EQ(api->check_win_close_data.size(), 0u);
}

}  // namespace
