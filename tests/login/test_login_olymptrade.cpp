// The login thread's Olymp Trade branch against the scripted Olymp Trade
// broker and a scripted captcha service: the sign-in with a reCAPTCHA v2
// token, the session kept sealed and taken again while the broker still
// knows it, refusals with their reasons, a sign-in that is off, a stop while
// the captcha is being solved, and no secret in any log line.
#include "login_fixture.h"

#include "olymptrade_client/client_facade.h"
#include "support/captcha_service.h"
#include "support/olymptrade_peer.h"

#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace login_test;
using namespace std::chrono_literals;

class LoginThreadOlympTrade : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        ASSERT_TRUE(olymp.start()) << olymp.error();
        ASSERT_TRUE(captcha.start()) << captcha.error();
        olymp.apply_settings(env.env);
        captcha.apply_settings(env.env);
        env.env.set("olymptrade/connect_timeout_seconds", "10");
        env.env.set("olymptrade/reply_timeout_seconds", "5");
        env.env.set("captcha/olymptrade_page_url", "https://olymptrade.example/sign-in");
        reset();
    }
    // The broker and the captcha service as every test begins.
    void reset()
    {
        env.env.set("captcha/olymptrade_site_key", "site-key-ot");
        env.env.set("captcha/key", test_support::CaptchaService::kKey);
        env.env.set("captcha/timeout_seconds", "60");
        captcha.solve_with(kToken);
        olymp.call(Json{{"cmd", "login"}, {"mode", "accept"}, {"captcha", kToken}, {"body", nullptr}});
        reset_state("Olymp Trade");
    }

    static QSettings store() { return QSettings(QStringLiteral("olymptrade_MainDashBoard_QSet"), kEmail); }
    int sign_ins() { return int(captcha.requests("/createTask").size()); }

    static constexpr const char* kToken = "captcha-token-9f2c";
    test_support::OlymptradePeer olymp;
    test_support::CaptchaService captcha;
};

TEST_F(LoginThreadOlympTrade, SignsInWithACaptchaTokenAndConnects)
{
    const auto outcome = run_login();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
    EXPECT_EQ(outcome->message, "Login OK");
    EXPECT_EQ(outcome->extra, "Olymp Trade");
    auto client = std::dynamic_pointer_cast<olymptrade_client::Olymptrade>(session().login_broker.get());
    ASSERT_TRUE(client);
    EXPECT_EQ(session().Email.get(), std::string(kEmail));
    EXPECT_EQ(client->get_balance(), 10000.0);  // the practice account

    const Json created = captcha.requests("/createTask");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["json"]["task"], Json::parse(R"({"type": "RecaptchaV2TaskProxyless",
        "websiteURL": "https://olymptrade.example/sign-in", "websiteKey": "site-key-ot", "isInvisible": false})"));

    const auto signed_in = olymp.wait_event("login");
    ASSERT_TRUE(signed_in);
    EXPECT_EQ((*signed_in)["email"], kEmail);
    EXPECT_EQ((*signed_in)["captcha"], kToken);
    const std::string issued = (*signed_in)["session"].get<std::string>();
    const auto request = olymp.wait_http("/v3/user/login-by-password");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["json"],
              Json({{"data", {{"email", kEmail}, {"password", kPassword}, {"g-recaptcha-response", kToken}}}}));
    const auto connection = olymp.wait_event("ws_connection");
    ASSERT_TRUE(connection);
    EXPECT_EQ((*connection)["session"], issued);

    // Kept sealed, never in clear.
    const QString kept = store().value("session").toString();
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_FALSE(kept.contains(QString::fromStdString(issued)));
    EXPECT_EQ(global_value::state().olymptrade_QSet.get()->fileName(), store().fileName());

    for (const std::string& secret : {issued, std::string(kToken), std::string(kPassword)})
        EXPECT_TRUE(log_lines_with(secret).empty()) << secret;
}

