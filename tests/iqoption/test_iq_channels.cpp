// Every request channel, tested on the exact envelope text it sends: a
// recording sender writes {"name", "msg", "request_id"} with py::dumps as the
// connection does, and each row compares the bytes. The clock is pinned to
// 2024-01-15 12:00:29 UTC (TZ=UTC0), the selected balance is 12345 and the
// server time 1705320029.987 unless a row says otherwise.
#include "diroderorir/request_sender.h"
#include "diroderorir/ws/chanels/api_game_betinfo.h"
#include "diroderorir/ws/chanels/api_game_getoptions.h"
#include "diroderorir/ws/chanels/buy_place_order_temp.h"
#include "diroderorir/ws/chanels/buyv2.h"
#include "diroderorir/ws/chanels/buyv3.h"
#include "diroderorir/ws/chanels/cancel_order.h"
#include "diroderorir/ws/chanels/candles.h"
#include "diroderorir/ws/chanels/change_auto_margin_call.h"
#include "diroderorir/ws/chanels/change_tpsl.h"
#include "diroderorir/ws/chanels/close_position.h"
#include "diroderorir/ws/chanels/digital_option.h"
#include "diroderorir/ws/chanels/get_active_exposure.h"
#include "diroderorir/ws/chanels/get_available_leverages.h"
#include "diroderorir/ws/chanels/get_balances.h"
#include "diroderorir/ws/chanels/get_deferred_orders.h"
#include "diroderorir/ws/chanels/get_financial_information.h"
#include "diroderorir/ws/chanels/get_order.h"
#include "diroderorir/ws/chanels/get_overnight_fee.h"
#include "diroderorir/ws/chanels/get_positions.h"
#include "diroderorir/ws/chanels/get_profile.h"
#include "diroderorir/ws/chanels/get_top_assets.h"
#include "diroderorir/ws/chanels/get_transaction.h"
#include "diroderorir/ws/chanels/heartbeat.h"
#include "diroderorir/ws/chanels/instruments.h"
#include "diroderorir/ws/chanels/leaderboard.h"
#include "diroderorir/ws/chanels/sell_option.h"
#include "diroderorir/ws/chanels/setactives.h"
#include "diroderorir/ws/chanels/ssid.h"
#include "diroderorir/ws/chanels/strike_list.h"
#include "diroderorir/ws/chanels/subscribe.h"
#include "diroderorir/ws/chanels/traders_mood.h"
#include "diroderorir/ws/chanels/unsubscribe.h"
#include "diroderorir/ws/chanels/user.h"
#include "diroderorir/ws/objects/timesync.h"

#include "platform/clock.h"
#include "platform/pytext.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace diroderorir::ws::chanels;
using platform::Json;

namespace {

// Stands in for the connection behind the channels: it stores what would be sent and answers the
// two questions channels ask back, the balance and the server time. Both answers are plain public
// members, so a test row can change them through its sender argument just before it calls the
// channel.
class RecordingSender : public diroderorir::RequestSender {
public:
    // One recorded request. Tests read these three members directly, so a frame holds the finished
    // text and not the message object: a change in member order or number form shows up as a
    // difference.
    struct Frame {
        std::string text;
        bool no_force_send;
        // Needs its default because the ordinary send path builds a frame from two values only;
        // just the order path sets it.
        bool order = false;  // handed over as an order
    };

    // Ordinary path. The flag is stored as received, since it is the one thing besides the text
    // that a channel decides here, and the heartbeat rows depend on seeing false.
    void send_websocket_request(const std::string& name, const Json& msg, const std::string& request_id,
                                bool no_force_send) override
    {
        frames.push_back({envelope(name, msg, request_id), no_force_send});
    }
    // Order path. This call has no flag parameter, so the recorder fills in true itself; for an
    // order frame that value says nothing about the channel, only that the channel came this way.
    void send_order_request(const std::string& name, const Json& msg, const std::string& request_id) override
    {
        frames.push_back({envelope(name, msg, request_id), true, true});
    }
    // Both send paths build their text here, so an order and an ordinary request with the same
    // arguments give the same bytes and differ only in the recorded flags.
    static std::string envelope(const std::string& name, const Json& msg, const std::string& request_id)
    {
        // The order of the three assignments matters: the expected texts have name first, then
        // msg, then request_id, and the comparison is on the dumped string, not on parsed members.
        Json envelope = Json::object();
        envelope["name"] = name;
        envelope["msg"] = msg;
        envelope["request_id"] = request_id;
        return platform::py::dumps(envelope);
    }
    // Returned as Json and not as a number so that rows can try a balance held as text ("777" must
    // reach the message as 777) or a null one, which the channels that need a balance must refuse.
    Json balance_id() const override { return balance; }
    // With no time set this throws the same exception type the tests expect to see come out of a
    // channel, so a channel that needs the server time fails before it can build a message.
    double server_timestamp() const override
    {
        if (!server_time)
            throw diroderorir::ws::objects::ServerTimeUnavailable();
        return *server_time;
    }

    // Frames in sending order. Tests check the size before they index, because a channel that sent
    // nothing leaves this empty.
    std::vector<Frame> frames;
    Json balance = 12345;
    // The fraction is deliberate input: buyV2 must pass it on as 1705320029.987, the heartbeat
    // must turn it into 1705320029987 milliseconds, and expiry calculations must come out as whole
    // marks all the same. An empty optional means that no server time is known.
    std::optional<double> server_time = 1705320029.987;
};

using Call = std::function<void(RecordingSender&)>;

// One accepted call and the exact text it must produce. The text is an owned string and not a
// literal pointer because one row joins its text from pieces at run time.
struct Row {
    const char* label;
    Call call;
    std::string text;
    // The default covers the usual request; only the heartbeat rows give false, as a fourth
    // initializer after the text.
    bool no_force_send = true;
};

// One call that must throw. It has no expected text, because the second half of the check is that
// no frame was recorded.
struct Refusal {
    const char* label;
    Call call;
};

// Holds the surroundings that expiry calculations read, the time zone and the process-wide clock.
// Tests that need neither, such as the conversion test at the end, use plain TEST instead.
class Channels : public ::testing::Test {
protected:
    // The clock is installed globally, since channels get only a sender and have no clock
    // argument. The fixture keeps its own pointer so that a test can move the time after
    // installation. 1705320029 lies 29 seconds into its minute, which leaves 31 seconds to
    // 12:01:00.
    void SetUp() override
    {
        clock_ = std::make_shared<platform::FixedClock>(platform::Clock::TimePoint(std::chrono::seconds(1705320029)));
        platform::Clock::install(clock_);
    }
    // Takes the pinned clock out again. Without this a later test in the same process would run at
    // the time left behind by this one.
    void TearDown() override
    {
        platform::Clock::install(nullptr);
    }

    // Runs each row against a sender of its own, so a row that changes the balance or the server
    // time cannot affect the rows after it.
    static void check(const std::vector<Row>& rows)
    {
        for (const auto& row : rows) {
            RecordingSender sender;
            row.call(sender);
            // Must be an ASSERT: the next two lines index the first frame. A failure here leaves
            // this helper at once, so the remaining rows of the table are not run, whereas the
            // EXPECT lines below let the loop go on. The label tells which row it was.
            ASSERT_EQ(sender.frames.size(), 1u) << row.label;
            EXPECT_EQ(sender.frames[0].text, row.text) << row.label;
            EXPECT_EQ(sender.frames[0].no_force_send, row.no_force_send) << row.label;
        }
    }

