// The login thread's Quotex branch, end to end on loopback: headless
// Chromium signs in on the scripted Quotex site, whose trading page opens its
// socket on the scripted broker (a real socket.io 2 server); the session the
// browser yields then opens the client's two links. The broker's domain is
// "localhost" here, the one name the program itself can resolve on loopback.
#include "browser/browser_fixture.h"
#include "login_fixture.h"
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "platform/webdriver.h"
#include "quotex_client/client_facade.h"
#include "robot/quotex_login.h"
#include "platform/paths.h"
#include "support/file_system_refusals.h"
#include "support/peer_process.h"
#include "support/quotex_peer.h"
#include "support/role_child.h"
#include "support/scoped_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace login_test;
using namespace std::chrono_literals;

const QString kQuotexEmail = "trader@example.com";
const QString kQuotexPassword = "right-password";

class LoginThreadQuotex : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        browser_test::use_test_browser(env.env, marker_);
        ASSERT_TRUE(site_.start()) << site_.error();
        ASSERT_TRUE(broker_.start()) << broker_.error();
        site_host_ = "localhost:" + std::to_string(site_.port());
        env.env.set("quotex/host", QString::fromStdString(site_host_));
        env.env.set("quotex/connect_timeout_seconds", "15");
        env.env.set("quotex/signin_timeout_seconds", "60");
        env.env.set("quotex/session_timeout_seconds", "60");
        auto& gv = global_value::state();
        gv.quotex_host = site_host_;
        gv.chrome_path = std::nullopt;
        gv.quotex_cookies_dict = std::map<std::string, std::string>();
        gv.raw_Quotex_check_user_data = std::nullopt;
        gv.quotex_QSet.set(nullptr);
        gv.token.set(std::nullopt);
        reset_state("Quotex");
        configure({{"trade_host", "localhost"}, {"sockets", {broker_.url()}}});
    }
    void TearDown() override
    {
        LoginFixture::TearDown();
        EXPECT_TRUE(browser_test::browser_gone(marker_)) << "a browser was left running";
    }
    void configure(Json c)
    {
        c["cmd"] = "configure";
        ASSERT_TRUE(site_.call(c)) << site_.error();
    }

    std::string marker_ = browser_test::unique_marker();
    test_support::PeerProcess site_{"quotex_site.js"};
    test_support::QuotexPeer broker_;
    std::string site_host_;
};

TEST_F(LoginThreadQuotex, BrowserSessionOpensBothLinks)
{
    const auto outcome = run_login(kQuotexEmail, kQuotexPassword);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << outcome->message.toStdString();
    EXPECT_EQ(outcome->message, "Login OK");
    auto client = std::dynamic_pointer_cast<quotex_client::Quotex>(session().login_broker.get());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->check_connect());
    EXPECT_EQ(session().Email.get(), kQuotexEmail.toStdString());
    EXPECT_EQ(global_value::state().login_ok.load(), 1);

    // The real account's link authorised with the browser's session.
    auto real = broker_.wait_event("authorization", [](const Json& e) { return e["isDemo"] == 0; });
    ASSERT_TRUE(real);
    EXPECT_EQ((*real)["session"], "S3ss10n");
    auto connection = broker_.wait_event("connection", [&](const Json& e) { return e["client"] == (*real)["client"]; });
    ASSERT_TRUE(connection);
    // The browser's cookie string rides on the handshake.
    EXPECT_EQ((*connection)["headers"].value("cookie", "").rfind(robot::kQuotexRefererCookie, 0), 0u);
    EXPECT_EQ((*connection)["headers"].value("origin", ""), "https://" + site_host_);

    // The token is kept for this user only, never in the clear.
    const auto store = global_value::state().quotex_QSet.get();
    ASSERT_TRUE(store);
    const QString kept = store->value("token").toString();
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_FALSE(kept.contains("S3ss10n"));
    EXPECT_TRUE(log_lines_with("S3ss10n").empty());
    EXPECT_TRUE(log_lines_with(kQuotexPassword.toStdString()).empty());
}