TEST_F(LoginThreadOlympTrade, AKeptSessionIsTakenAgainWhileTheBrokerKnowsIt)
{
    ASSERT_TRUE(run_login()->ok);
    session().login_broker.get()->close();
    ASSERT_EQ(sign_ins(), 1);

    ASSERT_TRUE(run_login()->ok);
    EXPECT_EQ(sign_ins(), 1);  // no second captcha, no second sign-in
    EXPECT_TRUE(olymp.wait_http("/v1/user/values"));
    session().login_broker.get()->close();

    // Once the broker forgets it, the next login signs in again.
    const auto sessions = olymp.call(Json{{"cmd", "sessions"}});
    for (const Json& s : (*sessions)["valid"])
        olymp.call(Json{{"cmd", "invalidate"}, {"session", s}});
    ASSERT_TRUE(run_login()->ok);
    EXPECT_EQ(sign_ins(), 2);
}

TEST_F(LoginThreadOlympTrade, FailuresGiveTheirReasons)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        QString message;
    };
    const std::vector<Case> cases = {
        {"wrong password",
         [&] { olymp.call(Json{{"cmd", "login"}, {"mode", "refuse"}, {"status", 401}, {"captcha", kToken}}); },
         "Login Error\nEmail or password is incorrect"},
        {"refused without words",
         [&] {
             olymp.call(Json{{"cmd", "login"}, {"mode", "refuse"}, {"status", 500}, {"body", "<html>down</html>"}});
         },
         "Login Error\nOlymp Trade refused the sign-in (HTTP 500)."},
        {"a token the broker does not take", [&] { captcha.solve_with("another-token"); },
         "Login Error\nCaptcha check failed"},
        {"a sign-in that is off", [&] { env.env.set("captcha/olymptrade_site_key", ""); },
         "Login Error\nThe Olymp Trade sign-in is off: the setting captcha/olymptrade_site_key is empty."},
        {"no captcha service", [&] { env.env.set("captcha/key", ""); },
         "Login Error\nThe captcha service is not set up: its key (setting captcha/key) is empty"},
        {"a captcha that is never solved",
         [&] {
             captcha.never_solve();
             env.env.set("captcha/timeout_seconds", "1");
         },
         "Login Error\nThe captcha service gave no token within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.script();
        session().login_broker.set(std::make_shared<MarkerClient>());
        const auto outcome = run_login();
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->message, c.message);
        EXPECT_EQ(session().login_broker.get(), nullptr);
        EXPECT_EQ(global_value::state().login_ok.load(), 0);
        EXPECT_TRUE(store().value("session").toString().isEmpty());
        EXPECT_FALSE(olymp.wait_event("ws_connection", {}, 0ms));
    }
}

TEST_F(LoginThreadOlympTrade, ARefusedHandshakeIsALoginError)
{
    olymp.call(Json{{"cmd", "refuse"}, {"status", 403}});
    const auto outcome = run_login();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_TRUE(outcome->message.startsWith("Login Error\n")) << outcome->message.toStdString();
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

TEST_F(LoginThreadOlympTrade, EmptyCredentialsAreRefusedAtOnce)
{
    expect_failed_login("Olymp Trade", "", kPassword, "Please Input Password or Email");
    expect_failed_login("Olymp Trade", kEmail, "", "Please Input Password or Email");
    EXPECT_EQ(sign_ins(), 0);
}

TEST_F(LoginThreadOlympTrade, AStopWhileTheCaptchaIsSolvedEndsTheLoginWithoutAnOutcome)
{
    captcha.never_solve();
    Login_thread thread(kEmail, kPassword);
    QSignalSpy spy(&thread, &Login_thread::login_return);
    thread.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sign_ins() == 1; }, 20000));
    thread.stop();
    ASSERT_TRUE(thread.wait(20000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_TRUE(olymp.wait_http("/v3/user/login-by-password", {}, 0ms) == std::nullopt);
}

}  // namespace
