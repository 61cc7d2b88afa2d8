// The login thread's Pocket Option branch against the scripted broker, the
// scripted web sign-in and captcha service: a fresh sign-in with a v3 token,
// the session check and the user-id lookup; the kept session reused, and
// signed in again when the broker refuses it; a refused authorization; the
// steps whose settings are empty; a wrong password; a stop during the
// captcha; and no secret in the log.
#include "DuraZavuzovi/login_thread.h"
#include "dialogs/dialog_test_support.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/json.h"
#include "pocketoption_client/client_facade.h"
#include "support/log_capture.h"
#include "support/param_name.h"
#include "support/pocketoption_peer.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using DuraZavuzovi::Login_thread;
using platform::Json;

constexpr const char* kEmail = "trader@example.test";
constexpr const char* kPassword = "S3cret-pw";
const std::string kSession = R"(a:4:{s:10:"session_id";s:32:"77aa";s:10:"ip_address";s:9:"127.0.0.1";})";
const std::string kOtherSession = R"(a:4:{s:10:"session_id";s:32:"88bb";s:10:"ip_address";s:9:"127.0.0.1";})";
constexpr long long kUid = 91001;
// Another user, whom only root can give a file.
constexpr uid_t kOtherUser = 65534;

struct Outcome {
    bool ok = false;
    std::string message;
};

class LoginThreadPocketOption : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start()) << broker.error();
        ASSERT_TRUE(web.start()) << web.error();
        broker.apply_settings(env.env);
        web.apply_settings(env.env);
        web.script(kSession, kUid);
        reset();
        global_value::state().pocketoption_QSet.set(nullptr);
    }
    void TearDown() override
    {
        if (auto client = session().login_broker.get())
            client->close();
        reset();
        global_value::state().pocketoption_QSet.set(nullptr);
    }

    static login_object::login_session& session() { return *global_value::state().login_session; }
    static void reset()
    {
        session().broker_name.set(std::string("Pocket Option"));
        session().login_broker.set(nullptr);
        session().Email.set(std::nullopt);
        global_value::state().login_ok = -1;
        global_value::state().broker_connect_update.set(std::nullopt);
    }

    std::optional<Outcome> run_login(const QString& email = kEmail, const QString& password = kPassword)
    {
        Login_thread thread(email, password);
        QSignalSpy spy(&thread, &Login_thread::login_return);
        thread.start();
        EXPECT_TRUE(thread.wait(60000)) << "the login did not end";
        if (spy.isEmpty())
            return std::nullopt;
        const auto args = spy.takeFirst();
        return Outcome{args.at(0).toBool(), args.at(1).toString().toStdString()};
    }
    void expect_failure(const std::string& message)
    {
        const auto outcome = run_login();
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->message, message);
        EXPECT_EQ(global_value::state().login_ok.load(), 0);
        EXPECT_EQ(session().login_broker.get(), nullptr);
    }
    std::shared_ptr<pocketoption_client::PocketOption> logged_in() const
    {
        return std::dynamic_pointer_cast<pocketoption_client::PocketOption>(session().login_broker.get());
    }
    QString kept() const
    {
        QSettings store(QStringLiteral("pocketoption_MainDashBoard_QSet"));
        return store.value("session").toString();
    }

    dialog_test::DialogEnv env;
    test_support::PocketOptionPeer broker;
    test_support::PocketOptionSignIn web;
};

