// The IQ Option buy adapters on a client connected to the scripted broker
// over the real link: whatever a broken broker sends never becomes an order,
// a record or a result, and the trade after it completes with the broker's
// own order and result; an order that surely never left is recorded apart
// from one that got no answer.
#include "robot/robot_fixture.h"

#include "diroderorir/expiration.h"
#include "diroderorir/vo_vavive.h"
#include "facade_fixture.h"
#include "robot/digital.h"
#include "robot/iqoption_wrapper.h"
#include "support/iqoption_peer.h"
#include "support/param_name.h"

#include <QTest>

#include <cmath>
#include <future>
#include <string>

namespace {

using namespace robot_test;
using diroderorir::VO_Vavive;
using interaction_with_database::TradeRow;

// The broker's clock: the fixture's fixed local clock, 2024-03-05 10:15:00.123 UTC.
constexpr long long kServerMs = 1709633700123;
// The desk's first order and its position.
constexpr long long kFirstOrder = 70001;
constexpr long long kFirstPosition = kFirstOrder + 1000000;
constexpr double kDeskProfit = 8.5;

class IqAdapter : public RobotTest {
protected:
    void SetUp() override
    {
        RobotTest::SetUp();
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        env.set("iqoption/connect_timeout_seconds", "15");
        env.set("iqoption/reply_timeout_seconds", "3");
        env.set("iqoption/send_lock_timeout_seconds", "1");
        env.set("trade/answer_timeout_seconds", "3");
        // A result that does not come ends the trade soon after its minute.
        env.set("trade/result_grace_seconds", "5");
        peer.set_timesync(100, kServerMs);
        ASSERT_TRUE(peer.call(Json{{"cmd", "desk"}, {"on", true}, {"first_id", kFirstOrder}, {"pnl", kDeskProfit}}));

        diroderorir::ConnectOptions options;
        options.auto_logout = false;
        client = std::make_shared<VO_Vavive>(kEmail, "S3cret-pw", options);
        const auto [ok, reason] = client->connect();
        ASSERT_TRUE(ok) << reason;
        // From here the broker's clock stands still: a clock the client
        // takes stays until the next one, and the last one pushed is good.
        peer.set_timesync(0, kServerMs);
        ASSERT_GE(peer.push(Json{{"name", "timeSync"}, {"msg", kServerMs}}), 1);

        log_in("IQ Option", client);
        set_winrate({{"EURUSD", {{"turbo", 0.9}, {"binary", Json::object()}}}});
    }

    void TearDown() override
    {
        if (client)
            client->close();
        client.reset();
        RobotTest::TearDown();
    }

    // One binary trade of 10 on EURUSD through the adapter, as a trade thread runs it.
    static void binary_trade()
    {
        HeldTrade thread;
        robot::iqoption_buy(thread.get(), Json::object(), 10, "EURUSD", "call");
    }
    // One digital trade of the base amount on EURUSD, as the digital trade thread runs it.
    static void digital_trade()
    {
        robot::digital::Buy thread(Json{{"symbol", "EURUSD"}, {"side", "call"}});
        robot::iqoption_buy_digital(thread);
    }

    std::vector<Json> desk_orders() { return peer.list(Json{{"cmd", "desk_orders"}}, "orders"); }

    // Whether any order frame reached the broker, however it was answered.
    bool order_frame_seen()
    {
        for (const char* key : {"binary-options.open-option", "digital-options.place-digital-option"}) {
            if (peer.wait_frame(key, {}, std::chrono::milliseconds(0)))
                return true;
        }
        return false;
    }

