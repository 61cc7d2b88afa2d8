// The login dialog driving the real broker login thread (through the
// attempt that install_login_thread_attempts puts in place) against the
// scripted IQ Option broker: success closes the dialog with login_ok 1 and
// the client in the session record; a refusal shows its reason; closing the
// dialog during an attempt stops the login, which then leaves nothing behind.
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "diroderorir/vo_vavive.h"
#include "login_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace login_test;
using DuraZavuzovi::LoginAttempt;
using DuraZavuzovi::LoginDialogue;
using DuraZavuzovi::LoginThreadAttempt;
using DuraZavuzovi::MsgBoxDialog;

QLineEdit* field(QWidget* d, const char* name) { return dialog_test::child<QLineEdit>(d, name); }
QPushButton* login_button(QWidget* d) { return dialog_test::child<QPushButton>(d, "loginBtn"); }

void type_and_press(LoginDialogue* d, const QString& email, const QString& password)
{
    field(d, "lineEdit")->setText(email);
    field(d, "lineEdit_2")->setText(password);
    login_button(d)->click();
}

class LoginAttemptTest : public LoginFixture {
protected:
    void SetUp() override
    {
        LoginFixture::SetUp();
        auto& st = global_value::state();
        st.broker_icon.set("VO_VaviveIcon.png");
        st.testnet = false;
        st.global_email.set("previous@example.org");
        st.global_password.set("previous-secret");
        // The program's factory, with the attempts it makes kept for the test.
        DuraZavuzovi::install_login_thread_attempts();
        auto program = LoginDialogue::set_attempt_factory(nullptr);
        LoginDialogue::set_attempt_factory([this, program](QObject* parent) {
            LoginAttempt* attempt = program(parent);
            attempts.push_back(qobject_cast<LoginThreadAttempt*>(attempt));
            return attempt;
        });
    }
    void TearDown() override
    {
        LoginDialogue::set_attempt_factory(nullptr);
        LoginFixture::TearDown();
    }

    // Every login thread the attempts started has finished and gone.
    bool threads_gone()
    {
        return QTest::qWaitFor(
            [&] {
                for (const auto& t : threads)
                    if (t)
                        return false;
                return true;
            },
            60000);
    }
    void keep_thread(LoginThreadAttempt* attempt)
    {
        ASSERT_NE(attempt, nullptr);
        threads.emplace_back(attempt->thread());
    }

    std::vector<QPointer<LoginThreadAttempt>> attempts;
    std::vector<QPointer<DuraZavuzovi::Login_thread>> threads;
};

TEST_F(LoginAttemptTest, InstallReturnsTheFactoryItReplaces)
{
    LoginDialogue::set_attempt_factory(nullptr);
    EXPECT_FALSE(DuraZavuzovi::install_login_thread_attempts());
    const auto installed = LoginDialogue::set_attempt_factory(nullptr);
    ASSERT_TRUE(installed);
    QObject parent;
    EXPECT_NE(qobject_cast<LoginThreadAttempt*>(installed(&parent)), nullptr);
}

TEST_F(LoginAttemptTest, SuccessClosesTheDialogWithTheClientInPlace)
{
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        type_and_press(d, kEmail, kPassword);
        EXPECT_EQ(login_button(d)->text(), QStringLiteral("Logging in..."));
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_TRUE(dialog.succeeded());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(attempts.size(), 1u);
        keep_thread(attempts[0]);
    }
    auto& st = global_value::state();
    EXPECT_EQ(st.login_ok.load(), 1);
    EXPECT_EQ(st.global_email.get(), kEmail);
    EXPECT_EQ(st.global_password.get(), kPassword);
    EXPECT_EQ(session().Email.get(), std::optional<std::string>(kEmail));
    EXPECT_EQ(st.currency.get(), "USD");
    auto client = session().login_broker.get();
    ASSERT_NE(dynamic_cast<diroderorir::VO_Vavive*>(client.get()), nullptr);
    EXPECT_EQ(client->get_balance(), 10000.0);
    const auto saved = LoginDialogue::saved_login("IQ Option", false);
    EXPECT_EQ(saved.email, QString::fromLatin1(kEmail));
    EXPECT_TRUE(threads_gone());
    // Letting the attempt and its thread go did not undo the login.
    EXPECT_EQ(session().login_broker.get(), client);
}