TEST_F(LoginThreadPocketOption, FreshSignInConnectsAndTrades)
{
    test_support::LogCapture log;
    const auto outcome = run_login();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->ok) << outcome->message;
    EXPECT_EQ(outcome->message, "Login OK");
    EXPECT_EQ(global_value::state().login_ok.load(), 1);
    EXPECT_EQ(session().Email.get(), std::string(kEmail));
    ASSERT_TRUE(logged_in());

    // The captcha task of the sign-in page.
    const Json task = web.requests("/captcha/createTask");
    ASSERT_EQ(task.size(), 1u);
    EXPECT_EQ(task[0]["json"]["task"]["type"], "RecaptchaV3TaskProxyless");
    EXPECT_EQ(task[0]["json"]["task"]["websiteKey"], test_support::PocketOptionSignIn::kSiteKey);
    EXPECT_EQ(task[0]["json"]["task"]["websiteURL"], web.base() + "/en/login/");
    // The sign-in form, then the check and the user id with its session.
    const Json signin = web.requests("/en/login/");
    ASSERT_EQ(signin.size(), 1u);
    EXPECT_EQ(signin[0]["form"], Json::parse(R"([["email","trader@example.test"],["password","S3cret-pw"],)"
                                             R"(["g-recaptcha-response","po-captcha-token-1"]])"));
    for (const char* path : {"/en/cabinet/check", "/en/cabinet/"}) {
        const Json page = web.requests(path);
        ASSERT_FALSE(page.empty()) << path;
        EXPECT_TRUE(page.back()["cookies"].contains("ci_session")) << path;
    }

    // The broker got the authorization frame of that session and user id,
    // first as it was made (the real account), then on the demo account.
    const auto auth = broker.wait_event("auth");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["session"], kSession);
    EXPECT_EQ((*auth)["uid"], kUid);
    EXPECT_EQ((*auth)["isDemo"], 0);
    EXPECT_EQ((*auth)["platform"], 2);
    EXPECT_EQ(logged_in()->api()->state()->account_mode_isDemo(), 1);
    // The quote stream keeps frames coming; each one stamps the link alive.
    EXPECT_TRUE(broker.wait_frame([](const std::string& t) {
        return t == R"(42["changeSymbol", {"asset": "BTCUSD", "prevAsset": "BTCUSD", "reason": 2, "otherData": {}, "period": 0}])";
    }));
    EXPECT_TRUE(global_value::state().broker_connect_update.get().has_value());
    EXPECT_EQ(logged_in()->get_balance(), 50000.0);

    // The session is kept, sealed.
    EXPECT_FALSE(kept().isEmpty());
    EXPECT_FALSE(kept().contains("77aa"));
    // Nothing secret reached the log.
    for (const std::string& secret : {std::string(kPassword), std::string("77aa"),
                                      std::string(test_support::PocketOptionSignIn::kCaptchaToken)})
        EXPECT_TRUE(log.lines_with(secret).empty()) << secret << ": " << log.lines_with(secret).front();
}

TEST_F(LoginThreadPocketOption, KeptSessionIsUsedAgain)
{
    ASSERT_TRUE(run_login()->ok);
    session().login_broker.get()->close();
    reset();
    const auto again = run_login();
    ASSERT_TRUE(again && again->ok) << (again ? again->message : "");
    EXPECT_EQ(web.requests("/en/login/").size(), 1u);
    EXPECT_EQ(web.requests("/captcha/createTask").size(), 1u);

    // Another account never gets this one's session.
    session().login_broker.get()->close();
    reset();
    Login_thread other(QStringLiteral("other@example.test"), kPassword);
    QSignalSpy spy(&other, &Login_thread::login_return);
    other.start();
    ASSERT_TRUE(other.wait(60000));
    EXPECT_EQ(web.requests("/en/login/").size(), 2u);
}

TEST_F(LoginThreadPocketOption, RefusedKeptSessionSignsInAgain)
{
    ASSERT_TRUE(run_login()->ok);
    session().login_broker.get()->close();
    reset();
    // The broker now knows only a new session, which the sign-in gives.
    broker.add_session(kOtherSession);
    web.script(kOtherSession, kUid);
    const auto again = run_login();
    ASSERT_TRUE(again && again->ok) << (again ? again->message : "");
    EXPECT_EQ(web.requests("/en/login/").size(), 2u);
    EXPECT_EQ(logged_in()->get_ssid()->find("88bb") != std::string::npos, true);
}

TEST_F(LoginThreadPocketOption, AuthorizationThatFails)
{
    broker.set_auth("refuse");
    expect_failure("Login Error\nThe broker refused the session of this account.");
    EXPECT_TRUE(kept().isEmpty());
}

