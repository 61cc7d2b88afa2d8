// What the Olymp Trade client writes to the log at its most talkative level:
// requests by method, address and status, frames masked, and never a reply
// body, a cookie, a session or a password; the payout update never prints the
// user values it could not read.
#include "olymptrade_client/client_facade.h"
#include "platform/logging.h"
#include "robot/olym.h"
#include "support/log_capture.h"
#include "support/olymptrade_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace olymptrade_client;
using platform::Json;

namespace {

class OlymptradeLogging : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        log.emplace();
    }
    void TearDown() override { log.reset(); }
    std::vector<std::string> lines_with(const std::string& text) const { return log->lines_with(text); }

    test_support::TestEnv env;
    test_support::OlymptradePeer peer;
    std::optional<test_support::LogCapture> log;
};

}  // namespace

TEST_F(OlymptradeLogging, NoReplyBodyCookieSessionOrPasswordReachesALogLine)
{
    peer.call(Json{{"cmd", "login"},
                   {"mode", "accept"},
                   {"session", "sess-secret-77"},
                   {"body", {{"data", {{"note", "body-marker-55"}}}}}});
    auto api = Connection::create("wss://127.0.0.1:9/otp", "trader@example.test", "pw-secret-99", {});
    const auto reply = api->get_ssid();
    ASSERT_EQ(reply.status_code, 200);
    ASSERT_EQ(reply.cookies.at("session"), "sess-secret-77");

    FacadeOptions options;
    options.set_ssid = "sess-secret-77";
    options.auto_logout = false;
    Olymptrade facade("trader@example.test", "pw-secret-99", options);
    ASSERT_TRUE(facade.connect().first);
    facade.get_payment();
    facade.close();

    EXPECT_FALSE(lines_with("POST: https://").empty());
    EXPECT_FALSE(lines_with("<Response [200]>").empty());
    EXPECT_FALSE(lines_with("\"e\": 98").empty());  // frames are logged
    for (const char* secret : {"sess-secret-77", "pw-secret-99", "body-marker-55", "guest_id"})
        EXPECT_TRUE(lines_with(secret).empty()) << secret;
}

TEST_F(OlymptradeLogging, UnreadableUserValuesAreNotPrinted)
{
    testing::internal::CaptureStdout();
    EXPECT_FALSE(robot::apply_olymptrade_user_values(R"({"data": {"session": "sess-secret-77"}})"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("sess-secret-77"), std::string::npos);
    EXPECT_NE(printed.find("ftt_pairs"), std::string::npos);
}