TEST_F(LoginAttemptTest, RefusalShowsTheReasonAndKeepsNoClient)
{
    peer.login_refuse(401, Json{{"code", "invalid_credentials"}, {"message", "Invalid login or password"}});
    QString shown_title, shown_info;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
            shown_title = dialog_test::child<QLabel>(box, "titleText")->text();
            shown_info = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
            dialog_test::child<QPushButton>(box, "btnText")->click();
        });
        type_and_press(d, kEmail, "wrong-password");
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_FALSE(dialog.succeeded());
        ASSERT_EQ(attempts.size(), 1u);
        keep_thread(attempts[0]);
    }
    EXPECT_EQ(shown_title, QStringLiteral("Login Failed!!!"));
    EXPECT_EQ(shown_info, QStringLiteral("Login Error\nInvalid login or password"));
    auto& st = global_value::state();
    EXPECT_EQ(st.login_ok.load(), -1);
    EXPECT_EQ(session().login_broker.get(), nullptr);
    EXPECT_EQ(st.global_email.get(), "previous@example.org");
    EXPECT_TRUE(LoginDialogue::saved_login("IQ Option", false).email.isEmpty());
    EXPECT_TRUE(threads_gone());
}

// A broker no client of this build knows, so the case outlives every
// broker branch being built.
TEST_F(LoginAttemptTest, BrokerWithoutAClientShowsAClearFailure)
{
    reset_state("Some Broker");
    global_value::state().broker_icon.set("OlympTradeIcon.png");
    QString shown_info;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        dialog_test::on_next<MsgBoxDialog>([&](MsgBoxDialog* box) {
            shown_info = dialog_test::child<QPlainTextEdit>(box, "infoText")->toPlainText();
            dialog_test::child<QPushButton>(box, "btnText")->click();
        });
        type_and_press(d, kEmail, kPassword);
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_FALSE(dialog.succeeded());
        ASSERT_EQ(attempts.size(), 1u);
        keep_thread(attempts[0]);
    }
    EXPECT_EQ(shown_info, QStringLiteral("Login Error\nUnknown broker \"Some Broker\"."));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_TRUE(threads_gone());
}

TEST_F(LoginAttemptTest, ClosingTheDialogStopsTheLogin)
{
    peer.set_auth("silent");
    auto marker = std::make_shared<MarkerClient>();
    session().login_broker.set(marker);
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        type_and_press(d, kEmail, kPassword);
        // Close once the login waits for the broker's answer.
        ASSERT_TRUE(peer.wait_event("authenticate"));
        dialog_test::child<QToolButton>(d, "closeBtn")->click();
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_FALSE(dialog.succeeded());
        ASSERT_EQ(attempts.size(), 1u);
        keep_thread(attempts[0]);
    }  // the attempt goes with the dialog; its thread may still run
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_TRUE(threads_gone());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_EQ(session().login_broker.get(), marker);
}

TEST_F(LoginAttemptTest, AStoppedAttemptStillFinishesOnce)
{
    peer.set_auth("silent");
    LoginThreadAttempt attempt;
    std::vector<std::pair<bool, QString>> outcomes;
    QObject::connect(&attempt, &LoginAttempt::finished,
                     [&](bool ok, const QString& reason) { outcomes.emplace_back(ok, reason); });
    attempt.start(kEmail, kPassword);
    keep_thread(&attempt);
    ASSERT_TRUE(peer.wait_event("authenticate"));
    attempt.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 60000));
    ASSERT_TRUE(threads[0]->wait(60000));
    QCoreApplication::processEvents();  // anything else the thread sent
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].first);
    EXPECT_EQ(outcomes[0].second, QStringLiteral("Login Error\nThe login was stopped."));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

TEST_F(LoginAttemptTest, AFinishedAttemptReportsOnceFromItsOutcome)
{
    LoginThreadAttempt attempt;
    std::vector<std::pair<bool, QString>> outcomes;
    QObject::connect(&attempt, &LoginAttempt::finished,
                     [&](bool ok, const QString& reason) { outcomes.emplace_back(ok, reason); });
    attempt.start(kEmail, kPassword);
    keep_thread(&attempt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 60000));
    ASSERT_TRUE(attempts.empty());  // made directly, not by the dialog
    ASSERT_TRUE(threads[0]->wait(60000));
    QCoreApplication::processEvents();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].first);
    EXPECT_EQ(outcomes[0].second, QStringLiteral("Login OK"));
}

}  // namespace
