// The login flow of the main window against the scripted IQ Option broker:
// from the start page through the login dialog and the real broker login
// thread to the dashboard, and the re-login the window runs when the
// connection watch reports the broker link down (one attempt at a time, one
// error dialog at a time, a pause between failed attempts, signals held back
// until a client is logged in again).
#include "setup_fixture.h"

#include "DuraZavuzovi/login_thread.h"
#include "diroderorir/vo_vavive.h"
#include "platform/json.h"
#include "support/iqoption_peer.h"

#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace setup_test;
using platform::Json;

constexpr const char* kEmail = "trader@example.test";
constexpr const char* kPassword = "S3cret-pw";

class WindowLoginFlow : public SetupTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(denv.env);
        denv.env.set("iqoption/connect_timeout_seconds", "10");
        denv.env.set("iqoption/reply_timeout_seconds", "2");
        denv.env.set("login/timeout_seconds", "60");
        denv.env.set("login/relogin_pause_seconds", "10");
        // The payout refresh of the session.
        const Json actives = {{"1", {{"name", "front.EURUSD"}, {"enabled", true}, {"is_suspended", false},
                                     {"option", {{"profit", {{"commission", 18}}}}}}}};
        peer.add_rule("get-initialization-data",
                      Json::array({Json{{"name", "initialization-data"},
                                        {"msg", {{"turbo", {{"actives", actives}}}, {"binary", {{"actives", actives}}}}}}}));
        SetupTest::SetUp();
        // The program's own login attempts: the broker login thread.
        DuraZavuzovi::install_login_thread_attempts();
    }
    void TearDown() override
    {
        // Closing the link first ends the workers' waits for the broker.
        if (auto c = session().login_broker.get())
            c->close();
        if (window)
            stop_window_threads(*window);
        SetupTest::TearDown();
    }

    void log_in()
    {
        log_in_through("IQConnectBtn", kEmail, kPassword);
        ASSERT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 1);
        ASSERT_TRUE(peer.wait_http("/api/v2/login"));
    }

    // Waits until the re-login that runs has reported.
    bool relogin_done() { return QTest::qWaitFor([&] { return !window->relogin_running; }, 60000); }

    test_support::IqOptionPeer peer;
};

TEST_F(WindowLoginFlow, FromTheStartPageToTheDashboard)
{
    log_in();
    auto client = session().login_broker.get();
    ASSERT_NE(dynamic_cast<diroderorir::VO_Vavive*>(client.get()), nullptr);
    EXPECT_EQ(gv().login_ok.load(), 1);
    EXPECT_EQ(gv().global_email.get(), kEmail);
    EXPECT_EQ(session().Email.get(), std::optional<std::string>(kEmail));
    EXPECT_EQ(gv().currency.get(), "USD");
    EXPECT_EQ(gv().Account_Mode.get(), "PRACTICE");
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), QStringLiteral("10000.0USD"));
    EXPECT_EQ(gv().Balance.get(), std::optional<double>(10000.0));
    EXPECT_EQ(form<QLabel>("label_37")->text(), QStringLiteral("USD"));
    EXPECT_TRUE(QFile::exists(global_value::get_db()));
    EXPECT_TRUE(window->_thread_Period_update_balance && window->_thread_Period_update_balance->isRunning());
    EXPECT_TRUE(window->_thread_check_connect_gg && window->_thread_check_connect_gg->isRunning());
    EXPECT_EQ(source_dialogs, 1);
    // The payout thread filled the payout table from the broker.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return global_value::winrate_find(*gv().winrate.get(), {"EURUSD", "turbo"}) != nullptr; }, 30000));
}

