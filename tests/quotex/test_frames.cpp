// The exact text of every frame the Quotex client writes, and the pieces of
// the link's set-up that need no socket: the proxy address, the password
// login's body, the account switch of an authorization frame.
#include "platform/json.h"
#include "quotex_client/api.h"
#include "quotex_client/http/login.h"
#include "quotex_client/ws/chanels/auth.h"
#include "quotex_client/ws/chanels/buy.h"
#include "quotex_client/ws/chanels/candle.h"
#include "quotex_client/ws/chanels/get_asset_data.h"
#include "quotex_client/ws/chanels/get_balance.h"
#include "quotex_client/ws/chanels/ping_server.h"
#include "quotex_client/ws/chanels/settings.h"
#include "quotex_client/ws/chanels/subscribe.h"
#include "quotex_client/ws/chanels/unsubscribe.h"

#include <gtest/gtest.h>

namespace {

using namespace quotex_client::ws::chanels;
using platform::Json;

// The JSON after a frame's "42".
Json body(const std::string& frame)
{
    // EXPECT, because gtest's ASSERT macros return nothing and cannot stand in a function that
    // returns a Json. A wrong prefix is therefore reported and the parse still runs; a frame under
    // two characters makes `substr(2)` throw.
    EXPECT_EQ(frame.substr(0, 2), "42");
    const auto parsed = platform::parse_json(frame.substr(2));
    EXPECT_TRUE(parsed) << frame;
    // A text that does not parse yields a null Json after the failed expectation, so the caller's
    // own comparison still runs.
    return parsed ? *parsed : Json();
}

TEST(QuotexFrames, OrderMembersComeInOrderWithBlanks)
{
    // Compared as text, not as parsed JSON, so member order, the blank after each comma and colon,
    // and the form of numbers all count: the double 1700000060.0 keeps its ".0", while the integer
    // in the next frame has none.
    EXPECT_EQ(buy_binary::frame("EURUSD", 10, "call", "1", 1, 1700000060.0, 1),
              R"(42["orders/open", {"asset": "EURUSD", "amount": 10, "action": "call", "requestId": "1", )"
              R"("isDemo": 1, "time": 1700000060.0, "optionType": 1}])");
    EXPECT_EQ(buy_binary::frame("EURUSD-OTC", 2.5, "put", "17", 0, 1700000060, 3),
              R"(42["orders/open", {"asset": "EURUSD-OTC", "amount": 2.5, "action": "put", "requestId": "17", )"
              R"("isDemo": 0, "time": 1700000060, "optionType": 3}])");
}

TEST(QuotexFrames, TextsAreEscapedAsJsonAndReadBack)
{
    // The two UTF-8 bytes c3 a9 are one character, U+00E9, so the frame must hold a single escape
    // for the pair and stay plain ASCII there.
    const std::string asset = "A\"B\\C\xc3\xa9";  // a quote, a backslash, a non-ASCII letter
    const std::string frame = buy_binary::frame(asset, 1, "call", "2", 1, 1.0, 1);
    EXPECT_NE(frame.find(R"("A\"B\\C\u00e9")"), std::string::npos) << frame;
    // Element 0 of the array is the event name and element 1 its payload.
    EXPECT_EQ(body(frame)[1]["asset"], asset);
    EXPECT_EQ(event_frame("x", Json{{"a", true}, {"b", false}, {"c", nullptr}}),
              R"(42["x", {"a": true, "b": false, "c": null}])");
}

TEST(QuotexFrames, CancelSendsTheTicketAsText)
{
    // A numeric ticket gains quotes, 12345 becoming "12345"; one that is already text must not be
    // quoted twice.
    EXPECT_EQ(cancelOrder::frame(12345), R"(42["orders/cancel", {"ticket": "12345"}])");
    EXPECT_EQ(cancelOrder::frame("ab-1"), R"(42["orders/cancel", {"ticket": "ab-1"}])");
}

TEST(QuotexFrames, KeepAliveAndSignalFrames)
{
    EXPECT_EQ(Ping_To_Server::kFrame, R"(42["tick"])");
    // This one is a bare Engine.IO ping packet, with neither the "42" prefix nor a JSON body.
    EXPECT_EQ(Ping_To_Server_2::kFrame, "2");
    EXPECT_EQ(Subscribe_Signal::kFrame, R"(42["signal/subscribe"])");
    EXPECT_EQ(event_frame("chart_notification/get"), R"(42["chart_notification/get"])");
}

TEST(QuotexFrames, HistoryIndexComesSecond)
{
    // The index is the last argument but the second member of the payload, and the time keeps its
    // fraction.
    EXPECT_EQ(loadHistoryPeriod::frame("USDCAD", 1625138122.445, 1000, 5, "7"),
              R"(42["history/load", {"asset": "USDCAD", "index": "7", "time": 1625138122.445, "offset": 1000, )"
              R"("period": 5}])");
}

TEST(QuotexFrames, QuoteStreamFrames)
{
    EXPECT_EQ(changeSymbol::frame("USDCAD", 0), R"(42["instruments/update", {"asset": "USDCAD", "period": 0}])");
    // The payload is the bare asset text, not an object.
    EXPECT_EQ(unsubfor::frame("USDCAD"), R"(42["subfor", "USDCAD"])");
}

TEST(QuotexFrames, ChartSettingsGoBackAsTheyCame)
{
    // The keys are deliberately out of alphabetical order: a Json type that sorted its members
    // would put "a" first and fail the text comparison.
    const Json settings = Json::parse(R"({"z": 1, "a": [2.5, "x"], "m": {"k": null}})");
    EXPECT_EQ(Settings::frame(settings),
              R"(42["settings/store", {"chartId": "graph", "settings": {"z": 1, "a": [2.5, "x"], "m": {"k": null}}}])");
}

TEST(QuotexFrames, NumberedRequestsHaveNoSocketIoPrefix)
{
    // The whole frame is a JSON array, so `body()`, which expects "42" in front, does not fit
    // these.
    EXPECT_EQ(get_asset_data::frame("3"), R"([{"t": 2, "e": 98, "uuid": "3", "d": [70, 73, 72]}])");
    EXPECT_EQ(get_balance::frame("balance"), R"([{"t": 2, "e": 98, "uuid": "balance", "d": [52, 50]}])");
    // Without a second argument the uuid is an empty text. Ids keep their type: 77 and 4 stay
    // numbers, "s1" stays text.
    EXPECT_EQ(Unsubscribe::frame(77), R"([{"t": 2, "e": 5, "uuid": "", "d": [{"sub_uid": 77}]}])");
    EXPECT_EQ(Unsubscribe::frame("s1", 4), R"([{"t": 2, "e": 5, "uuid": 4, "d": [{"sub_uid": "s1"}]}])");
}

struct SwitchCase {
    const char* frame;
    const char* mode;
    const char* expected;
};

TEST(QuotexFrames, AccountSwitchRewritesOnlyTheCompactFlag)
{
    const std::string compact = R"(42["authorization",{"session":"T0k","isDemo":1}])";
    const std::string compact_real = R"(42["authorization",{"session":"T0k","isDemo":0}])";
    const std::string blanks = R"(42["authorization", {"session": "T0k", "isDemo": 1}])";
    // The table borrows `c_str()` pointers, so the three strings above must outlive it unchanged.
    // The mode is matched by exact case: "Real" and "practice" leave the frame as it was, as does
    // a flag written with a blank after its colon.
    const SwitchCase cases[] = {
        {compact.c_str(), "REAL", compact_real.c_str()},
        {compact_real.c_str(), "REAL", compact_real.c_str()},
        {compact_real.c_str(), "PRACTICE", compact.c_str()},
        {compact.c_str(), "Real", compact.c_str()},
        {compact.c_str(), "practice", compact.c_str()},
        {blanks.c_str(), "REAL", blanks.c_str()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auth_mode::switched(c.frame, c.mode), c.expected) << c.frame << " " << c.mode;
}

struct ProxyCase {
    const char* address;
    // Empty when the address names no proxy at all.
    std::optional<std::string> host;
    // 0 when the address gives no port, also after a trailing colon without digits.
    int port;
};

TEST(QuotexFrames, SocketProxyAddress)
{
    const ProxyCase cases[] = {
        {"http://10.1.2.3:3128", "10.1.2.3", 3128},
        {"https://10.1.2.3:8080/", "10.1.2.3", 8080},
        {"proxy.local", "proxy.local", 0},
        {"proxy.local:", "proxy.local", 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto proxy = quotex_client::socket_proxy(c.address);
        // Must be an ASSERT: both optionals are dereferenced below, which is valid only if they
        // agree on having a value.
        ASSERT_EQ(proxy.has_value(), c.host.has_value()) << c.address;
        if (proxy) {
            EXPECT_EQ(proxy->host, *c.host) << c.address;
            EXPECT_EQ(proxy->port, c.port) << c.address;
        }
    }
}

TEST(QuotexFrames, PasswordLoginBodyIsValidJsonAndSendsNothing)
{
    const std::string body = quotex_client::http::Login::body("a\"b@x.test", "p\\w\"d");
    // Unlike the event frames, this body has no blanks after commas and colons. The quote and the
    // backslash must be escaped, or the text would end early or read back changed.
    EXPECT_EQ(body, R"({"data":{"email":"a\"b@x.test","password":"p\\w\"d"}})");
    const auto parsed = platform::parse_json(body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["data"]["password"], "p\\w\"d");
    EXPECT_EQ(quotex_client::http::Login::body("", ""), R"({"data":{"email":"","password":""}})");

    auto api = quotex_client::quotex_client::create("wss://localhost:1/socket.io/?EIO=3&transport=websocket", {});
    const auto reply = api->login()("trader@example.test", "secret");
    // 0 is no HTTP status, so this reply cannot be mistaken for one a server gave.
    EXPECT_EQ(reply.status_code, 0);
    EXPECT_EQ(reply.error, quotex_client::http::Login::kNotAvailable);
}

}  // namespace