    test_support::IqOptionPeer peer;
    std::shared_ptr<VO_Vavive> client;
};

// ---------------------------------------------------------- hostile frames ---

// How a hostile frame reaches the client: pushed on its own, or sent by the
// broker just ahead of its answer to the trade's order, order lookup or
// position history (with the trade's request id in it).
enum class Way { Push, PushBinary, BeforeOrderAnswer, BeforeOrderLookup, BeforeHistory };

struct Hostile {
    std::string name;
    Way way;
    std::string frame;
};

void PrintTo(const Hostile& c, std::ostream* os)
{
    *os << c.name;
}

std::string nested_lists(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string megabyte(char c)
{
    return std::string(1 << 20, c);
}

std::string time_sync(const std::string& ms)
{
    return R"({"name": "timeSync", "msg": )" + ms + "}";
}

std::string option_opened(const std::string& id)
{
    return R"({"name": "option-opened", "msg": {"option_id": )" + id + "}}";
}

std::string position_opened(const std::string& id)
{
    return R"({"name": "position-changed", "microserviceName": "portfolio", "msg": {"source": "binary-options", )"
           R"("status": "open", "external_id": )" + id + "}}";
}

std::string order_answer(const std::string& id)
{
    return R"({"name": "option", "request_id": {{request_id}}, "msg": {"id": )" + id + "}}";
}

std::string order_lookup(const std::string& position_id)
{
    return R"({"name": "order", "request_id": {{request_id}}, "status": 2000, "msg": {"id": 70001, "position_id": )"
           + position_id + R"(, "status": "open"}})";
}

std::string history(const std::string& external_id, const std::string& pnl)
{
    return R"({"name": "history-positions", "request_id": {{request_id}}, "msg": {"positions": [{"external_id": )"
           + external_id + R"(, "pnl_realized": )" + pnl + "}]}}";
}

std::vector<Hostile> hostile_frames()
{
    const std::string position = std::to_string(kFirstPosition);
    return {
        // Text the client reads or scans.
        {"NestingPastTheLimit", Way::Push, R"({"name": "options", "msg": )" + nested_lists(100000) + "}"},
        {"MegabyteName", Way::Push, R"({"name": ")" + megabyte('x') + R"(", "msg": 1})"},
        {"MegabyteSpotSymbol", Way::Push,
         R"({"name": "client-price-generated", "msg": {"asset_id": 1, "prices": [{"strike": "SPT", "call": )"
         R"({"symbol": "doEURUSD202403051016T)" + megabyte('9') + R"(MCSPT", "ask": 80}, "put": {"symbol": "x"}}]}})"},
        {"SpotSymbolWhoseMinutesOverflow", Way::Push,
         R"({"name": "client-price-generated", "msg": {"asset_id": 1, "prices": [{"strike": "SPT", "call": )"
         R"({"symbol": "doEURUSD202403051016PT999999999999999999MCSPT", "ask": 80}, "put": {"symbol": "x"}}]}})"},
        {"MegabyteRequestId", Way::Push,
         R"({"name": "option", "request_id": ")" + megabyte('1') + R"(", "msg": {"id": 5}})"},
        {"BinaryFrameOfAnOptionEvent", Way::PushBinary, option_opened("424242")},
        {"BinaryFrameOfGarbage", Way::PushBinary, std::string("\x04\xff\xfe\x00\x01", 5)},
        // The broker's clock.
        {"TimeSyncPastYear9999", Way::Push, time_sync("1e22")},
        {"TimeSyncHuge", Way::Push, time_sync("1e300")},
        {"TimeSyncHugeNegative", Way::Push, time_sync("-1e300")},
        {"TimeSyncNegative", Way::Push, time_sync("-5")},
        {"TimeSyncNaN", Way::Push, time_sync("NaN")},
        {"TimeSyncInfinity", Way::Push, time_sync("Infinity")},
        {"TimeSyncText", Way::Push, time_sync(R"("1709633700123")")},
        // Ids and amounts of events nobody asked for.
        {"OptionEventHugeId", Way::Push, option_opened("1e300")},
        {"OptionEventNegativeId", Way::Push, option_opened("-5")},
        {"OptionEventTextId", Way::Push, option_opened(R"("77")")},
        {"OptionEventNaNId", Way::Push, option_opened("NaN")},
        {"OptionEventIdBeyondLongLong", Way::Push, option_opened("18446744073709551615")},
        {"PositionHugeId", Way::Push, position_opened("1e300")},
        {"PositionNegativeId", Way::Push, position_opened("-1")},
        {"PositionInfiniteId", Way::Push, position_opened("-Infinity")},
        {"BalanceAmountNaN", Way::Push,
         R"({"name": "balance-changed", "msg": {"current_balance": {"id": 22, "amount": NaN}}})"},
        {"BalanceHugeId", Way::Push,
         R"({"name": "balance-changed", "msg": {"current_balance": {"id": 1e300, "amount": 5}}})"},
        {"QuoteExpirationNaN", Way::Push,
         R"({"name": "instrument-quotes-generated", "msg": {"active": 1, "expiration": {"period": NaN, )"
         R"("timestamp": Infinity}, "quotes": []}})"},
        {"NumberWhereTheNameIsRead", Way::Push, R"({"name": 12345, "msg": 1})"},
        // Answers to requests nobody sent.
        {"AnswerToANegativeRequestId", Way::Push, R"({"name": "option", "request_id": -1, "msg": {"id": 5}})"},
        {"AnswerToAHugeRequestId", Way::Push, R"({"name": "option", "request_id": 1e300, "msg": {"id": 5}})"},
        {"AnswerToARequestNotSentYet", Way::Push, R"({"name": "option", "request_id": "999999", "msg": {"id": 5}})"},
        {"ResultForNobody", Way::Push,
         R"({"name": "history-positions", "request_id": "abc", "msg": {"positions": [{"external_id": )" + position
             + R"(, "pnl_realized": -1000}]}})"},
        // Answers to the trade's own order that name no order.
        {"OrderAnswerHugeId", Way::BeforeOrderAnswer, order_answer("1e300")},
        {"OrderAnswerNaNId", Way::BeforeOrderAnswer, order_answer("NaN")},
        {"OrderAnswerNegativeId", Way::BeforeOrderAnswer, order_answer("-70001")},
        {"OrderAnswerTextId", Way::BeforeOrderAnswer, order_answer(R"("70001")")},
        {"OrderAnswerFractionId", Way::BeforeOrderAnswer, order_answer("70001.5")},
        {"OrderAnswerIdBeyondLongLong", Way::BeforeOrderAnswer, order_answer("18446744073709551615")},
        {"OrderAnswerNestingPastTheLimit", Way::BeforeOrderAnswer, order_answer(nested_lists(100000))},
        // Lookups and results of the trade's own order that name no position
        // or carry no profit.
        {"OrderLookupHugePosition", Way::BeforeOrderLookup, order_lookup("1e300")},
        {"OrderLookupTextPosition", Way::BeforeOrderLookup, order_lookup(R"(")" + position + R"(")")},
        {"OrderLookupNaNPosition", Way::BeforeOrderLookup, order_lookup("NaN")},
        {"ResultProfitNaN", Way::BeforeHistory, history(position, "NaN")},
        {"ResultProfitInfinity", Way::BeforeHistory, history(position, "-Infinity")},
        {"ResultProfitText", Way::BeforeHistory, history(position, R"("-1000")")},
        {"ResultHugeId", Way::BeforeHistory, history("1e300", "-1000")},
        {"ResultTextId", Way::BeforeHistory, history(R"(")" + position + R"(")", "-1000")},
    };
}

class HostileFrame : public IqAdapter, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileFrame, IsNoOrderNoRecordNoResultAndTheNextTradeCompletes)
{
    const Hostile& c = GetParam();
    switch (c.way) {
    case Way::Push:
        ASSERT_EQ(peer.push_text(c.frame), 1);
        break;
    case Way::PushBinary:
        ASSERT_EQ(peer.push_binary(c.frame), 1);
        break;
    case Way::BeforeOrderAnswer:
        peer.add_leading_rule("binary-options.open-option", Json::array({c.frame}));
        break;
    case Way::BeforeOrderLookup:
        peer.add_leading_rule("get-order", Json::array({c.frame}));
        break;
    case Way::BeforeHistory:
        peer.add_leading_rule("get-history-positions", Json::array({c.frame}));
        break;
    }
    // Frames of one link are handled in order: the pushed frame is handled
    // before the answer to the order below.
    binary_trade();

