// The login dialog driving the real broker login thread (through the
// attempt that install_login_thread_attempts puts in place) against the
// scripted IQ Option broker: success closes the dialog with login_ok 1 and
// the client in the session record; a refusal shows its reason; closing the
// dialog during an attempt stops the login, which then leaves nothing behind.
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "diroderorir/vo_vavive.h"
#include "dialog_login_fixture.h"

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

class LoginAttemptTest : public DialogLoginFixture {};

TEST_F(LoginAttemptTest, InstallReturnsTheFactoryItReplaces)
{
    // SetUp has already put a recording factory in place. It is cleared first so that the install
    // has nothing to replace and returns an empty factory.
    LoginDialogue::set_attempt_factory(nullptr);
    EXPECT_FALSE(DuraZavuzovi::install_login_thread_attempts());
    // set_attempt_factory hands back the factory it replaces, so swapping in nullptr is how the
    // installed one is read.
    const auto installed = LoginDialogue::set_attempt_factory(nullptr);
    ASSERT_TRUE(installed);
    QObject parent;
    EXPECT_NE(qobject_cast<LoginThreadAttempt*>(installed(&parent)), nullptr);
}

TEST_F(LoginAttemptTest, SuccessClosesTheDialogWithTheClientInPlace)
{
    // The callback is registered before the dialog is built because the constructor runs the
    // dialog to its end: the result is read straight after it, with no separate call to open it.
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        type_and_press(d, kEmail, kPassword);
        // Read directly after the click, so this is the text shown while the login is still under
        // way.
        EXPECT_EQ(login_button(d)->text(), QStringLiteral("Logging in..."));
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_TRUE(dialog.succeeded());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(attempts.size(), 1u);
        // This has to happen inside the block. The attempt goes with the dialog, which turns the
        // QPointer in attempts null, and keep_thread fails on a null attempt.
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
    // get_balance returns an optional, so a missing balance fails this comparison just as a wrong
    // amount does.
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
        // The message box callback is set before the button is pressed, since the box appears in
        // response to that login. Its texts are copied out because the box is gone by the time
        // they are compared.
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
    // A failed login thread run on its own leaves 0 here, as expect_failed_login checks. Through
    // the dialog the value ends at -1, the same as before the login.
    EXPECT_EQ(st.login_ok.load(), -1);
    EXPECT_EQ(session().login_broker.get(), nullptr);
    // Still the value from SetUp: the email typed for a refused login does not replace the one in
    // the global state.
    EXPECT_EQ(st.global_email.get(), "previous@example.org");
    EXPECT_TRUE(LoginDialogue::saved_login("IQ Option", false).email.isEmpty());
    EXPECT_TRUE(threads_gone());
}

// A broker no client of this build knows, so the case outlives every
// broker branch being built.
TEST_F(LoginAttemptTest, BrokerWithoutAClientShowsAClearFailure)
{
    // Replaces the "IQ Option" that SetUp chose. reset_state does not touch the icon, so that is
    // set separately.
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
    // The quoted name is the one given to reset_state above, so the message shows that the thread
    // read the broker from the session record.
    EXPECT_EQ(shown_info, QStringLiteral("Login Error\nUnknown broker \"Some Broker\"."));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_TRUE(threads_gone());
}

TEST_F(LoginAttemptTest, ClosingTheDialogStopsTheLogin)
{
    peer.set_auth("silent");
    // Stands for an earlier session. Its pointer is compared at the end, which shows that a
    // stopped login neither clears nor replaces the client, whereas a failed one leaves nullptr.
    auto marker = std::make_shared<MarkerClient>();
    session().login_broker.set(marker);
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        type_and_press(d, kEmail, kPassword);
        // Close once the login waits for the broker's answer.
        ASSERT_TRUE(peer.wait_event("authenticate"));
        // The ASSERT before this returns only from the lambda, so if the event never arrives the
        // close button is not pressed and the test body still carries on.
        dialog_test::child<QToolButton>(d, "closeBtn")->click();
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_FALSE(dialog.succeeded());
        ASSERT_EQ(attempts.size(), 1u);
        keep_thread(attempts[0]);
    }  // the attempt goes with the dialog; its thread may still run
    // The broker seeing its connection close shows that the login itself was ended, not merely
    // that its result was ignored.
    EXPECT_TRUE(peer.wait_event("ws_close"));
    EXPECT_TRUE(threads_gone());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_EQ(session().login_broker.get(), marker);
}

TEST_F(LoginAttemptTest, AStoppedAttemptStillFinishesOnce)
{
    peer.set_auth("silent");
    // Made without a dialog, so the attempt outlives close() and whatever it emits afterwards can
    // be counted.
    LoginThreadAttempt attempt;
    std::vector<std::pair<bool, QString>> outcomes;
    QObject::connect(&attempt, &LoginAttempt::finished,
                     [&](bool ok, const QString& reason) { outcomes.emplace_back(ok, reason); });
    attempt.start(kEmail, kPassword);
    keep_thread(&attempt);
    ASSERT_TRUE(peer.wait_event("authenticate"));
    attempt.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.empty(); }, 60000));
    // The order matters for the count below: once the thread has ended it can send nothing more,
    // so handling the pending events then brings in any second outcome before the size is checked.
    ASSERT_TRUE(threads[0]->wait(60000));
    QCoreApplication::processEvents();  // anything else the thread sent
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].first);
    EXPECT_EQ(outcomes[0].second, QStringLiteral("Login Error\nThe login was stopped."));
    // A stopped login leaves the starting value, not the 0 of a failed one.
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

// The counterpart of the stopped attempt: close() is never called, and the thread running to its
// natural end must not add a second report to the one made from its outcome.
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
    // The reason is filled on success too, without the "Login Error" line that starts the failure
    // texts.
    EXPECT_EQ(outcomes[0].second, QStringLiteral("Login OK"));
}

}  // namespace