TEST_F(WindowLoginFlow, ALinkReportedDownLogsInAgainOnce)
{
    log_in();
    const auto first = session().login_broker.get();
    QPointer<DuraZavuzovi::Period_update_balance> balance_before(window->_thread_Period_update_balance.get());
    gv().martingale_lock = true;

    // Only the MQTT link down changes nothing.
    window->update_check_connect(true, false);
    EXPECT_FALSE(gv().is_doing_reconnect.load());
    EXPECT_FALSE(window->relogin_running);

    window->update_check_connect(false, true);
    EXPECT_TRUE(gv().is_doing_reconnect.load());
    EXPECT_FALSE(gv().martingale_lock.load());
    auto* login_thread = window->_Login_thread.get();
    ASSERT_NE(login_thread, nullptr);
    // Further reports during the re-login start nothing.
    for (int i = 0; i < 10; ++i)
        window->update_check_connect(false, false);
    EXPECT_EQ(window->_Login_thread.get(), login_thread);

    // Signals are held back meanwhile.
    gv().Start = true;
    window->get_signal(QStringLiteral(R"({"symbol": "EURUSD", "side": "buy"})"));
    EXPECT_TRUE(window->_thread_trade_buy.empty());
    gv().Start = false;

    ASSERT_TRUE(relogin_done());
    EXPECT_FALSE(gv().is_doing_reconnect.load());
    EXPECT_EQ(gv().login_ok.load(), 1);
    const auto second = session().login_broker.get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The session restarted with new workers (once the new client's balance
    // was read).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* now = window->_thread_Period_update_balance.get();
            return now && (balance_before.isNull() || now != balance_before.data());
        },
        30000));
    EXPECT_TRUE(peer.wait_http("/api/v2/login"));
    EXPECT_FALSE(peer.wait_http("/api/v2/login", {}, std::chrono::seconds(2))) << "a second login was started";
}

TEST_F(WindowLoginFlow, AFailedReloginShowsOneDialogAndWaitsBeforeTheNext)
{
    log_in();
    peer.login_refuse(401, Json{{"code", "invalid_credentials"}, {"message", "<b>Invalid</b> login or password"}});
    dialog_test::ShownDialogs<DuraZavuzovi::MsgBoxDialog> shown;
    QString title, info;
    bool second_attempt_done = false;
    int dialogs_while_open = 0;

    dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* d) {
        title = dialog_test::child<QLabel>(d, "titleText")->text();
        info = dialog_test::child<QPlainTextEdit>(d, "infoText")->toPlainText();
        EXPECT_EQ(dialog_test::child<QLabel>(d, "titleText")->textFormat(), Qt::PlainText);
        EXPECT_TRUE(gv().is_doing_reconnect.load());
        EXPECT_EQ(gv().login_ok.load(), 0);

        // Within the pause a report starts nothing.
        auto* thread = window->_Login_thread.get();
        window->update_check_connect(false, true);
        EXPECT_FALSE(window->relogin_running);
        EXPECT_EQ(window->_Login_thread.get(), thread);

        // After it, the next attempt runs; its failure shows no second dialog.
        clock->advance(11s);
        window->update_check_connect(false, true);
        EXPECT_TRUE(window->relogin_running);
        second_attempt_done = relogin_done();
        dialogs_while_open = shown.count;
        dialog_test::child<QPushButton>(d, "btnText")->click();
    });
    window->update_check_connect(false, true);
    ASSERT_TRUE(relogin_done());

    EXPECT_EQ(title, QStringLiteral("Login Error"));
    EXPECT_EQ(info, QStringLiteral("Login Error\n<b>Invalid</b> login or password"));
    EXPECT_TRUE(second_attempt_done);
    EXPECT_EQ(dialogs_while_open, 1);
    EXPECT_EQ(shown.count, 1);

    // Signals stay held back: no client is logged in.
    EXPECT_TRUE(gv().is_doing_reconnect.load());
    EXPECT_EQ(session().login_broker.get(), nullptr);
    gv().Start = true;
    window->get_signal(QStringLiteral(R"({"symbol": "EURUSD", "side": "buy"})"));
    EXPECT_TRUE(window->_thread_trade_buy.empty());
    gv().Start = false;

    // Once the broker takes the login again, the next attempt logs in.
    peer.login_accept();
    window->update_check_connect(false, true);
    EXPECT_FALSE(window->relogin_running) << "started before the pause was over";
    clock->advance(11s);
    window->update_check_connect(false, true);
    ASSERT_TRUE(relogin_done());
    EXPECT_FALSE(gv().is_doing_reconnect.load());
    EXPECT_EQ(gv().login_ok.load(), 1);
    EXPECT_NE(session().login_broker.get(), nullptr);
    EXPECT_EQ(shown.count, 1);
}

}  // namespace