    // The broker's one order, traded on the last good clock of the broker.
    const auto orders = desk_orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["order_id"], kFirstOrder);
    const auto sent = peer.wait_frame("binary-options.open-option");
    ASSERT_TRUE(sent);
    const Json body = Json::parse((*sent)["text"].get<std::string>())["msg"]["body"];
    EXPECT_EQ(body["expired"], diroderorir::get_expiration_time(std::floor(kServerMs / 1000.0), 1).first);

    // One record: the broker's order with the broker's result.
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (TradeRow{std::to_string(kFirstOrder), "EURUSD", "call", kStart, kStart, kDeskProfit}));
    EXPECT_TRUE(stored("REAL").empty());
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    EXPECT_TRUE(boxes.boxes().empty());

    // Nothing of the hostile frame was filed, and the link is the one it came on.
    auto a = client->api();
    EXPECT_DOUBLE_EQ(a->timesync.server_timestamp(), kServerMs / 1000.0);
    facade_test::expect_no_trade_entries(*a);
    EXPECT_EQ(a->balance.size(), 0u);
    EXPECT_EQ(a->instrument_quites_generated_timestamp.read([](const auto& d) { return d.size(); }), 0u);
    EXPECT_EQ(a->digital_profit.read([](const auto& d) { return d.size(); }), 0u);
    EXPECT_EQ(peer.client_count(), 1);
    EXPECT_TRUE(client->check_connect());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFrame, ::testing::ValuesIn(hostile_frames()), test_support::ParamName());

