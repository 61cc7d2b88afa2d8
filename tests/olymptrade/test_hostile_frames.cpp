// What a broken or hostile broker may send, over the real link from the
// scripted broker: lists nested past the parser's limit, megabyte texts where
// the client scans the frame's text, numbers out of every range (1e300, NaN,
// Infinity) and of the wrong kind where the client reads event numbers,
// profits, balances and ids, pushed on their own, as the answer to an order
// or as the close of its deal. After each the link stays up, no order is
// taken for accepted and nothing is filed, and the next order trades and gets
// its result. The suite is also built and run under AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include "facade_fixture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace olymptrade_test;

namespace {

// How a hostile frame reaches the client.
enum class Road {
    Pushed,           // on its own, answering nothing
    AnswersTheOrder,  // as the answer to an order ("{uuid}": the order's request id)
    ClosesTheDeal,    // as the close of an order the broker accepted with id 9100
};

struct Hostile {
    const char* name;
    Road road;
    std::function<std::string()> text;
};

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

const std::string& megabyte()
{
    static const std::string text(1 << 20, 'x');
    return text;
}

std::string answer_with_id(const std::string& id)
{
    return R"([{"t":1,"e":23,"uuid":"{uuid}","d":[{"id":)" + id + R"(,"pair":"EURUSD"}]}])";
}

std::string close_with_change(const std::string& change)
{
    return R"([{"t":1,"e":26,"d":[{"id":9100,"balance_change":)" + change + "}]}]";
}

std::string balances_with_amount(const std::string& amount)
{
    return R"([{"t":1,"e":54,"d":[{"group":"real","amount":)" + amount + R"(},{"group":"demo","amount":5}]}])";
}

const std::vector<Hostile>& hostile_frames()
{
    static const std::vector<Hostile> table = {
        // Nesting past the limit.
        {"100,000 nested lists", Road::Pushed, [] { return nested(100000); }},
        {"an order answer nested 100,000 deep", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":23,"uuid":"{uuid}","d":)" + nested(100000) + "}]"; }},
        {"a deal close nested 100,000 deep", Road::ClosesTheDeal,
         [] { return R"([{"t":1,"e":26,"d":[{"id":9100,"balance_change":)" + nested(100000) + "}]}]"; }},
        // Megabyte texts where the frame's text is scanned for its request id.
        {"a 1 MB request id", Road::Pushed,
         [] { return R"([{"t":1,"e":90,"uuid":")" + megabyte() + R"(","ts":1}])"; }},
        {"uuid inside a 1 MB text with no quote after it", Road::Pushed,
         [] { return R"([{"t":1,"e":1301,"d":["uuid)" + megabyte() + R"("]}])"; }},
        {"an order answer with a 1 MB event number text", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":")" + megabyte() + R"(","uuid":"{uuid}","d":[{"id":5}]}])"; }},
        // Event numbers.
        {"event number 1e300", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":1e300,"uuid":"{uuid}","d":[{"id":9100}]}])"; }},
        {"event number -1e300", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":-1e300,"uuid":"{uuid}","d":[{"id":9100}]}])"; }},
        {"event number NaN", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":NaN,"uuid":"{uuid}","d":[{"id":9100}]}])"; }},
        {"event number Infinity", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":Infinity,"uuid":"{uuid}","d":[{"id":9100}]}])"; }},
        {"event number as a text", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":"23","uuid":"{uuid}","d":[{"id":9100}]}])"; }},
        {"event number 1e300 among valid events", Road::Pushed,
         [] { return R"([{"t":1,"e":26,"d":[{"id":9100,"balance_change":1}]},{"t":1,"e":1e300}])"; }},
        // Ids.
        {"order id 1e300", Road::AnswersTheOrder, [] { return answer_with_id("1e300"); }},
        {"order id -1e300", Road::AnswersTheOrder, [] { return answer_with_id("-1e300"); }},
        {"order id NaN", Road::AnswersTheOrder, [] { return answer_with_id("NaN"); }},
        {"order id -Infinity", Road::AnswersTheOrder, [] { return answer_with_id("-Infinity"); }},
        {"order id -5", Road::AnswersTheOrder, [] { return answer_with_id("-5"); }},
        {"order id 2^64 - 1", Road::AnswersTheOrder, [] { return answer_with_id("18446744073709551615"); }},
        {"order id as a text", Road::AnswersTheOrder, [] { return answer_with_id(R"("9100")"); }},
        {"order answer under a numeric request id", Road::AnswersTheOrder,
         [] { return R"([{"t":1,"e":23,"uuid":{uuid},"d":[{"id":9100}]}])"; }},
        {"closed deal id -1", Road::Pushed,
         [] { return R"([{"t":1,"e":26,"d":[{"id":-1,"balance_change":1}]}])"; }},
        {"closed deal id 1e300", Road::Pushed,
         [] { return R"([{"t":1,"e":26,"d":[{"id":1e300,"balance_change":1}]}])"; }},
        // Profits.
        {"profit NaN", Road::ClosesTheDeal, [] { return close_with_change("NaN"); }},
        {"profit Infinity", Road::ClosesTheDeal, [] { return close_with_change("Infinity"); }},
        {"profit -Infinity", Road::ClosesTheDeal, [] { return close_with_change("-Infinity"); }},
        {"profit as a text", Road::ClosesTheDeal, [] { return close_with_change(R"("8.5")"); }},
        // Balances.
        {"balance NaN", Road::Pushed, [] { return balances_with_amount("NaN"); }},
        {"balance Infinity", Road::Pushed, [] { return balances_with_amount("Infinity"); }},
        {"balance -Infinity", Road::Pushed, [] { return balances_with_amount("-Infinity"); }},
        {"balance as a text", Road::Pushed, [] { return balances_with_amount(R"("1000")"); }},
        {"account group as a number", Road::Pushed,
         [] { return R"([{"t":1,"e":54,"d":[{"group":1,"amount":5}]}])"; }},
        // Quotes and server time.
        {"quote NaN", Road::Pushed, [] { return R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":NaN,"t":1}]}])"; }},
        {"quote time Infinity", Road::Pushed,
         [] { return R"([{"t":1,"e":1,"d":[{"p":"EURUSD","q":1.5,"t":Infinity}]}])"; }},
        {"quote of a numeric pair", Road::Pushed, [] { return R"([{"t":1,"e":1,"d":[{"p":7,"q":1.5,"t":1}]}])"; }},
        {"server time NaN", Road::Pushed, [] { return R"([{"t":1,"e":90,"uuid":"1","ts":NaN}])"; }},
    };
    return table;
}