TEST_F(LoginThreadPocketOption, WrongPassword)
{
    web.refuse_signin();
    expect_failure("Email or password is incorrect!!");
    EXPECT_EQ(broker.connections(), 0);
}

TEST_F(LoginThreadPocketOption, StepsWithoutTheirSettings)
{
    struct Case {
        const char* key;
        const char* message;
    };
    const Case cases[] = {
        {"pocketoption/user_id_url",
         "Login Error\nThe Pocket Option user-id lookup is not set up: the setting \"pocketoption/user_id_url\" is "
         "empty."},
        {"captcha/pocketoption_site_key",
         "Login Error\nThe Pocket Option sign-in captcha is not set up: the setting "
         "\"captcha/pocketoption_site_key\" is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        dialog_test::DialogEnv fresh;
        broker.apply_settings(fresh.env);
        web.apply_settings(fresh.env);
        fresh.env.set(c.key, "");
        reset();
        expect_failure(c.message);
    }
    // The session check is only skipped.
    env.env.set("pocketoption/session_check_url", "");
    reset();
    ASSERT_TRUE(run_login()->ok);
    EXPECT_EQ(broker.connections(), 1);
}

// A session store that cannot be made private, and why it is refused.
struct RefusedStoreCase {
    std::string name;
    const char* why;
    bool needs_root;  // only root can give a file to another user
};

void PrintTo(const RefusedStoreCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusedStoreCase kRefusedStores[] = {
    {"link", "it is a symbolic link", false},
    {"another_users", "it belongs to another user", true},
};

class LoginThreadPocketOptionStore : public LoginThreadPocketOption,
                                     public ::testing::WithParamInterface<RefusedStoreCase> {};

// A session store that cannot be made private is never opened: the login
// fails with a message that names it and says why, before any sign-in; the
// file a link points to keeps its mode and its text.
TEST_P(LoginThreadPocketOptionStore, ASessionStoreThatCannotBeMadePrivateFailsTheLoginNamingIt)
{
    const RefusedStoreCase& c = GetParam();
    if (c.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const QString store = QSettings(QStringLiteral("pocketoption_MainDashBoard_QSet")).fileName();
    const QString elsewhere = env.env.path("elsewhere.conf");
    const QByteArray text = "[General]\nsession=kept\n";
    const QString made = c.needs_root ? store : elsewhere;
    {
        QFile f(made);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 0644), 0);
    if (c.needs_root)
        ASSERT_EQ(::chown(QFile::encodeName(store).constData(), kOtherUser, kOtherUser), 0);
    else
        ASSERT_TRUE(QFile::link(elsewhere, store));

    expect_failure("Login Error\nThe store " + store.toStdString() + " is not opened: " + c.why +
                   ", so it cannot be made readable by you alone.");
    EXPECT_EQ(web.requests("/captcha/createTask").size(), 0u);
    EXPECT_EQ(broker.connections(), 0);
    EXPECT_EQ(test_support::permission_bits(made), 0644u);
    QFile target(made);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), text);
}

INSTANTIATE_TEST_SUITE_P(Stores, LoginThreadPocketOptionStore, ::testing::ValuesIn(kRefusedStores),
                         test_support::ParamName());

TEST_F(LoginThreadPocketOption, EmptyCredentials)
{
    Login_thread thread(QString(), kPassword);
    QSignalSpy spy(&thread, &Login_thread::login_return);
    thread.start();
    ASSERT_TRUE(thread.wait(60000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).toString(), QString::fromLatin1(Login_thread::kEmptyCredentials));
    EXPECT_EQ(web.requests("/captcha/createTask").size(), 0u);
}

TEST_F(LoginThreadPocketOption, StopDuringTheCaptchaEndsWithoutAnOutcome)
{
    web.captcha_never_ready();
    Login_thread thread(kEmail, kPassword);
    QSignalSpy spy(&thread, &Login_thread::login_return);
    thread.start();
    // Once the service was asked for the result:
    ASSERT_TRUE(web.wait_request("/captcha/getTaskResult"));
    thread.stop();
    ASSERT_TRUE(thread.wait(60000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_EQ(broker.connections(), 0);
}

}  // namespace