// ------------------------------------------- not sent and not answered ---

struct Unplaced {
    const char* name;
    bool digital;
    bool link_closed;  // the link is closed before the order: else the broker keeps silent
};

void PrintTo(const Unplaced& c, std::ostream* os)
{
    *os << c.name;
}

class UnplacedOrder : public IqAdapter, public ::testing::WithParamInterface<Unplaced> {};

const Unplaced kUnplaced[] = {
    {"BinaryOnAClosedLink", false, true},
    {"BinaryWithoutAnswer", false, false},
    {"DigitalOnAClosedLink", true, true},
    {"DigitalWithoutAnswer", true, false},
};

TEST_P(UnplacedOrder, IsRecordedAsNotSentOnlyWhenItSurelyNeverLeft)
{
    const Unplaced& c = GetParam();
    if (c.link_closed) {
        // Closed by its owner: no send revives it.
        client->api()->close();
    } else if (c.digital) {
        peer.outcomes(Json::array({"silent"}));
    } else {
        peer.add_rule("binary-options.open-option", Json::array());
    }
    c.digital ? digital_trade() : binary_trade();

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    const std::string_view text = c.link_closed ? robot::kNotSent : robot::kNoAnswer;
    EXPECT_EQ(records[0], (TradeRow{kStart, "EURUSD", "call", kStart, std::string(text), 0}));
    EXPECT_EQ(order_frame_seen(), !c.link_closed);
    EXPECT_TRUE(desk_orders().empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UnplacedOrder, ::testing::ValuesIn(kUnplaced), test_support::ParamName());

// ------------------------------------------------ what a trade leaves ---

struct Road {
    const char* name;
    bool digital;
    Json outcome;     // the desk's outcome of the order; null: a rule answers it
    Json answer;      // the rule's answer frames (an empty list: none)
    const char* result;  // the record's text when the outcome is no profit
    Json late = nullptr;  // frames the broker sends once the trade is over (null: none)
    // The order in which the desk sends a digital order's placement answer
    // and its events (null: the answer first, as the desk does by default).
    Json frames = nullptr;
};

void PrintTo(const Road& c, std::ostream* os)
{
    *os << c.name;
}

class TradeRoad : public IqAdapter, public ::testing::WithParamInterface<Road> {};

// The change of a digital position, as the portfolio subscription brings it.
Json digital_position(long long order, long long position, const char* status)
{
    return Json{{"name", "position-changed"},
                {"microserviceName", "portfolio"},
                {"msg",
                 {{"source", "digital-options"},
                  {"status", status},
                  {"external_id", position},
                  {"raw_event", {{"order_ids", Json::array({order})}, {"position_id", position}}}}}};
}

const Road kRoads[] = {
    {"BinaryWon", false, 8.5, nullptr, ""},
    {"BinaryLost", false, -10, nullptr, ""},
    {"BinaryRefused", false, nullptr,
     Json::array({Json{{"name", "option"}, {"msg", {{"message", "Time for purchasing options is over"}}}}}),
     "Time for purchasing options is over"},
    {"BinaryWithoutAnswer", false, nullptr, Json::array(), robot::kNoAnswer.data()},
    {"DigitalWon", true, 8.5, nullptr, ""},
    {"DigitalLost", true, -10, nullptr, ""},
    {"DigitalRefused", true, "refuse", nullptr, "not enough money"},
    {"DigitalWithoutAnswer", true, "silent", nullptr, robot::kNoAnswer.data()},
    // Placed, but the change of its position never comes: no trade follows.
    {"DigitalWithoutItsPosition", true, "without_position_change", nullptr, robot::kNoAnswer.data()},
    // The same, and the position's change and its close come after the
    // trade has ended.
    {"DigitalWithoutItsPositionThenItsChangeAndClose", true, "without_position_change", nullptr,
     robot::kNoAnswer.data(),
     Json::array({digital_position(kFirstOrder, kFirstPosition, "open"),
                  digital_position(kFirstOrder, kFirstPosition, "closed")})},
    // A trade that got its result, and the option's close and its record in
    // the list of closed options come after it.
    {"BinaryWonThenItsClose", false, 8.5, nullptr, "",
     Json::array({Json{{"name", "position-changed"},
                       {"microserviceName", "portfolio"},
                       {"msg", {{"source", "binary-options"}, {"status", "closed"}, {"external_id", kFirstOrder}}}},
                  Json{{"name", "option-closed"}, {"msg", {{"option_id", kFirstOrder}, {"win", "win"}}}},
                  Json{{"name", "listInfoData"},
                       {"msg", Json::array({Json{{"win", "win"}, {"game_state", 1}, {"id", kFirstOrder}}})}}})},
    // The broker's services send the placement answer and the order's
    // events apart: the events may come first, and the trade still gets its
    // position and its result.
    {"DigitalWonItsEventsBeforeItsPlacement", true, 8.5, nullptr, "", nullptr,
     Json::array({"order_changed", "position_changed", "placed"})},
    {"DigitalLostItsPositionBeforeItsPlacement", true, -10, nullptr, "", nullptr,
     Json::array({"position_changed", "placed", "order_changed"})},
    // The order's change, taken over by its placement, names the position,
    // which is forgotten with the order when its change never comes.
    {"DigitalWithoutItsPositionItsOrderChangeBeforeItsPlacement", true, "without_position_change", nullptr,
     robot::kNoAnswer.data(), nullptr, Json::array({"order_changed", "placed"})},
};

TEST_P(TradeRoad, LeavesNoEntryOfItsOwnBehind)
{
    const Road& c = GetParam();
    if (!c.frames.is_null()) {
        ASSERT_TRUE(peer.call(Json{{"cmd", "desk"}, {"digital_frames", c.frames}}));
    }
    if (c.outcome.is_null())
        peer.add_rule("binary-options.open-option", c.answer);
    else
        peer.outcomes(Json::array({c.outcome}));
    c.digital ? digital_trade() : binary_trade();
    if (c.late.is_array()) {
        for (const Json& frame : c.late)
            ASSERT_EQ(peer.push(frame), 1);
        // Frames of one link are handled in order: the late ones before the
        // answer to this heartbeat.
        ASSERT_EQ(peer.push_heartbeat(1), 1);
        ASSERT_TRUE(peer.wait_event("heartbeat_answer"));
    }

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    if (c.outcome.is_number())
        EXPECT_DOUBLE_EQ(records[0].RESULT, c.outcome.get<double>());
    else
        EXPECT_EQ(records[0].EXP_DATE, c.result);
    // Its replies and the broker's events of its order and position are gone.
    auto a = client->api();
    facade_test::expect_no_trade_entries(*a);
    if (c.late.is_array()) {
        // The late events are kept as any event of an id not awaited yet,
        // but not past their age: then a claim of the trade's id, as the
        // answer to a new order of that id would make, is handed none.
        EXPECT_EQ(a->trade_ids.kept(), c.late.size());
        clock_->advance(diroderorir::DIRoderoRIR::kEarlyEventAge + std::chrono::milliseconds(1));
        EXPECT_EQ(a->trade_ids.kept(), 0u);
        a->trade_ids.expect(kFirstOrder);
        EXPECT_EQ(a->trade_ids.size(), 1u) << "no event named the order's position";
        a->trade_ids.forget(kFirstOrder);
        facade_test::expect_no_trade_entries(*a);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TradeRoad, ::testing::ValuesIn(kRoads), test_support::ParamName());

TEST_F(IqAdapter, AnOrderWhileTheBrokerCannotBeReachedIsRecordedAsNotSent)
{
    // The link drops and the broker refuses every new one: the receive
    // thread holds the send lock while it tries again, the order's own
    // reconnect fails too.
    peer.refuse_handshakes(403, 1000);
    ASSERT_GE(peer.drop_clients(), 1);
    ASSERT_TRUE(peer.wait_event("refused"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->check_connect(); }, 20000));

    binary_trade();

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (TradeRow{kStart, "EURUSD", "call", kStart, std::string(robot::kNotSent), 0}));
    EXPECT_FALSE(order_frame_seen());
    EXPECT_TRUE(desk_orders().empty());
}