class OlymptradeHostileFrames : public OlymptradeFacade {
protected:
    // Sends the hostile frame by its road; false when the test must stop.
    void deliver(Olymptrade& facade, const Hostile& h)
    {
        switch (h.road) {
        case Road::Pushed:
            ASSERT_EQ(peer.count(Json{{"cmd", "push"}, {"text", h.text()}}, "sent"), 1);
            break;
        case Road::AnswersTheOrder: {
            peer.call(Json{{"cmd", "rule"}, {"when", 23}, {"frames", Json::array({h.text()})}, {"times", 1}});
            // No answer of the broker's may stand for the order: it got none.
            EXPECT_EQ(facade.buy("EURUSD", 1.0, "up", 0, 60, 300ms), std::nullopt);
            break;
        }
        case Road::ClosesTheDeal: {
            peer.call(Json{{"cmd", "rule"},
                           {"when", 23},
                           {"frames", Json::array({answer_with_id("9100"), h.text()})},
                           {"times", 1}});
            const auto order = facade.buy("EURUSD", 1.0, "up", 0, 60, 20s);
            ASSERT_TRUE(order);
            EXPECT_EQ((*order)["id"], 9100);
            // The close cannot be read: no result.
            EXPECT_EQ(facade.check_win(9100, 300ms), std::nullopt);
            break;
        }
        }
    }
};

}  // namespace

TEST_F(OlymptradeHostileFrames, TheClientKeepsRunningFilesNothingAndTradesOn)
{
    peer.call(Json{{"cmd", "desk"}, {"on", true}, {"first_id", 7100}});
    peer.call(Json{{"cmd", "quotes"}, {"interval_ms", 0}});
    auto facade = connected();
    const auto api = facade->api();
    ASSERT_TRUE(facade->get_server_time());
    int expected_desk_orders = 0;
    for (const Hostile& h : hostile_frames()) {
        SCOPED_TRACE(h.name);
        ASSERT_NO_FATAL_FAILURE(deliver(*facade, h));
        // Whatever the broker sent is handled once this later answer is in.
        ASSERT_TRUE(facade->get_server_time());

        EXPECT_TRUE(facade->check_connect());
        EXPECT_EQ(left_behind(*api), 0u);
        EXPECT_EQ(api->real_time_quote.size(), 0u);
        facade->change_balance("REAL");
        EXPECT_EQ(facade->get_balance(), 1000.0);
        facade->change_balance("PRACTICE");
        EXPECT_EQ(facade->get_balance(), 10000.0);
        EXPECT_EQ(int(peer.list(Json{{"cmd", "desk_orders"}}, "orders").size()), expected_desk_orders);

        // The next order trades and gets its result.
        peer.outcomes(Json::array({0}));
        const auto order = facade->buy("EURUSD", 1.0, "up", 0, 60, 20s);
        ASSERT_TRUE(order && order->contains("id"));
        EXPECT_EQ(facade->check_win((*order)["id"], 20s), 0.0);
        ++expected_desk_orders;
        ASSERT_TRUE(facade->get_server_time());
        EXPECT_EQ(left_behind(*api), 0u);
    }
}

TEST_F(OlymptradeHostileFrames, AccountsThatCannotBeReadFailTheConnect)
{
    const char* const records[] = {
        R"({"account_id":7001,"group":"real","amount":NaN})",
        R"({"account_id":7001,"group":"real","amount":Infinity})",
        R"({"account_id":7001,"group":"real","amount":"1000"})",
        R"({"account_id":1e300,"group":"real","amount":1000})",
        R"({"account_id":-7001,"group":"real","amount":1000})",
        R"({"account_id":"7001","group":"real","amount":1000})",
    };
    for (const char* record : records) {
        SCOPED_TRACE(record);
        peer.call(Json{{"cmd", "clear_rules"}});
        peer.call(Json{{"cmd", "rule"},
                       {"when", 98},
                       {"frames", Json::array({std::string(R"([{"t":1,"e":54,"uuid":"{uuid}","d":[)") + record + "]}]"})},
                       {"times", 1}});
        auto facade = make(session);
        const auto [ok, reason] = facade->connect();
        EXPECT_FALSE(ok);
        EXPECT_NE(reason.find("cannot be read"), std::string::npos) << reason;
        // No account was taken from the answer.
        for (const char* mode : {olymptrade_client::global_value::kReal, olymptrade_client::global_value::kPractice})
            EXPECT_TRUE(facade->api()->state()->balance(mode, "account_id").is_null()) << mode;
    }
}
