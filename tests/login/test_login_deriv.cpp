// The login thread's Deriv branch against the scripted Deriv API: a good
// token (the login holds only once Deriv accepted it), a refused token with
// Deriv's reason, a stop while the authorization is awaited, and the token
// kept out of the log.
#include "login_fixture.h"

#include "deriv_api_wapper_v2.h"
#include "support/deriv_peer.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

using namespace login_test;
using test_support::DerivPeer;

class LoginThreadDeriv : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        ASSERT_TRUE(deriv.start()) << deriv.error();
        deriv.apply_settings(env.env);
        reset_state("Deriv");
    }

    DerivPeer deriv;
};

TEST_F(LoginThreadDeriv, AGoodTokenLogsInAsTheAccountsLoginId)
{
    const auto outcome = run_login(QStringLiteral("1089"), DerivPeer::kToken);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
    EXPECT_EQ(outcome->message, "Login OK");
    EXPECT_EQ(outcome->extra, "Deriv");
    const auto client = std::dynamic_pointer_cast<deriv_api_wapper_v2::deriv_wapper>(session().login_broker.get());
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->display_name_to_symbol().empty());
    EXPECT_EQ(session().Email.get(), std::optional<std::string>(DerivPeer::kLoginId));
    EXPECT_EQ(global_value::state().currency.get(), "USD");
    EXPECT_EQ(global_value::state().login_ok.load(), 1);
    const auto auth = deriv.wait_event("authorize");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["accepted"], true);
    EXPECT_TRUE(log_lines_with(DerivPeer::kToken).empty());
}

TEST_F(LoginThreadDeriv, AnEmptyApplicationIdTakesTheOneOfTheSettings)
{
    env.env.set("deriv/app_id", "4242");
    const auto outcome = run_login(QString(), DerivPeer::kToken);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
    const auto connection = deriv.wait_event("connection");
    ASSERT_TRUE(connection);
    EXPECT_NE((*connection)["path"].get<std::string>().find("app_id=4242&"), std::string::npos);
}

TEST_F(LoginThreadDeriv, ARefusedTokenIsAFailedLoginWithDerivsReason)
{
    const auto outcome = run_login(QStringLiteral("1089"), QStringLiteral("wrong-token-abcdef"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message, "Login Error\nThe token is invalid.");
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_EQ(global_value::state().login_ok.load(), 0);
    EXPECT_TRUE(log_lines_with("wrong-token-abcdef").empty());
    // The refused link is closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return deriv.client_count() == 0; }, 10000));
}

TEST_F(LoginThreadDeriv, AStopWhileTheAuthorizationIsAwaitedEndsTheLoginWithoutAnOutcome)
{
    deriv.silent("authorize");
    Login_thread thread(QStringLiteral("1089"), DerivPeer::kToken);
    QSignalSpy spy(&thread, &Login_thread::login_return);
    thread.start();
    ASSERT_TRUE(deriv.wait_event("silenced"));
    thread.stop();
    ASSERT_TRUE(thread.wait(30000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return deriv.client_count() == 0; }, 10000));
}

}  // namespace