// A session store that is a symbolic link is never opened: the login fails
// at once with a message that names it, before any browser starts (the
// browser driver is the stand-in, which notes its start and every session
// asked of it), and the file the link points to keeps its mode and its text
// (no token reaches it).
TEST_F(LoginThreadQuotex, ASessionStoreThatIsALinkFailsTheLoginNamingIt)
{
    test_support::ScopedEnv scoped;
    const QString driver_started = env.env.path("driver.pid");
    const QString session_asked = env.env.path("driver.session");
    scoped.set("FAKE_DRIVER_PIDFILE", driver_started.toStdString());
    scoped.set("FAKE_DRIVER_SESSIONFILE", session_asked.toStdString());
    global_value::state().chrome_path.set(browser_test::write_fake_driver(env.env.root()).toStdString());
    const QString store = QSettings(QStringLiteral("quotex_MainDashBoard_QSet")).fileName();
    const QString elsewhere = env.env.path("elsewhere.conf");
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(elsewhere, store));

    const auto outcome = run_login(kQuotexEmail, kQuotexPassword);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message, "Login Error\nThe store " + store +
                                    " is not opened: it is a symbolic link, so it cannot be made readable by you "
                                    "alone.");
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(driver_started)) << "a browser driver was started";
    EXPECT_FALSE(QFileInfo::exists(session_asked)) << "a browser session was asked for";
    const auto signins = site_.call({{"cmd", "signins"}});
    ASSERT_TRUE(signins);
    EXPECT_EQ((*signins)["count"], 0);
    EXPECT_EQ(test_support::permission_bits(elsewhere), 0644u);
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "[General]\n");
}

TEST_F(LoginThreadQuotex, WrongPasswordIsNoSession)
{
    const auto outcome = run_login(kQuotexEmail, "wrong-password");
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message, "Quotex Get SSID Fail");
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_FALSE(global_value::state().is_doing_reconnect.load());
}

TEST_F(LoginThreadQuotex, ALinkTheBrokerRefusesIsALoginError)
{
    broker_.set_auth("accept", std::nullopt, std::vector<int>{1});  // the real account is refused
    const auto outcome = run_login(kQuotexEmail, kQuotexPassword);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message, "Login Error\nNoneWebsocket connection closed.");
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

TEST_F(LoginThreadQuotex, AStopEndsTheBrowserSignIn)
{
    configure({{"on_submit", "stay"}});
    Login_thread thread(kQuotexEmail, kQuotexPassword);
    QSignalSpy spy(&thread, &Login_thread::login_return);
    thread.start();
    ASSERT_TRUE(site_.wait_event("signin", 60s));
    thread.stop();
    EXPECT_TRUE(thread.wait(60000));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(session().login_broker.get(), nullptr);
}

TEST_F(LoginThreadQuotex, AsRootWithTheBrowserSandboxOnTheLoginSaysWhyAtOnceAndShowsNoBox)
{
    browser_test::PlayedUserId root(0);
    browser_test::use_test_browser(env.env, marker_, browser_test::Sandbox::On);
    dialog_test::BoxRecorder boxes;
    const auto outcome = run_login(kQuotexEmail, kQuotexPassword);
    QCoreApplication::processEvents();  // a box the login thread asked for
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message,
              Login_thread::login_error(QString::fromStdString(platform::sandbox_refusal(0, {}).value_or(""))));
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_EQ(global_value::state().login_ok.load(), 0);
    EXPECT_FALSE(global_value::state().is_doing_reconnect.load());
    const auto signins = site_.call({{"cmd", "signins"}});
    ASSERT_TRUE(signins);
    EXPECT_EQ((*signins)["count"], 0);
}