// The link drops and the broker holds the login that brings it back: the
// reconnect holds the send lock, so the trade's order waits for it. The
// program begins to close meanwhile; once the link is back the order does
// not go out, and the trade is recorded as interrupted.
TEST_F(IqAdapter, AnOrderWaitingForTheLinkAsTheCloseBeginsIsNotPlaced)
{
    // Longer than the test: the order waits for the reconnect, not for its
    // own deadline.
    env.set("iqoption/send_lock_timeout_seconds", "120");
    struct ResumeTrades {
        ~ResumeTrades() { robot::resume_trades(); }
    } resume;
    const auto a = client->api();
    std::size_t trades = 0;
    for (const bool digital : {false, true}) {
        SCOPED_TRACE(digital ? "digital" : "binary");
        robot::resume_trades();
        peer.hold_next_login();
        ASSERT_GE(peer.drop_clients(), 1);
        ASSERT_TRUE(peer.wait_event("login_held", {}, std::chrono::seconds(30)));

        auto trade = std::async(std::launch::async, [digital] { digital ? digital_trade() : binary_trade(); });
        // Its request is on its way: the trade is past its own checks.
        ASSERT_TRUE(QTest::qWaitFor([&] { return a->trade_replies.size() == 1; }, 30000));
        robot::stop_new_orders();
        ASSERT_EQ(peer.release_logins(), 1);
        ASSERT_EQ(trade.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        trade.get();
        ++trades;

        // The link is back; what the client wrote before its answer to this
        // heartbeat has reached the broker.
        ASSERT_EQ(peer.push_heartbeat(1), 1);
        ASSERT_TRUE(peer.wait_event("heartbeat_answer"));
        EXPECT_FALSE(order_frame_seen());
        EXPECT_TRUE(desk_orders().empty());
        const auto records = stored("PRACTICE");
        ASSERT_EQ(records.size(), trades);
        EXPECT_EQ(records.back().EXP_DATE, robot::kInterrupted);
        EXPECT_EQ(records.back().PAIR, "EURUSD");
        EXPECT_DOUBLE_EQ(records.back().RESULT, 0);
        EXPECT_FALSE(global_value::state().martingale_lock.load());
        facade_test::expect_no_trade_entries(*a);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
