// The Pocket Option request channels on their exact bytes: the order, cancel,
// quote-stream, history and keep-alive frames, the authorization frame and
// its account-mode rewrite, and the numbered-event records nothing sends.
#include "platform/json.h"
#include "pocketoption_client/ws/chanels/auth.h"
#include "pocketoption_client/ws/chanels/buy.h"
#include "pocketoption_client/ws/chanels/candle.h"
#include "pocketoption_client/ws/chanels/get_asset_data.h"
#include "pocketoption_client/ws/chanels/get_balance.h"
#include "pocketoption_client/ws/chanels/ping_server.h"
#include "pocketoption_client/ws/chanels/subscribe.h"
#include "pocketoption_client/ws/chanels/unsubscribe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace pocketoption_client::ws::chanels;
using platform::Json;

namespace {

// A broker session text as the broker writes it: quotes inside.
const std::string kSession = R"(a:4:{s:10:"session_id";s:32:"ab12";s:10:"ip_address";s:9:"127.0.0.1";})";
const std::string kSessionJson = R"("a:4:{s:10:\"session_id\";s:32:\"ab12\";s:10:\"ip_address\";s:9:\"127.0.0.1\";}")";

}  // namespace

TEST(PocketOptionFrames, OrderFrames)
{
    struct Case {
        Json amount;
        std::string req_id;
        int is_demo;
        Json duration;
        std::string tail;
    };
    const Case cases[] = {
        {1, "1", 1, 60,
         R"(, "asset": "EURUSD", "amount": 1, "action": "call", "requestId": "1", "isDemo": 1, "time": 60, "optionType": 100}])"},
        {1.5, "7", 0, 300,
         R"(, "asset": "EURUSD", "amount": 1.5, "action": "call", "requestId": "7", "isDemo": 0, "time": 300, "optionType": 100}])"},
        {1.0, "12", 1, 60,
         R"(, "asset": "EURUSD", "amount": 1.0, "action": "call", "requestId": "12", "isDemo": 1, "time": 60, "optionType": 100}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buy_binary::frame(kSession, "EURUSD", c.amount, "call", c.req_id, c.is_demo, c.duration),
                  R"(42["openOrder", {"session": )" + kSessionJson + c.tail);
}

TEST(PocketOptionFrames, TextValuesTravelAsGiven)
{
    // Quotes, apostrophes and backslashes are written by the JSON writer and
    // reach the broker unchanged.
    const std::string frame = buy_binary::frame("s'1\\\\2", "O'NEIL\\X", 2, "put", "3", 1, 60);
    const auto decoded = platform::parse_json(std::string_view(frame).substr(2));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[1]["session"], "s'1\\\\2");
    EXPECT_EQ((*decoded)[1]["asset"], "O'NEIL\\X");
}

TEST(PocketOptionFrames, OtherEvents)
{
    struct Case {
        std::string frame;
        std::string expected;
    };
    const Case cases[] = {
        {cancelOrder::frame(123), R"(42["cancelOrder", {"ticket": "123"}])"},
        {cancelOrder::frame(12345), R"(42["cancelOrder", {"ticket": "12345"}])"},
        {cancelOrder::frame("po-9"), R"(42["cancelOrder", {"ticket": "po-9"}])"},
        {changeSymbol::frame("BTCUSD"),
         R"(42["changeSymbol", {"asset": "BTCUSD", "prevAsset": "BTCUSD", "reason": 2, "otherData": {}, "period": 0}])"},
        {unsubfor::frame("EURUSD"), R"(42["subfor", "EURUSD"])"},
        {loadHistoryPeriod::frame("USDCAD", 1625138122.445, 1000, 5, 162513874160),
         R"(42["loadHistoryPeriod", {"asset": "USDCAD", "index": 162513874160, "time": 1625138122.445, "offset": 1000, "period": 5}])"},
        {loadHistoryPeriod::frame("USDCAD", 1625138122.445, 1000, 5, "3"),
         R"(42["loadHistoryPeriod", {"asset": "USDCAD", "index": "3", "time": 1625138122.445, "offset": 1000, "period": 5}])"},
        {Ping_To_Server::frame(), R"(42["ps"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.frame, c.expected);
}

TEST(PocketOptionFrames, NumberedRecords)
{
    EXPECT_EQ(get_balance::record("balance"), Json::parse(R"([{"t":2,"e":98,"uuid":"balance","d":[52,50]}])"));
    EXPECT_EQ(get_asset_data::record("5"), Json::parse(R"([{"t":2,"e":98,"uuid":"5","d":[70,73,72]}])"));
    EXPECT_EQ(Subscribe::record("EURUSD", 60, "9"),
              Json::parse(R"([{"t":2,"e":4,"uuid":"9","d":[{"p":"EURUSD","tf":60}]}])"));
    EXPECT_EQ(Unsubscribe::record("sub-1"), Json::parse(R"([{"t":2,"e":5,"uuid":"","d":[{"sub_uid":"sub-1"}]}])"));
    // Member order as listed: t, e, uuid, d.
    EXPECT_EQ(get_balance::record("k")[0].begin().key(), "t");
}

TEST(PocketOptionAuthorization, FrameIsCompact)
{
    EXPECT_EQ(authorization_frame(kSession, 0, 77),
              R"(42["auth",{"session":)" + kSessionJson + R"(,"isDemo":0,"uid":77,"platform":2}])");
    EXPECT_EQ(session_of(authorization_frame(kSession, 1, 77)), kSession);
}

TEST(PocketOptionAuthorization, AccountModeRewrite)
{
    const std::string real = authorization_frame(kSession, 0, 77);
    const std::string demo = authorization_frame(kSession, 1, 77);
    struct Case {
        std::string frame;
        std::string mode;
        std::string expected;
    };
    const Case cases[] = {
        {real, "PRACTICE", demo},
        {demo, "PRACTICE", demo},
        {demo, "REAL", real},
        {real, "REAL", real},
        {real, "Demo", real},
        {real, "", real},
        // The member is found however it was spaced, and written compact.
        {R"(42["auth",{"session":"s","isDemo": 0,"uid":5,"platform":2}])", "PRACTICE",
         R"(42["auth",{"session":"s","isDemo":1,"uid":5,"platform":2}])"},
        // Not an authorization frame: unchanged.
        {R"(42["ps"])", "REAL", R"(42["ps"])"},
        {"not json", "REAL", "not json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_account_mode(c.frame, c.mode), c.expected) << c.frame << " " << c.mode;
}

TEST(PocketOptionAuthorization, SessionOfOtherTexts)
{
    EXPECT_EQ(session_of(R"(42["auth",{"isDemo":1}])"), std::nullopt);
    EXPECT_EQ(session_of(R"(42["auth",{"session":5}])"), std::nullopt);
    EXPECT_EQ(session_of(R"(["auth",{"session":"s"}])"), std::nullopt);
    EXPECT_EQ(session_of(""), std::nullopt);
}