TEST_F(LoginThreadQuotex, AnUnreadableBrowserSettingFailsTheLoginWithOneBoxThatNamesIt)
{
    env.env.set("browser/extra_args", "--no-sandbox");
    global_value::state().chrome_path.set(std::string("chromedriver"));  // the dialog waits for a driver
    dialog_test::BoxRecorder engineer_boxes;
    dialog_test::ShownDialogs<DuraZavuzovi::MsgBoxDialog> shown;
    QString info;
    dialog_test::on_next<DuraZavuzovi::LoginDialogue>([&](DuraZavuzovi::LoginDialogue* d) {
        dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* box) {
            info = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
            box->reject();
        });
        dialog_test::child<QLineEdit>(d, "lineEdit")->setText(kQuotexEmail);
        dialog_test::child<QLineEdit>(d, "lineEdit_2")->setText(kQuotexPassword);
        dialog_test::child<QPushButton>(d, "loginBtn")->click();
    });
    DuraZavuzovi::LoginDialogue dialog(nullptr,
                                       [](QObject* parent) { return new DuraZavuzovi::LoginThreadAttempt(parent); });
    QCoreApplication::processEvents();  // a box the login thread asked for

    EXPECT_FALSE(dialog.succeeded());
    EXPECT_EQ(shown.count, 1);
    EXPECT_TRUE(info.contains("browser/extra_args")) << info.toStdString();
    EXPECT_TRUE(info.contains("JSON list")) << info.toStdString();
    EXPECT_TRUE(engineer_boxes.requests.empty());
    EXPECT_EQ(session().login_broker.get(), nullptr);
    const auto signins = site_.call({{"cmd", "signins"}});
    ASSERT_TRUE(signins);
    EXPECT_EQ((*signins)["count"], 0);
}

// The login in a program whose file system takes no lock (run as a child).
class LoginThreadQuotexRole : public LoginThreadQuotex {
protected:
    void SetUp() override
    {
        if (!test_support::in_role("quotex without locks"))
            GTEST_SKIP() << "a role for another test";
        LoginThreadQuotex::SetUp();
    }
};

// No profile folder of the browser's can be locked in the cache folder: the
// login fails at once with a message that says why, naming the folder, with
// no box of its own and nothing printed as an error.
TEST_F(LoginThreadQuotexRole, FailsWithTheReasonItsBrowserCannotStart)
{
    dialog_test::BoxRecorder boxes;
    const auto outcome = run_login(kQuotexEmail, kQuotexPassword);
    QCoreApplication::processEvents();  // a box the login thread asked for
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    const QString reason = "The browser cannot start: no profile folder of its own in " +
                           platform::paths::cache_dir() + " can be locked: " + std::strerror(ENOLCK) + ". ";
    EXPECT_TRUE(outcome->message.startsWith(Login_thread::login_error(reason))) << outcome->message.toStdString();
    EXPECT_TRUE(boxes.requests.empty());
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_EQ(global_value::state().login_ok.load(), 0);
    const auto signins = site_.call({{"cmd", "signins"}});
    ASSERT_TRUE(signins);
    EXPECT_EQ((*signins)["count"], 0);
    EXPECT_TRUE(QDir(platform::paths::cache_dir()).entryList({"browser-profile-*"}, QDir::Dirs).isEmpty());
    test_support::tell_parent("checked");
}

TEST(LoginThreadQuotexWithoutLocks, TheLoginSaysWhyTheBrowserCannotStartAndPrintsNoError)
{
    test_support::RoleChild child("quotex without locks", "LoginThreadQuotexRole.FailsWithTheReasonItsBrowserCannotStart",
                                  test_support::refusing("locks"));
    ASSERT_TRUE(child.wait_line("checked", 180000)) << child.transcript();
    ASSERT_TRUE(child.wait_end()) << child.transcript();
    const std::string said = child.transcript();
    EXPECT_EQ(child.exit_code(), 0) << said;
    EXPECT_EQ(said.find("Traceback"), std::string::npos) << said;
    EXPECT_EQ(("\n" + said).find("\n------\n"), std::string::npos) << said;
}

TEST_F(LoginThreadQuotex, EmptyCredentialsAreRefused)
{
    expect_failed_login("Quotex", "", kPassword, "Please Input Password or Email");
    expect_failed_login("Quotex", kEmail, "", "Please Input Password or Email");
}

}  // namespace
