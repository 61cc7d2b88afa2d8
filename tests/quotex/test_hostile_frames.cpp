// What a broken or hostile broker may send, over the real link from the
// scripted Quotex broker: nesting past the parser's limit, megabyte texts
// where the client walks text, numbers past any amount, NaN and the
// infinities, texts where numbers belong and the reverse, socket.io packets
// of another type or attachment count, attachments without their header.
// After each: the client keeps running, nothing false is filed (no order
// answer, no result for the order that is still open, no balance, no
// signal), and an order placed afterwards trades and gets its result within
// a few seconds, the link's send lock never held for long.
#include "facade_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quotex_test;

struct Frame {
    bool binary;
    std::string bytes;
};

Frame text(std::string frame)
{
    return {false, std::move(frame)};
}

// An attachment: the engine's message byte and the JSON text.
Frame attachment(const std::string& json)
{
    return {true, std::string(1, '\x04') + json};
}

std::string header(const std::string& event)
{
    return R"(451-[")" + event + R"(",{"_placeholder":true,"num":0}])";
}

// A binary event as the broker sends one: its header, then its attachment.
std::vector<Frame> event(const std::string& name, const std::string& json)
{
    return {text(header(name)), attachment(json)};
}

std::string nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// A megabyte of text in one- to three-byte characters.
std::string megabyte_text()
{
    std::string s;
    while (s.size() < (1u << 20))
        s += "a\xc3\xa9\xe2\x82\xac";
    return s;
}

// The order kept open on the desk, whose result the hostile frames name.
constexpr const char* kHeld = "@HELD@";

std::string with_held(std::string json)
{
    const std::string mark = kHeld;
    for (std::size_t at = json.find(mark); at != std::string::npos; at = json.find(mark))
        json.replace(at, mark.size(), "00000000-0000-4000-8000-000000000001");
    return json;
}

std::string deal(const std::string& id, const std::string& profit)
{
    return R"({"deals": [{"id": )" + id + R"(, "profit": )" + profit + R"(, "closePrice": 1.2345}]})";
}

std::string refund(const std::string& ticket, const std::string& amount)
{
    return R"({"ticket": )" + ticket + R"(, "amount": )" + amount + "}";
}

// (id, number) pairs, as JSON texts.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One event `name` for each pair, its attachment made of the pair.
std::vector<Frame> events(const std::string& name, std::string (*payload)(const std::string&, const std::string&),
                          const Pairs& pairs)
{
    std::vector<Frame> out;
    for (const auto& [id, number] : pairs)
        for (Frame& f : event(name, payload(id, number)))
            out.push_back(std::move(f));
    return out;
}

// Deal-closed events, one per (deal id, profit).
std::vector<Frame> closed(const Pairs& deals)
{
    return events("s_orders/close", deal, deals);
}

// Order-cancelled events, one per (ticket, refunded amount).
std::vector<Frame> refunded(const Pairs& refunds)
{
    return events("s_orders/cancel", refund, refunds);
}

// Attachments without a header, each read by its content alone.
std::vector<Frame> attachments(std::initializer_list<std::string> jsons)
{
    std::vector<Frame> out;
    for (const std::string& json : jsons)
        out.push_back(attachment(json));
    return out;
}

struct HostileCase {
    const char* name;
    std::vector<Frame> frames;
};

std::vector<HostileCase> hostile_cases()
{
    const std::string held = R"(")" + std::string(kHeld) + R"(")";
    const std::string mb = megabyte_text();
    const std::string too_deep = nested(100000);
    std::vector<Frame> deep = event("s_orders/close", too_deep);
    deep.push_back(attachment(too_deep));
    deep.push_back(text("4" + too_deep));
    return {
        {"nesting past the limit", deep},
        {"a megabyte of signals text", {attachment(R"({"signals": ")" + mb + R"("})")}},
        {"a megabyte of deals text", event("s_orders/close", R"({"deals": ")" + mb + R"("})")},
        {"a megabyte payload text", {attachment(R"(")" + mb + R"(")")}},
        {"profits past any amount", closed({{held, "1e300"}, {held, "-1e300"}})},
        {"profits that are no numbers",
         closed({{held, "NaN"}, {held, "Infinity"}, {held, "-Infinity"}, {held, R"("8.5")"}})},
        {"refunds that are no numbers", refunded({{held, "NaN"}, {held, "-Infinity"}, {held, R"("5")"}})},
        {"refunds past any stake",
         refunded({{held, "1e300"}, {held, "-9223372036854775808"}, {held, "18446744073709551615"}})},
        {"balances that are no amounts",
         attachments({R"({"liveBalance": NaN, "demoBalance": 1e300})",
                      R"({"liveBalance": "100", "demoBalance": -Infinity})",
                      R"({"balance": Infinity, "isDemo": 1})", R"({"balance": -1e300, "isDemo": 0})",
                      R"({"balance": "250", "isDemo": 1})", R"({"balance": [1], "isDemo": 0})"})},
        {"ids that are no keys", closed({{"NaN", "8.5"}, {"[1]", "8.5"}, {R"({"a": 1})", "8.5"}})},
        {"tickets that are no keys", refunded({{"Infinity", "5"}, {"[]", "5"}})},
        {"negative and huge ids without a sound profit",
         closed({{"-1", "NaN"}, {"1e300", "Infinity"}, {"18446744073709551615", R"("1")"}})},
        {"answers to requests nobody made",
         attachments({R"({"requestId": NaN, "id": "x"})", R"({"requestId": -1, "id": "x"})",
                      R"({"requestId": 1e300, "id": "x"})", R"({"requestId": 99999999999999999999999, "id": "x"})",
                      R"({"requestId": "1", "id": )" + held + "}", R"({"requestId": [], "id": "x"})",
                      R"({"requestId": {"a": 1}, "id": "x"})"})},
        {"numbers where texts are read",
         {text(header("history/list/v2")), attachment(R"({"asset": 5, "history": [[1, 2]]})"),
          attachment(R"({"signals": [[1, [{"signal": 2, "timeFrame": 60}]]]})")}},
        {"socket.io packets of another type",
         {text(R"(49["s_orders/close",{"deals":[{"id":)" + held + R"(,"profit":8.5,"closePrice":1.2}]}])"),
          text(R"(461-["s_orders/close",{"_placeholder":true,"num":0}])"), attachment(deal(held, "8.5")), text("4"),
          text("46")}},
        {"headers with another attachment count",
         {text(R"(452-["s_orders/close",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])"),
          attachment(deal(held, "8.5")), attachment(deal(held, "8.5")),
          text(R"(451-["s_orders/close",{"_placeholder":true,"num":1}])"), attachment(deal(held, "8.5")),
          text(R"(451-["s_orders/close"])"), attachment(deal(held, "8.5"))}},
        {"attachments without a header",
         {attachment(deal(held, "8.5")), attachment(refund(held, "0")), {true, std::string(1, '\x04')},
          {true, std::string()}, {true, std::string("\x04\xff\xfe", 3)}}},
    };
}