    // Constructed with the fixture, before SetUp, and destroyed after TearDown, so the zone holds
    // for the whole test body. Expiry marks depend on it wherever local time is split into hours
    // and minutes.
    test_support::ScopedTimeZone utc_{"UTC0"};
    // Shared with the installed clock, so calling set on it changes the time the channels see.
    std::shared_ptr<platform::FixedClock> clock_;
};

}  // namespace

// Durations in minutes become expiry marks counted from 12:00:29: 1 gives 1705320060 (12:01), 5
// gives 1705320300 (12:05) and 15 gives 1705320900 (12:15). Buyv3 sends option type 3 for the
// first two and 1 for the last. Buyv3_by_raw_expired takes the caller's expiry and option kind
// instead: 1705320060.9 is cut to 1705320060, the text "1705320060" is read as a number, and an
// integer kind such as 3 goes through as it is.
TEST_F(Channels, BinaryAndTurboBuys)
{
    // Direction is written in lower case whatever the caller used, so "CALL" and "Put" arrive as
    // "call" and "put". The request id is always text in the envelope, so the number 7 becomes
    // "7". The price keeps its form: 10 stays an integer and 2.5 a float. buyV2 has no request id
    // of its own and leaves it empty.
    check({
        {"turbo, request id as a number, direction in capitals",
         [](auto& s) { Buyv3{s}(10, 1, "CALL", 1, 7); },
         R"({"name": "sendMessage", "msg": {"body": {"price": 10, "active_id": 1, "expired": 1705320060, )"
         R"("direction": "call", "option_type_id": 3, "user_balance_id": 12345}, )"
         R"("name": "binary-options.open-option", "version": "1.0"}, "request_id": "7"})"},
        {"index 4 is still turbo",
         [](auto& s) { Buyv3{s}(2.5, 76, "Put", 5, "8"); },
         R"({"name": "sendMessage", "msg": {"body": {"price": 2.5, "active_id": 76, "expired": 1705320300, )"
         R"("direction": "put", "option_type_id": 3, "user_balance_id": 12345}, )"
         R"("name": "binary-options.open-option", "version": "1.0"}, "request_id": "8"})"},
        {"index 5 is binary; balance stored as text",
         [](auto& s) {
             // The message must still carry the number 12345 without quotes, so the channel
             // converts the balance and does not just copy it.
             s.balance = "12345";
             // 15 minutes is the first duration in this table that leaves the turbo range, hence
             // option type 1 and the mark at 12:15:00.
             Buyv3{s}(1, 1, "call", 15, "9");
         },
         R"({"name": "sendMessage", "msg": {"body": {"price": 1, "active_id": 1, "expired": 1705320900, )"
         R"("direction": "call", "option_type_id": 1, "user_balance_id": 12345}, )"
         R"("name": "binary-options.open-option", "version": "1.0"}, "request_id": "9"})"},
        {"raw expiry cut to the second, turbo",
         [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "CALL", "turbo", 1705320060.9, 3); },
         R"({"name": "sendMessage", "msg": {"body": {"price": 10, "active_id": 1, "expired": 1705320060, )"
         R"("direction": "call", "option_type_id": 3, "user_balance_id": 12345}, )"
         R"("name": "binary-options.open-option", "version": "1.0"}, "request_id": "3"})"},
        {"raw expiry, binary",
         [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "put", "binary", 1705320900, "4"); },
         R"({"name": "sendMessage", "msg": {"body": {"price": 10, "active_id": 1, "expired": 1705320900, )"
         R"("direction": "put", "option_type_id": 1, "user_balance_id": 12345}, )"
         R"("name": "binary-options.open-option", "version": "1.0"}, "request_id": "4"})"},
        {"raw expiry, integer option type",
         [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "put", 3, "1705320060", "5"); },
         R"({"name": "sendMessage", "msg": {"body": {"price": 10, "active_id": 1, "expired": 1705320060, )"
         R"("direction": "put", "option_type_id": 3, "user_balance_id": 12345}, )"
         R"("name": "binary-options.open-option", "version": "1.0"}, "request_id": "5"})"},
        {"buyV2 turbo with the server time",
         [](auto& s) { Buyv2{s}(10, 1, "CALL", 1); },
         R"({"name": "buyV2", "msg": {"price": 10, "act": 1, "exp": 1705320060, "type": "turbo", )"
         R"("direction": "call", "user_balance_id": 12345, "time": 1705320029.987}, "request_id": ""})"},
        {"buyV2 binary",
         [](auto& s) {
             // A whole server time checks the number form: as a float it must be written
             // 1705320029.0, not 1705320029.
             s.server_time = 1705320029.0;
             // The expiry still comes from the pinned clock; the server time only fills the "time"
             // member.
             Buyv2{s}(10, 1, "put", 15);
         },
         R"({"name": "buyV2", "msg": {"price": 10, "act": 1, "exp": 1705320900, "type": "binary", )"
         R"("direction": "put", "user_balance_id": 12345, "time": 1705320029.0}, "request_id": ""})"},
    });
}

// Shows which of the two clocks decides the expiry, and where the cut-off in the minute lies. At
// 12:00:29 a one-minute buy still gets 12:01:00, 31 seconds away. At 12:00:31 only 29 seconds are
// left, so the same buy must move on to 12:02:00, which is 1705320120.
TEST_F(Channels, BuyExpiryFollowsTheLocalClockNotTheServer)
{
    RecordingSender s;
    s.server_time = 1.0;  // far behind: not used by the buy
    // Two seconds later than the fixture's time, which is just enough to cross the half-minute. It
    // has to come before the channel call, which reads the clock while it builds the message.
    clock_->set(platform::Clock::TimePoint(std::chrono::seconds(1705320031)));
    Buyv3{s}(10, 1, "call", 1, "1");
    ASSERT_EQ(s.frames.size(), 1u);
    // Looks for the expiry member alone, since the rest of this message is compared in full by the
    // buy table. The text is printed on failure because find gives only a position.
    EXPECT_NE(s.frames[0].text.find(R"("expired": 1705320120)"), std::string::npos) << s.frames[0].text;
}