class QuotexHostileFrames : public QuotexFacade {
protected:
    void SetUp() override
    {
        QuotexFacade::SetUp();
        // The follow-up order's deadline for the send lock: a few seconds,
        // far more than a sender needs to hand its frame over, and less than
        // the default, so that a lock held while a frame is read shows.
        env.set("quotex/send_lock_timeout_seconds", "10");
    }

    void send(const Frame& f)
    {
        const std::string bytes = with_held(f.bytes);
        ASSERT_EQ(f.binary ? peer.raw_binary(bytes, demo_client) : peer.raw_text(bytes, demo_client), 1);
    }
};

TEST_F(QuotexHostileFrames, TheClientFilesNothingFalseAndGoesOnTrading)
{
    peer.desk_outcomes(Json::array({"hold"}));
    auto q = connected();
    const auto held = q->buy("EURUSD", 5, "call", 60, 20s);
    ASSERT_TRUE(held);
    const Json held_id = held->second["id"];
    ASSERT_EQ(with_held(kHeld), held_id.get<std::string>());
    std::size_t traded = 0;

    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        for (const Frame& f : c.frames)
            send(f);

        // Answered after the frames above, on the same link.
        const auto placed = q->buy("EURUSD", 10, "call", 60, 10s);
        ASSERT_TRUE(placed);
        EXPECT_EQ(q->check_win(placed->second["id"], 20s), 8.5);
        ++traded;

        EXPECT_TRUE(q->check_connect());
        EXPECT_TRUE(q->keep_alive_running());
        for (const auto& link : {q->api(), q->api_real()}) {
            EXPECT_EQ(link->request_data.size(), 0u);
            EXPECT_EQ(q->check_win_raw(held_id, *link), std::nullopt);
            EXPECT_EQ(link->check_win_refund_data.size(), 0u);
            EXPECT_EQ(link->candle_v2_data.size(), 0u);
        }
        // The follow-up orders' deals are forgotten with their results.
        EXPECT_EQ(q->api()->check_win_close_data.size(), 0u);
        EXPECT_EQ(q->api()->state()->practice_balance(), Json(10000));
        EXPECT_EQ(q->api()->state()->real_balance(), Json(100));
        EXPECT_EQ(q->get_signal_data(), Json::object());
        EXPECT_EQ(peer.list(Json{{"cmd", "desk_orders"}}, "orders").size(), traded + 1);
    }

    // The order left open closes as the broker says, and its result is the true one.
    ASSERT_EQ(peer.desk_close(-5), 1);
    EXPECT_EQ(q->check_win(held_id, 20s), -5.0);
}

// Holds the receive thread inside the handling of one frame until released;
// a bound keeps a failing test from hanging.
class HeldFrame {
public:
    void hold()
    {
        entered_.set_value();
        released_.wait_for(60s);
    }
    bool entered() { return entered_future_.wait_for(20s) == std::future_status::ready; }
    void release()
    {
        if (!done_) {
            done_ = true;
            release_.set_value();
        }
    }
    ~HeldFrame() { release(); }

private:
    std::promise<void> entered_;
    std::future<void> entered_future_ = entered_.get_future();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    bool done_ = false;
};

TEST_F(QuotexHostileFrames, AFrameLongInHandlingHoldsNoSendBack)
{
    constexpr const char* kSlow = R"(42["slow"])";
    HeldFrame held;  // outlives the facade, whose receive thread it holds
    auto q = connected();
    const auto link = q->api();
    link->set_client_callback([&](const std::string& frame, bool) {
        if (frame == kSlow)
            held.hold();
    });
    ASSERT_EQ(peer.raw_text(kSlow, demo_client), 1);
    ASSERT_TRUE(held.entered());

    // Handed over while the receive thread is still on that frame: not
    // dropped for a send lock the handling holds.
    const bool sent = link->send_websocket_request(R"(42["while/held",{"n":1}])");
    held.release();
    EXPECT_TRUE(sent);
    const auto arrived = emitted("while/held", demo_client);
    ASSERT_TRUE(arrived);
    EXPECT_EQ((*arrived)["args"], Json::array({Json{{"n", 1}}}));

    const auto placed = q->buy("EURUSD", 10, "call", 60, 10s);
    ASSERT_TRUE(placed);
    EXPECT_EQ(q->check_win(placed->second["id"], 20s), 8.5);
}

}  // namespace