// The newer place call reads the asset number out of the instrument id: the digits after a leading
// "do", up to an "A" or to the end of the text. "do1A2024..." gives 1 and "do76" gives 76, and the
// message is then version 2.0 with instrument_index and asset_id. If "do" is not at the start, as
// in "xdo1A...", it falls back to version 1.0 without those two members.
TEST_F(Channels, DigitalOptions)
{
    // Amounts travel as text and keep the caller's number form: 10 becomes "10", 10.0 becomes
    // "10.0" and 2.5 becomes "2.5". The older place call also turns a numeric instrument id into
    // text. Closing goes the other way: position "123" becomes the number 123, while a batch list
    // is passed on as given, even when it is empty.
    check({
        {"newer place, instrument id with asset 1",
         [](auto& s) { Digital_options_place_digital_option_V2{s}("do1A20240101D120500T5MCSPT", 10, "5"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.place-digital-option", "version": "2.0", )"
         R"("body": {"user_balance_id": 12345, "instrument_id": "do1A20240101D120500T5MCSPT", )"
         R"("instrument_index": 0, "amount": "10", "asset_id": 1}}, "request_id": "5"})"},
        {"newer place, digits only after do",
         [](auto& s) { Digital_options_place_digital_option_V2{s}("do76", 2.5, "6"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.place-digital-option", "version": "2.0", )"
         R"("body": {"user_balance_id": 12345, "instrument_id": "do76", "instrument_index": 0, "amount": "2.5", )"
         R"("asset_id": 76}}, "request_id": "6"})"},
        {"newer place, do not at the start",
         [](auto& s) { Digital_options_place_digital_option_V2{s}("xdo1A20240101D120500T5MCSPT", 10, "7"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.place-digital-option", "version": "1.0", )"
         R"("body": {"user_balance_id": 12345, "instrument_id": "xdo1A20240101D120500T5MCSPT", "amount": "10"}}, )"
         R"("request_id": "7"})"},
        {"older place never sends 2.0",
         [](auto& s) { Digital_options_place_digital_option{s}("do1A20240101D120500T5MCSPT", 10.0, "8"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.place-digital-option", "version": "1.0", )"
         R"("body": {"user_balance_id": 12345, "instrument_id": "do1A20240101D120500T5MCSPT", "amount": "10.0"}}, )"
         R"("request_id": "8"})"},
        {"older place, numeric instrument id",
         [](auto& s) { Digital_options_place_digital_option{s}(123, 1, ""); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.place-digital-option", "version": "1.0", )"
         R"("body": {"user_balance_id": 12345, "instrument_id": "123", "amount": "1"}}, "request_id": ""})"},
        {"close, position id as text",
         [](auto& s) { Digital_options_close_position{s}("123", "9"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.close-position", "version": "1.0", )"
         R"("body": {"position_id": 123}}, "request_id": "9"})"},
        {"close batch",
         [](auto& s) { Digital_options_close_position_batch{s}(Json::array({1, 2}), "10"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.close-position-batch", "version": "1.0", )"
         R"("body": {"position_ids": [1, 2]}}, "request_id": "10"})"},
        {"close batch, empty list",
         [](auto& s) { Digital_options_close_position_batch{s}(Json::array(), "11"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.close-position-batch", "version": "1.0", )"
         R"("body": {"position_ids": []}}, "request_id": "11"})"},
    });
}

// The body members differ in how far they are converted. An order id in a cancel, or a position id
// in a close, stays as the caller gave it, but flags are reduced to true or false and amount,
// leverage and balance to numbers. ChangeAutoMarginCall uses its first argument as the name of the
// body member, so "order_id" with 12 gives {"order_id": 12}.
TEST_F(Channels, MarginOrders)
{
    // Change_Tpsl writes the two kinds twice, once in the body and once under "extra", and keeps
    // null members in place instead of dropping them. The leverage query wraps its asset in a list
    // even when it is empty text, giving [""] and not [].
    check({
        {"place order: amount as float, leverage from text, id as text, flags false",
         [](auto& s) {
             // Each converted argument is given in another form than the one sent: 10 becomes
             // 10.0, "100" becomes 100 and instrument 76 becomes "76". The flags null, 0 and empty
             // text all count as false, while the null prices stay null.
             Buy_place_order_temp{s}("forex", 76, "buy", 10, "100", "market", nullptr, nullptr, "percent", 50,
                                     "percent", 100, nullptr, 0, "", "11");
         },
         R"({"name": "sendMessage", "msg": {"name": "place-order-temp", "version": "4.0", "body": {)"
         R"("instrument_type": "forex", "instrument_id": "76", "side": "buy", "amount": 10.0, "leverage": 100, )"
         R"("type": "market", "limit_price": null, "stop_price": null, "stop_lose_kind": "percent", )"
         R"("stop_lose_value": 50, "take_profit_kind": "percent", "take_profit_value": 100, )"
         R"("use_trail_stop": false, "auto_margin_call": false, "use_token_for_commission": false, )"
         R"("user_balance_id": 12345, "client_platform_id": "9"}}, "request_id": "11"})"},
        {"place order: leverage cut, flags true, no request id, text balance",
         [](auto& s) {
             // A text balance again, this time with a value other than the default, so the
             // expected 777 can only have come from the sender.
             s.balance = "777";
             // The leverage 100.9 is cut to 100, not rounded to 101, and the amount "2.5" is read
             // as a number. Prices are not converted: 1.5 and 2 keep their forms. The flags 1, "x"
             // and true all become true. Leaving out the last argument gives an empty request id.
             Buy_place_order_temp{s}("crypto", "BTCUSD", "sell", "2.5", 100.9, "limit", 1.5, 2, nullptr, nullptr,
                                     nullptr, nullptr, 1, "x", true);
         },
         R"({"name": "sendMessage", "msg": {"name": "place-order-temp", "version": "4.0", "body": {)"
         R"("instrument_type": "crypto", "instrument_id": "BTCUSD", "side": "sell", "amount": 2.5, )"
         R"("leverage": 100, "type": "limit", "limit_price": 1.5, "stop_price": 2, "stop_lose_kind": null, )"
         R"("stop_lose_value": null, "take_profit_kind": null, "take_profit_value": null, )"
         R"("use_trail_stop": true, "auto_margin_call": true, "use_token_for_commission": true, )"
         R"("user_balance_id": 777, "client_platform_id": "9"}}, "request_id": ""})"},
        {"cancel order, text id stays text",
         [](auto& s) { Cancel_order{s}("55"); },
         R"({"name": "sendMessage", "msg": {"name": "cancel-order", "version": "1.0", "body": {"order_id": "55"}}, )"
         R"("request_id": ""})"},
        {"auto margin call",
         [](auto& s) { ChangeAutoMarginCall{s}("order_id", 12, false); },
         R"({"name": "sendMessage", "msg": {"name": "change-auto-margin-call", "version": "2.0", )"
         R"("body": {"order_id": 12, "auto_margin_call": false}}, "request_id": ""})"},
        {"auto margin call on",
         [](auto& s) { ChangeAutoMarginCall{s}("position_id", "9", "yes"); },
         R"({"name": "sendMessage", "msg": {"name": "change-auto-margin-call", "version": "2.0", )"
         R"("body": {"position_id": "9", "auto_margin_call": true}}, "request_id": ""})"},
        {"tpsl with nulls kept",
         [](auto& s) { Change_Tpsl{s}("position_id", 7, "percent", 10, nullptr, nullptr, nullptr); },
         R"({"name": "sendMessage", "msg": {"name": "change-tpsl", "version": "2.0", "body": {"position_id": 7, )"
         R"("stop_lose_kind": "percent", "stop_lose_value": 10, "take_profit_kind": null, )"
         R"("take_profit_value": null, "use_trail_stop": null, )"
         R"("extra": {"stop_lose_kind": "percent", "take_profit_kind": null}}}, "request_id": ""})"},
        {"close position",
         [](auto& s) { Close_position{s}(9); },
         R"({"name": "sendMessage", "msg": {"name": "close-position", "version": "1.0", "body": {"position_id": 9}}, )"
         R"("request_id": ""})"},
        {"leverages for no particular asset",
         [](auto& s) { Get_available_leverages{s}("forex", ""); },
         R"({"name": "sendMessage", "msg": {"name": "get-available-leverages", "version": "2.0", )"
         R"("body": {"instrument_type": "forex", "actives": [""]}}, "request_id": ""})"},
        {"leverages for one asset",
         [](auto& s) { Get_available_leverages{s}("cfd", 1203); },
         R"({"name": "sendMessage", "msg": {"name": "get-available-leverages", "version": "2.0", )"
         R"("body": {"instrument_type": "cfd", "actives": [1203]}}, "request_id": ""})"},
        {"overnight fee",
         [](auto& s) { Get_overnight_fee{s}("cfd", 1203); },
         R"({"name": "sendMessage", "msg": {"name": "get-overnight-fee", "version": "1.0", )"
         R"("body": {"user_group_id": 1, "instrument_type": "cfd", "active_id": 1203}}, "request_id": ""})"},
    });
}

// The instrument type chooses the message name for open positions: "digital-option" and
// "fx-option" have names of their own, and other types, "Digital-Option" and the empty text among
// them, use "get-positions". The type itself is sent unchanged in the body.
TEST_F(Channels, OrderAndPositionQueries)
{
    // Member order is part of the check, since version sits between name and body for deferred
    // orders, after the body for the second history call, and is absent from the order query.
    // Get_order trims and converts " 8 " to 8, whereas Get_position leaves "abc" alone.
    // Get_position_history_v2 sends the balance it was given, 111, and not the sender's 12345.
    check({
        {"order, no version",
         [](auto& s) { Get_order{s}(7, "12"); },
         R"({"name": "sendMessage", "msg": {"name": "get-order", "body": {"order_id": 7}}, "request_id": "12"})"},
        {"order id from a float and a text",
         [](auto& s) { Get_order{s}(" 8 ", ""); },
         R"({"name": "sendMessage", "msg": {"name": "get-order", "body": {"order_id": 8}}, "request_id": ""})"},
        {"digital positions",
         [](auto& s) { Get_positions{s}("digital-option"); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.get-positions", )"
         R"("body": {"instrument_type": "digital-option", "user_balance_id": 12345}}, "request_id": ""})"},
        {"fx positions",
         [](auto& s) { Get_positions{s}("fx-option"); },
         R"({"name": "sendMessage", "msg": {"name": "trading-fx-option.get-positions", )"
         R"("body": {"instrument_type": "fx-option", "user_balance_id": 12345}}, "request_id": ""})"},
        {"other positions, compared case-sensitively",
         [](auto& s) { Get_positions{s}("Digital-Option"); },
         R"({"name": "sendMessage", "msg": {"name": "get-positions", )"
         R"("body": {"instrument_type": "Digital-Option", "user_balance_id": 12345}}, "request_id": ""})"},
        {"empty instrument type",
         [](auto& s) { Get_positions{s}(""); },
         R"({"name": "sendMessage", "msg": {"name": "get-positions", )"
         R"("body": {"instrument_type": "", "user_balance_id": 12345}}, "request_id": ""})"},
        {"one position, id unchanged",
         [](auto& s) { Get_position{s}("abc"); },
         R"({"name": "sendMessage", "msg": {"name": "get-position", "body": {"position_id": "abc"}}, )"
         R"("request_id": ""})"},
        {"one digital position",
         [](auto& s) { Get_digital_position{s}(5); },
         R"({"name": "sendMessage", "msg": {"name": "digital-options.get-position", "body": {"position_id": 5}}, )"
         R"("request_id": ""})"},
        {"position history",
         [](auto& s) { Get_position_history{s}("turbo-option"); },
         R"({"name": "sendMessage", "msg": {"name": "get-position-history", )"
         R"("body": {"instrument_type": "turbo-option", "user_balance_id": 12345}}, "request_id": ""})"},
        {"history positions, id as text",
         [](auto& s) { Get_history_positions{s}("123", "13"); },
         R"({"name": "sendMessage", "msg": {"name": "get-history-positions", "body": {"external_id": "123"}}, )"
         R"("request_id": "13"})"},
        {"history v2, version after body, caller's balance",
         [](auto& s) { Get_position_history_v2{s}(111, 1, 2, 0, 10, Json::array({"turbo-option"}), "14"); },
         R"({"name": "sendMessage", "msg": {"name": "get-history", "body": {"instrument_types": ["turbo-option"], )"
         R"("user_balance_id": 111, "start": 1, "end": 2, "offset": 0, "limit": 10}, "version": "2.0"}, )"
         R"("request_id": "14"})"},
        {"deferred orders, version between name and body",
         [](auto& s) { GetDeferredOrders{s}("forex"); },
         R"({"name": "sendMessage", "msg": {"name": "get-deferred-orders", "version": "1.0", )"
         R"("body": {"user_balance_id": 12345, "instrument_type": "forex"}}, "request_id": ""})"},
    });
}

// Covers the difference between a missing body (balances) and an empty one (profile), and between
// two option queries: Get_options turns the limit "5" into 5, while Get_options_v2 passes the text
// "5" through.
TEST_F(Channels, AccountAndSessionQueries)
{
    // Bet ids become numbered members: the list 11, "12" gives "id[0]": 11 and "id[1]": 12, with
    // the text converted. A single id counts as a list of one. An empty list and null both leave
    // the currency as the only member.
    check({
        {"balances, no body",
         [](auto& s) { Get_Balances{s}(); },
         R"({"name": "sendMessage", "msg": {"name": "get-balances", "version": "1.0"}, "request_id": ""})"},
        {"profile, empty request id",
         [](auto& s) { Get_profile{s}(""); },
         R"({"name": "sendMessage", "msg": {"name": "get-profile", "version": "1.0", "body": {}}, "request_id": ""})"},
        {"profile with a request id",
         [](auto& s) { Get_profile{s}("7"); },
         R"({"name": "sendMessage", "msg": {"name": "get-profile", "version": "1.0", "body": {}}, "request_id": "7"})"},
        {"heartbeat, sent without the send lock",
         [](auto& s) {
             // Seconds become whole milliseconds in the message, so 5.0 must appear as 5000. A
             // small value makes the factor of 1000 easy to read.
             s.server_time = 5.0;
             // The heartbeat is the one channel in these tables that sends with the flag false. It
             // also nests its data in a second "msg" and does not use the sendMessage wrapper.
             Heartbeat{s}(1234);
         },
         R"({"name": "heartbeat", "msg": {"msg": {"heartbeatTime": 1234, "userTime": 5000}}, "request_id": ""})",
         false},
        {"heartbeat from text, server milliseconds",
         [](auto& s) { Heartbeat{s}("1234"); },
         R"({"name": "heartbeat", "msg": {"msg": {"heartbeatTime": 1234, "userTime": 1705320029987}}, )"
         R"("request_id": ""})",
         false},
        {"heartbeat cut toward zero",
         [](auto& s) {
             // The same server time as in the first heartbeat row, so that only the argument's
             // form differs between the two expected texts.
             s.server_time = 5.0;
             // 1234.9 must give 1234: the fraction is dropped, where rounding would give 1235.
             Heartbeat{s}(1234.9);
         },
         R"({"name": "heartbeat", "msg": {"msg": {"heartbeatTime": 1234, "userTime": 5000}}, "request_id": ""})",
         false},
        {"transactions, values unchanged",
         [](auto& s) { Get_transactions{s}(1, 2, 10, 0, Json::array({"deposit"}), "15"); },
         R"({"name": "sendMessage", "msg": {"name": "get-transactions", "body": {"from": 1, "to": 2, "limit": 10, )"
         R"("offset": 0, "types": ["deposit"]}}, "request_id": "15"})"},
        {"bet info for a list",
         [](auto& s) { Game_betinfo{s}(Json::array({11, "12"})); },
         R"({"name": "api_game_betinfo", "msg": {"currency": "USD", "id[0]": 11, "id[1]": 12}, "request_id": ""})"},
        {"bet info for an empty list",
         [](auto& s) { Game_betinfo{s}(Json::array()); },
         R"({"name": "api_game_betinfo", "msg": {"currency": "USD"}, "request_id": ""})"},
        {"bet info for one id",
         [](auto& s) { Game_betinfo{s}(13); },
         R"({"name": "api_game_betinfo", "msg": {"currency": "USD", "id[0]": 13}, "request_id": ""})"},
        {"bet info for none: currency alone",
         [](auto& s) { Game_betinfo{s}(nullptr); },
         R"({"name": "api_game_betinfo", "msg": {"currency": "USD"}, "request_id": ""})"},
        {"option info, limit as integer",
         [](auto& s) { Get_options{s}("5"); },
         R"({"name": "api_game_getoptions", "msg": {"limit": 5, "user_balance_id": 12345}, "request_id": ""})"},
        {"option info v2, limit unchanged, no version",
         [](auto& s) { Get_options_v2{s}("5", "binary,turbo"); },
         R"({"name": "sendMessage", "msg": {"name": "get-options", "body": {"limit": "5", )"
         R"("instrument_type": "binary,turbo", "user_balance_id": 12345}}, "request_id": ""})"},
    });
}

// GetCandles sends the asset twice, converted as active_id and untouched under the empty name:
// "76" gives 76 and "76". Exposure times count from the server time. For one minute the mark is
// 1705320060 (12:01:00), and for five minutes with any type other than exactly "digital-option" it
// is 1705320300 (12:05:00). Five digital minutes give 1705320359.0, which is 12:05:59 and a float.
TEST_F(Channels, MarketDataQueries)
{
    // The query as it appears inside a JSON string. Only line breaks are escaped here, so this
    // matches the dumped text as long as the query has no quotes, backslashes or other characters
    // that JSON must escape; adding one means extending the loop below.
    std::string escaped_query;
    // Walks the constant to its terminating zero and swaps each line break for the two characters
    // backslash and n.
    for (const char* p = kAssetProfileQuery; *p; ++p)
        escaped_query += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    // The financial information row is built from the same constant the channel sends, so it
    // checks the envelope around the query but would not notice a change in the query. The test
    // after this one pins the query's own text.
    check({
        {"candles, empty-named member repeats the id",
         [](auto& s) { GetCandles{s}(1, 60, 100, 1705320029.9); },
         R"({"name": "sendMessage", "msg": {"name": "get-candles", "version": "2.0", "body": {"active_id": 1, )"
         R"("size": 60, "to": 1705320029, "count": 100, "": 1}}, "request_id": ""})"},
        {"candles, id as text",
         [](auto& s) { GetCandles{s}("76", 300, 10, "1705320000"); },
         R"({"name": "sendMessage", "msg": {"name": "get-candles", "version": "2.0", "body": {"active_id": 76, )"
         R"("size": 300, "to": 1705320000, "count": 10, "": "76"}}, "request_id": ""})"},
        {"instruments",
         [](auto& s) { Get_instruments{s}("crypto"); },
         R"({"name": "sendMessage", "msg": {"name": "get-instruments", "version": "4.0", "body": {"type": "crypto"}}, )"
         R"("request_id": ""})"},
        {"top assets",
         [](auto& s) { Get_Top_Assets{s}("forex", "16"); },
         R"({"name": "sendMessage", "msg": {"name": "get-top-assets", "version": "1.2", )"
         R"("body": {"instrument_type": "forex"}}, "request_id": "16"})"},
        {"exposure, binary expiry from the server time",
         [](auto& s) { Get_Active_Exposure{s}("turbo-option", 1, 1, "17"); },
         R"({"name": "sendMessage", "msg": {"name": "get-active-exposure", "version": "1.0", )"
         R"("body": {"instrument_type": "turbo-option", "active_id": 1, "time": 1705320060, "currency": "USD"}}, )"
         R"("request_id": "17"})"},
        {"exposure, digital expiry keeps the seconds and is a float",
         [](auto& s) { Get_Active_Exposure{s}("digital-option", 1, 5, "18", "EUR"); },
         R"({"name": "sendMessage", "msg": {"name": "get-active-exposure", "version": "1.0", )"
         R"("body": {"instrument_type": "digital-option", "active_id": 1, "time": 1705320359.0, )"
         R"("currency": "EUR"}}, "request_id": "18"})"},
        {"exposure, one-minute digital expiry is an integer",
         [](auto& s) { Get_Active_Exposure{s}("digital-option", 1, 1, "19"); },
         R"({"name": "sendMessage", "msg": {"name": "get-active-exposure", "version": "1.0", )"
         R"("body": {"instrument_type": "digital-option", "active_id": 1, "time": 1705320060, )"
         R"("currency": "USD"}}, "request_id": "19"})"},
        {"exposure, instrument type compared case-sensitively",
         [](auto& s) { Get_Active_Exposure{s}("Digital-Option", 1, 5, "20"); },
         R"({"name": "sendMessage", "msg": {"name": "get-active-exposure", "version": "1.0", )"
         R"("body": {"instrument_type": "Digital-Option", "active_id": 1, "time": 1705320300, )"
         R"("currency": "USD"}}, "request_id": "20"})"},
        {"financial information",
         [](auto& s) { GetFinancialInformation{s}(1); },
         R"({"name": "sendMessage", "msg": {"name": "get-financial-information", "version": "1.0", "body": {"query": ")"
             + escaped_query
             + R"(", "operationName": "GetAssetProfileInfo", "variables": {"activeId": 1}}}, "request_id": ""})"},
        {"leaderboard, nine members in order",
         [](auto& s) { Leader_Board{s}(0, 206, 1, 10, 0, 0, 0, 0, 2); },
         R"({"name": "sendMessage", "msg": {"name": "request-leaderboard-deals-client", "version": "1.0", )"
         R"("body": {"country_id": 0, "user_country_id": 206, "from_position": 1, "to_position": 10, )"
         R"("near_traders_country_count": 0, "near_traders_count": 0, "top_country_count": 0, "top_count": 0, )"
         R"("top_type": 2}}, "request_id": ""})"},
    });
}

// Pins the query by its length, its line count, both ends and two inner pieces, without repeating
// the whole text. An intended change to the query has to update the numbers here too.
TEST_F(Channels, AssetProfileQueryText)
{
    const std::string q = kAssetProfileQuery;
    // The length catches an edit of even one added or removed character, including stray spaces,
    // which the searches below could miss.
    EXPECT_EQ(q.size(), 723u);
    // Counts line breaks, not lines: 65 breaks with no break at the end make 66 lines.
    EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 65);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; a result other than 0 means that the query begins differently.
    EXPECT_EQ(q.rfind("query GetAssetProfileInfo($activeId:ActiveID!, $locale: LocaleName){\n active(id: $activeId) {\n id\n", 0), 0u);
    // The last five characters are a space, a brace, a line break, a space and a brace, which also
    // proves that no line break follows the final brace.
    EXPECT_EQ(q.substr(q.size() - 5), " }\n }");
    // Starting and ending the piece with line breaks makes it match whole lines, so extra
    // indentation inside the block would fail as well.
    EXPECT_NE(q.find("\n index_fininfo: fininfo {\n ... on Index {\n description(locale: $locale)\n }\n }\n"),
              std::string::npos);
    EXPECT_NE(q.find("\n volume24h\n marketCap\n }\n"), std::string::npos);
}

// Subscribing and unsubscribing are separate classes that must name the same stream and filters,
// or a stop would not match its start. They differ in places: the newer client price stop leaves
// out expiration_period, and the all-sizes stop takes a size but does not send it.
TEST_F(Channels, Subscriptions)
{
    // The asset id has a different form per stream: text for candles ("1"), a number for live
    // deals even when given as "1", and the caller's own form for traders' mood. Quote streams
    // look the id up by name, such as EURUSD to 1 and BTCUSD to 816, and turn minutes into
    // seconds, so 15 gives 900. The live-deal stream name decides what the two filter members are
    // called.
    check({
        {"candle stream: id as text, size as number",
         [](auto& s) { Subscribe{s}(1, 60); },
         R"({"name": "subscribeMessage", "msg": {"name": "candle-generated", )"
         R"("params": {"routingFilters": {"active_id": "1", "size": 60}}}, "request_id": ""})"},
        {"candle stream stop, default size",
         [](auto& s) { Unsubscribe{s}(1); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "candle-generated", )"
         R"("params": {"routingFilters": {"active_id": "1", "size": 1}}}, "request_id": ""})"},
        {"all sizes",
         [](auto& s) { Subscribe_candles{s}(76); },
         R"({"name": "subscribeMessage", "msg": {"name": "candles-generated", )"
         R"("params": {"routingFilters": {"active_id": "76"}}}, "request_id": ""})"},
        {"all sizes stop ignores the size",
         [](auto& s) { Unsubscribe_candles{s}(76, 300); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "candles-generated", )"
         R"("params": {"routingFilters": {"active_id": "76"}}}, "request_id": ""})"},
        {"client prices, period in seconds between type and asset",
         [](auto& s) { Subscribe_Instrument_Quites_Generated_v2{s}("EURUSD", 5); },
         R"({"name": "subscribeMessage", "msg": {"name": "price-splitter.client-price-generated", )"
         R"("params": {"routingFilters": {"instrument_type": "digital-option", "expiration_period": 300, )"
         R"("asset_id": 1}}, "version": "1.0"}, "request_id": ""})"},
        {"client prices stop, no period",
         [](auto& s) { Unsubscribe_Instrument_Quites_Generated_v2{s}("EURUSD-OTC", 5); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "price-splitter.client-price-generated", )"
         R"("params": {"routingFilters": {"instrument_type": "digital-option", "asset_id": 76}}, "version": "1.0"}, )"
         R"("request_id": ""})"},
        {"instrument quotes",
         [](auto& s) { Subscribe_Instrument_Quites_Generated{s}("EURUSD", 1); },
         R"({"name": "subscribeMessage", "msg": {"name": "instrument-quotes-generated", )"
         R"("params": {"routingFilters": {"active": 1, "expiration_period": 60, "kind": "digital-option"}}, )"
         R"("version": "1.0"}, "request_id": ""})"},
        {"instrument quotes stop",
         [](auto& s) { Unsubscribe_Instrument_Quites_Generated{s}("BTCUSD", 15); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "instrument-quotes-generated", )"
         R"("params": {"routingFilters": {"active": 816, "expiration_period": 900, "kind": "digital-option"}}, )"
         R"("version": "1.0"}, "request_id": ""})"},
        {"top assets",
         [](auto& s) { Subscribe_top_assets_updated{s}("digital-option"); },
         R"({"name": "subscribeMessage", "msg": {"name": "top-assets-updated", )"
         R"("params": {"routingFilters": {"instrument_type": "digital-option"}}, "version": "1.2"}, "request_id": ""})"},
        {"top assets stop",
         [](auto& s) { Unsubscribe_top_assets_updated{s}("forex"); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "top-assets-updated", )"
         R"("params": {"routingFilters": {"instrument_type": "forex"}}, "version": "1.2"}, "request_id": ""})"},
        {"commission",
         [](auto& s) { Subscribe_commission_changed{s}("turbo-option"); },
         R"({"name": "subscribeMessage", "msg": {"name": "commission-changed", )"
         R"("params": {"routingFilters": {"instrument_type": "turbo-option"}}, "version": "1.0"}, "request_id": ""})"},
        {"commission stop",
         [](auto& s) { Unsubscribe_commission_changed{s}("turbo-option"); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "commission-changed", )"
         R"("params": {"routingFilters": {"instrument_type": "turbo-option"}}, "version": "1.0"}, "request_id": ""})"},
        {"live deal, binary",
         [](auto& s) { Subscribe_live_deal{s}("live-deal-binary-option-placed", "1", "turbo"); },
         R"({"name": "subscribeMessage", "msg": {"name": "live-deal-binary-option-placed", )"
         R"("params": {"routingFilters": {"active_id": 1, "option_type": "turbo"}}, "version": "2.0"}, )"
         R"("request_id": ""})"},
        {"live deal, digital",
         [](auto& s) { Subscribe_live_deal{s}("live-deal-digital-option", 1, "PT1M"); },
         R"({"name": "subscribeMessage", "msg": {"name": "live-deal-digital-option", )"
         R"("params": {"routingFilters": {"instrument_active_id": 1, "expiration_type": "PT1M"}}, )"
         R"("version": "2.0"}, "request_id": ""})"},
        {"live deal stop",
         [](auto& s) { Unscribe_live_deal{s}("live-deal", 76, "forex"); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "live-deal", )"
         R"("params": {"routingFilters": {"instrument_active_id": 76, "instrument_type": "forex"}}, )"
         R"("version": "2.0"}, "request_id": ""})"},
        {"traders' mood",
         [](auto& s) { Traders_mood_subscribe{s}(1); },
         R"({"name": "subscribeMessage", "msg": {"name": "traders-mood-changed", )"
         R"("params": {"routingFilters": {"instrument": "turbo-option", "asset_id": 1}}}, "request_id": ""})"},
        {"traders' mood stop, id as given",
         [](auto& s) { Traders_mood_unsubscribe{s}("1"); },
         R"({"name": "unsubscribeMessage", "msg": {"name": "traders-mood-changed", )"
         R"("params": {"routingFilters": {"instrument": "turbo-option", "asset_id": "1"}}}, "request_id": ""})"},
    });
}

// Shows how single values and lists are brought to one shape: Sell_Option wraps 12345 as [12345],
// while [2, 1] keeps its order and an empty list is still sent. User ids are converted, so "42"
// and 42.9 both give 42.
TEST_F(Channels, SessionStrikeListAndUserRequests)
{
    // The strike list takes its expiry from the server time and sends it in milliseconds, but the
    // period in seconds: five minutes from 12:00:29 gives 1705320300000 (12:05) with period 300.
    check({
        {"authenticate",
         [](auto& s) { Ssid{s}("abc", "1"); },
         R"({"name": "authenticate", "msg": {"ssid": "abc", "protocol": 3}, "request_id": "1"})"},
        {"sell one option",
         [](auto& s) { Sell_Option{s}(12345, "7"); },
         R"({"name": "sendMessage", "msg": {"name": "sell-options", "version": "2.0", )"
         R"("body": {"options_ids": [12345]}}, "request_id": "7"})"},
        {"sell two options in order",
         [](auto& s) { Sell_Option{s}(Json::array({2, 1}), "8"); },
         R"({"name": "sendMessage", "msg": {"name": "sell-options", "version": "2.0", )"
         R"("body": {"options_ids": [2, 1]}}, "request_id": "8"})"},
        {"sell none",
         [](auto& s) { Sell_Option{s}(Json::array(), "9"); },
         R"({"name": "sendMessage", "msg": {"name": "sell-options", "version": "2.0", )"
         R"("body": {"options_ids": []}}, "request_id": "9"})"},
        {"set actives",
         [](auto& s) { SetActives{s}(Json::array({1, 76})); },
         R"({"name": "setActives", "msg": {"actives": [1, 76]}, "request_id": ""})"},
        {"strike list",
         [](auto& s) { Strike_list{s}("EURUSD", 5); },
         R"({"name": "sendMessage", "msg": {"name": "get-strike-list", "body": {"type": "digital-option", )"
         R"("underlying": "EURUSD", "expiration": 1705320300000, "period": 300}, "version": "4.0"}, )"
         R"("request_id": ""})"},
        {"strike list, fewer than 10 s before the mark takes the next",
         [](auto& s) {
             // Nine whole seconds before 12:05:00. The pinned local clock still says 12:00:29, so
             // the changed result also shows that this channel follows the server time.
             s.server_time = 1705320291.5;  // 12:04:51
             // The 12:05 mark is too close, so the expiry moves one full period on to 12:10:00,
             // sent as 1705320600000.
             Strike_list{s}("EURUSD", 5);
         },
         R"({"name": "sendMessage", "msg": {"name": "get-strike-list", "body": {"type": "digital-option", )"
         R"("underlying": "EURUSD", "expiration": 1705320600000, "period": 300}, "version": "4.0"}, )"
         R"("request_id": ""})"},
        {"user profile from text",
         [](auto& s) { Get_user_profile_client{s}("42"); },
         R"({"name": "sendMessage", "msg": {"name": "get-user-profile-client", "body": {"user_id": 42}, )"
         R"("version": "1.0"}, "request_id": ""})"},
        {"user profile from a float",
         [](auto& s) { Get_user_profile_client{s}(42.9); },
         R"({"name": "sendMessage", "msg": {"name": "get-user-profile-client", "body": {"user_id": 42}, )"
         R"("version": "1.0"}, "request_id": ""})"},
        {"leaderboard user info",
         [](auto& s) { Request_leaderboard_userinfo_deals_client{s}(42, 0); },
         R"({"name": "sendMessage", "msg": {"name": "request-leaderboard-userinfo-deals-client", )"
         R"("body": {"country_ids": [0], "requested_user_id": 42}, "version": "1.0"}, "request_id": ""})"},
        {"availability",
         [](auto& s) { Get_users_availability{s}(42); },
         R"({"name": "sendMessage", "msg": {"name": "get-users-availability", "body": {"user_ids": [42]}, )"
         R"("version": "1.0"}, "request_id": ""})"},
    });
}

// Calls the expiry calculation directly, which gives seconds and sends nothing, and checks it
// across four channel classes that must agree. The result is the next multiple of the duration
// within the hour, unless that is less than ten seconds away.
TEST_F(Channels, DigitalExpiryOfQuoteAndStrikeChannels)
{
    RecordingSender s;
    // For one minute this is the edge case: 12:13:00 is 9.8 seconds away, yet it is still taken.
    // Only the whole second counts, so 12:12:50 leaves exactly ten.
    s.server_time = 1705320770.2;  // 12:12:50
    // From 12:12:50 the next five-minute mark is 12:15:00, which is 1705320900. The 15-minute case
    // below lands on the same mark.
    EXPECT_EQ(Strike_list{s}.get_digital_expiration_time(5), 1705320900);
    EXPECT_EQ(Subscribe_Instrument_Quites_Generated{s}.get_digital_expiration_time(1), 1705320780);
    EXPECT_EQ(Unsubscribe_Instrument_Quites_Generated{s}.get_digital_expiration_time(15), 1705320900);
    EXPECT_EQ(Unsubscribe_Instrument_Quites_Generated_v2{s}.get_digital_expiration_time(1), 1705320780);
    // One second later only nine are left, so the one-minute mark moves from 12:13 to 12:14:00,
    // which is 1705320840.
    s.server_time = 1705320771.0;  // 12:12:51, 9 s before 12:13
    EXPECT_EQ(Strike_list{s}.get_digital_expiration_time(1), 1705320840);
    // Emptying the optional makes the sender throw when asked for the time, and the channel must
    // let that exact exception type through without falling back to the local clock.
    s.server_time.reset();
    EXPECT_THROW(Strike_list{s}.get_digital_expiration_time(1), diroderorir::ws::objects::ServerTimeUnavailable);
    // Working out an expiry, whether it succeeds or throws, must not send a request.
    EXPECT_TRUE(s.frames.empty());
}

// A channel has to finish its conversions and lookups before it calls the sender. If one sent
// first and checked later, the caller would see an error for a request that had already gone out.
TEST_F(Channels, RefusedCallsSendNothing)
{
    // Rows of this table show how strict each argument is. A float 3.0 is no valid option kind
    // although the integer 3 is, a duration "1" is not read as a number, and "eurusd" does not
    // match EURUSD. The bad second bet id matters because the first one is fine: the message must
    // not go out half built. The newer digital call refuses "doxA1", which has no digits after
    // "do", and "do12abc", where letters follow without an "A".
    const std::vector<Refusal> refusals = {
        {"buy without a balance", [](auto& s) { s.balance = nullptr; Buyv3{s}(10, 1, "call", 1, "1"); }},
        {"buy with a direction that is no text", [](auto& s) { Buyv3{s}(10, 1, 5, 1, "1"); }},
        {"buy with a duration that is no number", [](auto& s) { Buyv3{s}(10, 1, "call", "1", "1"); }},
        {"raw buy, option kind in other case", [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "call", "Turbo", 1, "1"); }},
        {"raw buy, float option kind", [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "call", 3.0, 1, "1"); }},
        {"raw buy, expiry no number", [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "call", "turbo", "soon", "1"); }},
        {"buyV2 without a server time", [](auto& s) { s.server_time.reset(); Buyv2{s}(10, 1, "call", 1); }},
        {"newer place, numeric instrument id", [](auto& s) { Digital_options_place_digital_option_V2{s}(123, 1, ""); }},
        {"newer place, no asset number", [](auto& s) { Digital_options_place_digital_option_V2{s}("doxA1", 1, ""); }},
        {"newer place, letters and no A", [](auto& s) { Digital_options_place_digital_option_V2{s}("do12abc", 1, ""); }},
        {"older place without a balance", [](auto& s) { s.balance = nullptr; Digital_options_place_digital_option{s}("x", 1, ""); }},
        {"close with a fraction text", [](auto& s) { Digital_options_close_position{s}("1.5", ""); }},
        {"order with an amount that is no number",
         [](auto& s) { Buy_place_order_temp{s}("forex", 1, "buy", "ten", 1, "market", 0, 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"order with a fractional leverage text",
         [](auto& s) { Buy_place_order_temp{s}("forex", 1, "buy", 1, "1.5", "market", 0, 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"order without a balance",
         [](auto& s) { s.balance = nullptr; Buy_place_order_temp{s}("forex", 1, "buy", 1, 1, "market", 0, 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"order query with a text id", [](auto& s) { Get_order{s}("x", "1"); }},
        {"positions without a balance", [](auto& s) { s.balance = nullptr; Get_positions{s}("forex"); }},
        {"position history without a balance", [](auto& s) { s.balance = nullptr; Get_position_history{s}("forex"); }},
        {"deferred orders without a balance", [](auto& s) { s.balance = nullptr; GetDeferredOrders{s}("forex"); }},
        {"heartbeat without a server time", [](auto& s) { s.server_time.reset(); Heartbeat{s}(1); }},
        {"heartbeat of letters", [](auto& s) { Heartbeat{s}("abc"); }},
        {"bet info with a bad id", [](auto& s) { Game_betinfo{s}(Json::array({"x"})); }},
        {"bet info with a bad second id", [](auto& s) { Game_betinfo{s}(Json::array({1, "x"})); }},
        {"option info with a fraction text", [](auto& s) { Get_options{s}("5.5"); }},
        {"option info without a balance", [](auto& s) { s.balance = nullptr; Get_options{s}(5); }},
        {"option info v2 without a balance", [](auto& s) { s.balance = nullptr; Get_options_v2{s}(5, "binary"); }},
        {"candles with a text asset", [](auto& s) { GetCandles{s}("EURUSD", 60, 1, 1); }},
        {"candles without an end time", [](auto& s) { GetCandles{s}(1, 60, 1, nullptr); }},
        {"exposure without a server time", [](auto& s) { s.server_time.reset(); Get_Active_Exposure{s}("turbo-option", 1, 1, ""); }},
        {"digital exposure of 0 minutes", [](auto& s) { Get_Active_Exposure{s}("digital-option", 1, 0, ""); }},
        {"candle stream with a text size", [](auto& s) { Subscribe{s}(1, "x"); }},
        {"unknown live-deal stream", [](auto& s) { Subscribe_live_deal{s}("live-deals", 1, "turbo"); }},
        {"quote stream of an unknown asset", [](auto& s) { Subscribe_Instrument_Quites_Generated_v2{s}("eurusd", 1); }},
        {"quote stop of an unknown asset", [](auto& s) { Unsubscribe_Instrument_Quites_Generated{s}("XYZ", 1); }},
        {"strike list of 0 minutes", [](auto& s) { Strike_list{s}("EURUSD", 0); }},
        {"strike list of a text duration", [](auto& s) { Strike_list{s}("EURUSD", "5"); }},
        {"strike list without a server time", [](auto& s) { s.server_time.reset(); Strike_list{s}("EURUSD", 5); }},
        {"user profile of a fraction text", [](auto& s) { Get_user_profile_client{s}("4.2"); }},
    };
    for (const auto& r : refusals) {
        // A new sender for each row, since many of the calls empty the balance or the server time
        // before they call the channel.
        RecordingSender sender;
        // Accepts any exception, because the cases fail in different layers: the sender's missing
        // server time, a failed conversion, an unknown name. Keep the other arguments of a row
        // valid, otherwise it could pass for the wrong reason.
        EXPECT_ANY_THROW(r.call(sender)) << r.label;
        // Checked even when the call above did not throw, so a request that slipped out is
        // reported as well.
        EXPECT_TRUE(sender.frames.empty()) << r.label;
    }
}

// What opens a position goes to the sender as an order, which it holds back
// once the program has begun to close; closing, cancelling or changing one
// does not.
TEST_F(Channels, OnlyWhatOpensAPositionIsHandedOverAsAnOrder)
{
    // Local to this test because it needs the expected order mark, which the shared row type does
    // not have. It carries no expected text, as the other tables compare that.
    struct Case {
        const char* label;
        Call call;
        // True if the call must arrive through the order path of the sender, false if through the
        // ordinary one.
        bool order;
    };
    // A new channel that opens a position belongs here with true, since nothing in the text of its
    // message shows which path it took. The rows with false guard the opposite mistake: a close or
    // a cancel sent as an order would be held back during shutdown, just when it may be needed.
    const Case cases[] = {
        {"binary or turbo buy", [](auto& s) { Buyv3{s}(10, 1, "call", 1, "1"); }, true},
        {"buy at a raw expiry", [](auto& s) { Buyv3_by_raw_expired{s}(10, 1, "put", "binary", 1705320900, "2"); }, true},
        {"buyV2", [](auto& s) { Buyv2{s}(10, 1, "call", 1); }, true},
        {"digital option", [](auto& s) { Digital_options_place_digital_option_V2{s}("do1A20240101D120500T5MCSPT", 10, "3"); },
         true},
        {"older digital option", [](auto& s) { Digital_options_place_digital_option{s}("do76", 10, "4"); }, true},
        {"margin order",
         [](auto& s) { Buy_place_order_temp{s}("forex", 76, "buy", 10, 100, "market", 0, 0, 0, 0, 0, 0, 0, 0, 0, "5"); },
         true},
        {"digital close", [](auto& s) { Digital_options_close_position{s}(123, "6"); }, false},
        {"digital batch close", [](auto& s) { Digital_options_close_position_batch{s}(Json::array({1, 2}), "7"); },
         false},
        {"cancel order", [](auto& s) { Cancel_order{s}(55); }, false},
        {"order query", [](auto& s) { Get_order{s}(70001, "8"); }, false},
    };
    for (const Case& c : cases) {
        RecordingSender sender;
        c.call(sender);
        // Also catches a channel that sends by both paths, which would record two frames.
        ASSERT_EQ(sender.frames.size(), 1u) << c.label;
        EXPECT_EQ(sender.frames[0].order, c.order) << c.label;
        // Has meaning for the rows that are not orders; for an order the recorder writes true by
        // itself.
        EXPECT_TRUE(sender.frames[0].no_force_send) << c.label;
    }
}

// A channel object keeps no state from one call to the next: it can be used again, and a second
// call neither drops nor alters the request.
TEST_F(Channels, OneChannelCalledTwiceSendsTwice)
{
    RecordingSender s;
    // Declared const so that this compiles only while the call operator is const.
    const Get_Balances balances{s};
    balances();
    balances();
    ASSERT_EQ(s.frames.size(), 2u);
    // Equal texts show that no counter or generated id enters the message between two calls.
    EXPECT_EQ(s.frames[0].text, s.frames[1].text);
    // The base passes a name and a message with the defaults.
    Base{s}.send_websocket_request("x", Json::object());
    ASSERT_EQ(s.frames.size(), 3u);
    // An empty message object is written as {} and not left out, and a request id that was not
    // given becomes empty text.
    EXPECT_EQ(s.frames[2].text, R"({"name": "x", "msg": {}, "request_id": ""})");
    // The flag's default has to be true, since the channels rely on it wherever they do not pass
    // one.
    EXPECT_TRUE(s.frames[2].no_force_send);
}

// Tests the helpers on which the channels' argument handling rests, so a failure here explains
// failures in the tables above. It uses no sender, clock or time zone.
TEST(ChannelConversions, IntegersFloatsTextsAndTruth)
{
    struct IntCase {
        Json in;
        // Empty means that the conversion must throw.
        std::optional<long long> out;
    };
    // Floats are cut toward zero on both sides, so -100.9 gives -100 and not -101. Text may have a
    // sign and surrounding spaces, but it must be a whole number: "4.2" is refused although the
    // float 4.2 would be cut. True counts as 1. Null, lists and empty text are refused, and so is
    // 1e30, which does not fit the integer range.
    const IntCase ints[] = {{7, 7},       {-7, -7},       {100.9, 100},  {-100.9, -100}, {"42", 42},
                            {" -3 ", -3}, {"+5", 5},      {true, 1},     {"4.2", {}},    {"", {}},
                            {nullptr, {}}, {Json::array(), {}}, {1e30, {}}, {"x1", {}}};
    for (const auto& c : ints) {
        if (c.out) {
            // The input is printed on failure, because these cases have no label.
            EXPECT_EQ(to_integer(c.in, "f"), *c.out) << c.in;
        } else {
            // Names the exception type, unlike the table of refused calls, so a different error
            // from inside the conversion would fail here.
            EXPECT_THROW(to_integer(c.in, "f"), RequestError) << c.in;
        }
    }
    EXPECT_EQ(to_float(10, "f"), 10.0);
    EXPECT_EQ(to_float("2.5", "f"), 2.5);
    EXPECT_THROW(to_float("ten", "f"), RequestError);
    // Numbers keep their form when they become text, which is what the digital amounts depend on.
    EXPECT_EQ(to_text(76), "76");
    EXPECT_EQ(to_text(2.5), "2.5");
    // Text comes back as it was, without the quotes that dumping it as JSON would add.
    EXPECT_EQ(to_text("x"), "x");
    // Both zeros and every empty value count as false. Order flags given as null, 0 or empty text
    // rely on this.
    const Json falsy[] = {nullptr, false, 0, 0.0, "", Json::array(), Json::object()};
    for (const auto& v : falsy)
        EXPECT_FALSE(truth(v)) << v;
    // Text is judged by whether it is empty and not by what it says, so "0" is true; a list
    // holding only a zero is true as well, since it has an element.
    const Json truthy[] = {true, 1, -1, 0.5, "0", "x", Json::array({0})};
    for (const auto& v : truthy)
        EXPECT_TRUE(truth(v)) << v;
    EXPECT_EQ(times(5, 60, "f"), Json(300));
    // Multiplying keeps a float a float, which shows in the sent text as 300.0 instead of 300;
    // comparing the value alone might not reveal that.
    EXPECT_TRUE(times(5.0, 60, "f").is_number_float());
    // Text is refused here even if it holds a number, unlike in to_integer, which reads "42" as
    // 42. That is why a duration given as "5" is turned down.
    EXPECT_THROW(times("5", 60, "f"), RequestError);
}
