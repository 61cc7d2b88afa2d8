// The login dialog with a fake login worker: captions and icons per broker,
// saved logins, and the state machine of one attempt (success, failure,
// outcomes that are not its own, the deadline, closing).
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "dialog_test_support.h"

#include "platform/user_protect.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using DuraZavuzovi::LoginAttempt;
using DuraZavuzovi::LoginDialogue;
using DuraZavuzovi::MsgBoxDialog;

// Drives the login dialog without a network: the dialog asks FakeWorker's factory for an attempt,
// and the test plays the worker by calling finish() on it. Constructing a LoginDialogue shows it
// and returns only when it has closed, so each test registers its steps with on_next first,
// constructs the dialog, and then checks the result and the shared state. A failure box opens
// inside those steps and needs a hook of its own. FakeAttempt only records start() and close(), so
// it can still report after the dialog has given it up.
class FakeAttempt : public LoginAttempt {
public:
    using LoginAttempt::LoginAttempt;
    void start(const QString& e, const QString& p) override
    {
        email = e;
        password = p;
        started = true;
    }
    void close() override { closed = true; }
    void finish(bool ok, const QString& reason) { Q_EMIT finished(ok, reason); }

    QString email, password;
    bool started = false;
    bool closed = false;
};

// Remembers the attempts it hands out, in order, so a test can count the accepted presses and
// answer for each. The factory captures `this`, so the worker must outlive its use. The QPointers
// do not own the attempts and turn null once these are deleted.
struct FakeWorker {
    std::vector<QPointer<FakeAttempt>> attempts;
    DuraZavuzovi::LoginAttemptFactory factory()
    {
        return [this](QObject* parent) {
            auto* attempt = new FakeAttempt(parent);
            attempts.push_back(attempt);
            return attempt;
        };
    }
};

// What the failure box showed.
struct FailureBox {
    // Set by the hook, so it tells whether a box appeared at all; the texts mean something only
    // then.
    bool shown = false;
    QString title, info, button;
};

// Closes the next MsgBoxDialog with its main button, recording it.
void expect_failure_box(FailureBox& box)
{
    // Holds a reference to `box`, which must live until the hook has run or disarm() has used it
    // up. Register it before the step that opens the box, since the hook reacts to the box being
    // shown.
    dialog_test::on_next<MsgBoxDialog>([&box](MsgBoxDialog* d) {
        box.shown = true;
        box.title = dialog_test::child<QLabel>(d, "titleText")->text();
        box.info = dialog_test::child<QPlainTextEdit>(d, "infoText")->toPlainText();
        box.button = dialog_test::child<QPushButton>(d, "btnText")->text();
        dialog_test::child<QPushButton>(d, "btnText")->click();
    });
}

// Takes the hook of expect_failure_box away again when no box appeared, by
// showing one of our own, so that it cannot reach a later test.
void disarm(FailureBox& box)
{
    // The box shown here sets off the waiting hook, which fills `box` and makes `shown` true.
    // Check `shown` before calling this, never after. When a real box has already used up the
    // hook, nothing is done.
    if (!box.shown) {
        QWidget parent;
        MsgBoxDialog(&parent, "disarm", "", "", "");
    }
}

QLineEdit* field(QWidget* d, const char* name) { return dialog_test::child<QLineEdit>(d, name); }
QPushButton* login_button(QWidget* d) { return dialog_test::child<QPushButton>(d, "loginBtn"); }

// Gives each test its own settings store, recorder and worker. env is declared first, so the store
// is redirected before the other members exist and stays so until they are gone.
class LoginDialogTest : public testing::Test {
protected:
    void SetUp() override { choose("IQ Option", "VO_VaviveIcon.png", false); }
    // The factory is installed for the whole class and may capture this fixture's worker, so it
    // must be dropped before that worker is destroyed.
    void TearDown() override { LoginDialogue::set_attempt_factory(nullptr); }

    // Puts the shared state where a dialog starts from: -1 for the login result, and known
    // "previous" credentials, so a test can see whether they were replaced. The driver path is
    // filled in so that Quotex is not held up by it.
    void choose(const std::string& broker, const std::string& icon, bool testnet)
    {
        auto& state = global_value::state();
        dialog_test::set_broker(broker);
        state.broker_icon.set(icon);
        state.testnet = testnet;
        state.login_ok = -1;
        state.chrome_path.set(std::string("/usr/bin/chromedriver"));
        state.global_email.set("previous@example.org");
        state.global_password.set("previous-secret");
    }

    dialog_test::DialogEnv env;
    dialog_test::BoxRecorder boxes;
    FakeWorker worker;
};

TEST_F(LoginDialogTest, CaptionsAndIconByBroker)
{
    // Deriv's icon is given as a file path while the others are names under :/Icons/, so a real
    // file is laid out in the test folder.
    QFile::copy(QStringLiteral(":/Icons/deriv.png"), env.env.path("deriv.png"));
    struct Case {
        std::string broker, icon;
        bool testnet;
        const char *first, *second, *heading;
        QSize icon_min;
    };
    // Binance appears twice to show that the testnet flag leaves captions and icon as they are.
    const Case cases[] = {
        {"IQ Option", "VO_VaviveIcon.png", false, "Email", "Password", "IQ Option Login", {42, 42}},
        {"Olymp Trade", "OlympTradeIcon.png", false, "Email", "Password", "Olymp Trade Login", {42, 42}},
        {"Quotex", "QuotexIcon.png", false, "Email", "Password", "Quotex Login", {42, 42}},
        {"Pocket Option", "PocketOptionIcon.png", false, "Email", "Password", "Pocket Option Login", {50, 42}},
        {"Binance", "BinanceIcon.png", false, "API KEY", "API SECRET", "Binance Login", {42, 42}},
        {"Binance", "BinanceIcon.png", true, "API KEY", "API SECRET", "Binance Login", {42, 42}},
        {"Deriv", env.env.path("deriv.png").toStdString(), false, "Application ID", "Token", "Deriv Login", {50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.broker);
        choose(c.broker, c.icon, c.testnet);
        bool inspected = false;
        dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
            inspected = true;
            EXPECT_EQ(dialog_test::child<QLabel>(d, "label")->text(), QString::fromLatin1(c.first));
            EXPECT_EQ(dialog_test::child<QLabel>(d, "label_2")->text(), QString::fromLatin1(c.second));
            EXPECT_EQ(dialog_test::child<QLabel>(d, "loginBrokerText")->text(), QString::fromLatin1(c.heading));
            auto* icon = dialog_test::child<QLabel>(d, "LoginBrokerIcon");
            EXPECT_EQ(icon->minimumSize(), c.icon_min);
            EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
            // Deriv's icon is checked for its maximum size only; the others must match their
            // resource pixel for pixel.
            if (c.broker == "Deriv") {
                EXPECT_EQ(icon->maximumSize(), QSize(50, 50));
            } else {
                EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).toImage(),
                          QPixmap(QStringLiteral(":/Icons/") + QString::fromStdString(c.icon)).toImage());
            }
            EXPECT_EQ(login_button(d)->text(), QStringLiteral("Login"));
            EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
            dialog_test::child<QToolButton>(d, "closeBtn")->click();
        });
        LoginDialogue dialog(nullptr, worker.factory());
        // The expectations above sit in a hook; without this flag, a dialog that never showed
        // would pass without one check.
        EXPECT_TRUE(inspected);
    }
    // Opening and closing the dialog starts no attempt; that takes a press of the login button.
    EXPECT_TRUE(worker.attempts.empty());
}

TEST_F(LoginDialogTest, FormLayout)
{
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        EXPECT_EQ(d->objectName(), QStringLiteral("LoginDialog"));
        EXPECT_EQ(d->size(), QSize(581, 526));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Dialog"));
        // Positions are relative to each widget's own parent, sizes in pixels.
        EXPECT_EQ(login_button(d)->geometry(), QRect(94, 440, 391, 46));
        // As the default button it is also pressed by Enter.
        EXPECT_TRUE(login_button(d)->isDefault());
        EXPECT_EQ(field(d, "lineEdit_2")->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(field(d, "lineEdit")->hasFrame());
        EXPECT_EQ(dialog_test::child<QToolButton>(d, "closeBtn")->geometry(), QRect(540, 12, 21, 23));
        EXPECT_EQ(dialog_test::child<QWidget>(d, "groupBox")->geometry(), QRect(94, 240, 391, 50));
        EXPECT_EQ(dialog_test::child<QWidget>(d, "groupBox_2")->geometry(), QRect(94, 309, 391, 50));
        EXPECT_EQ(dialog_test::child<QWidget>(d, "groupBox_3")->geometry(), QRect(60, 40, 460, 141));
        EXPECT_EQ(dialog_test::child<QLabel>(d, "loginBrokerText")->geometry(), QRect(96, 200, 381, 20));
        // Ends the dialog's event loop; without it the constructor below would not return.
        d->reject();
    });
    LoginDialogue dialog(nullptr, worker.factory());
}

TEST_F(LoginDialogTest, SuccessSavesTheVerifiedCredentials)
{
    // Saved beforehand so that the dialog opens with these values filled in; the test then types
    // over them.
    LoginDialogue::save_login("IQ Option", false, "saved@example.org", "saved-secret");
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        EXPECT_EQ(field(d, "lineEdit")->text(), QStringLiteral("saved@example.org"));
        EXPECT_EQ(field(d, "lineEdit_2")->text(), QStringLiteral("saved-secret"));
        field(d, "lineEdit")->setText("trader@example.org");
        field(d, "lineEdit_2")->setText("right-secret");
        login_button(d)->click();
        EXPECT_EQ(login_button(d)->text(), QStringLiteral("Logging in..."));
        ASSERT_EQ(worker.attempts.size(), 1u);
        EXPECT_TRUE(worker.attempts[0]->started);
        EXPECT_EQ(worker.attempts[0]->email, QStringLiteral("trader@example.org"));
        EXPECT_EQ(worker.attempts[0]->password, QStringLiteral("right-secret"));
        // The trader edits the fields while the attempt runs.
        field(d, "lineEdit")->setText("typo@example.org");
        field(d, "lineEdit_2")->setText("other");
        // Succeeds for the values handed to start(). The fields hold something else by now, so the
        // checks below tell which pair was kept.
        worker.attempts[0]->finish(true, "Login OK");
    });
    LoginDialogue dialog(nullptr, worker.factory());
    auto& state = global_value::state();
    EXPECT_TRUE(dialog.succeeded());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(state.login_ok.load(), 1);
    // Success reaches three places: the result flag, the shared credentials and the saved login.
    EXPECT_EQ(state.global_email.get(), "trader@example.org");
    EXPECT_EQ(state.global_password.get(), "right-secret");
    const auto saved = LoginDialogue::saved_login("IQ Option", false);
    EXPECT_EQ(saved.email, QStringLiteral("trader@example.org"));
    EXPECT_EQ(saved.password, QStringLiteral("right-secret"));
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LoginDialogTest, PasswordIsNeverStoredInClear)
{
    LoginDialogue::save_login("Quotex", false, "trader@example.org", "very-secret-password");
    // Opens the store directly under the names the dialog uses, with the broker as application
    // name, to see the raw value and not what saved_login() makes of it.
    QSettings settings(QStringLiteral("Pexaron"), QStringLiteral("Quotex"));
    const QString stored = settings.value(QStringLiteral("Login/Password")).toString();
    // Needed because an empty value would also pass the next check.
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QLatin1String("very-secret")));
    // The stored form can be turned back into the password, which a later start needs to fill the
    // field.
    EXPECT_EQ(platform::user_protect::unprotect(stored.toLatin1()), QByteArray("very-secret-password"));
    // Writes out what Qt may still hold in memory, so that the file read next is complete.
    settings.sync();
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("very-secret"));
    EXPECT_EQ(settings.value(QStringLiteral("Login/Email")).toString(), QStringLiteral("trader@example.org"));
}

TEST_F(LoginDialogTest, SavedLoginKeysPerBroker)
{
    // Only Binance has a separate pair for live and testnet, told apart by "False" or "True" at
    // the end of the key. For the other brokers checked here the flag changes nothing, so "IQ
    // Option" with true still gives the plain key.
    EXPECT_EQ(LoginDialogue::email_key("IQ Option", true), QStringLiteral("Login/Email"));
    EXPECT_EQ(LoginDialogue::password_key("Deriv", false), QStringLiteral("Login/Password"));
    EXPECT_EQ(LoginDialogue::email_key("Binance", false), QStringLiteral("Login/EmailFalse"));
    EXPECT_EQ(LoginDialogue::password_key("Binance", true), QStringLiteral("Login/PasswordTrue"));
    LoginDialogue::save_login("Binance", false, "live-key", "live-secret");
    LoginDialogue::save_login("Binance", true, "test-key", "test-secret");
    // Saving the testnet pair second must not overwrite the live one.
    EXPECT_EQ(LoginDialogue::saved_login("Binance", false).email, QStringLiteral("live-key"));
    EXPECT_EQ(LoginDialogue::saved_login("Binance", true).password, QStringLiteral("test-secret"));

    // With testnet set in the shared state, the dialog has to fill in the testnet pair.
    choose("Binance", "BinanceIcon.png", true);
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        EXPECT_EQ(field(d, "lineEdit")->text(), QStringLiteral("test-key"));
        EXPECT_EQ(field(d, "lineEdit_2")->text(), QStringLiteral("test-secret"));
        d->reject();
    });
    LoginDialogue dialog(nullptr, worker.factory());
}

TEST_F(LoginDialogTest, LegacyClearTextPasswordIsUsedAsIs)
{
    {
        // In a block of its own so that the settings object is destroyed, and its values written,
        // before the login is read.
        QSettings settings(QStringLiteral("Pexaron"), QStringLiteral("IQ Option"));
        settings.setValue(QStringLiteral("Login/Email"), QStringLiteral("old@example.org"));
        settings.setValue(QStringLiteral("Login/Password"), QStringLiteral("plain-old"));
    }
    // The stored text was never protected, so it must come back unchanged, neither lost nor
    // garbled.
    EXPECT_EQ(LoginDialogue::saved_login("IQ Option", false).password, QStringLiteral("plain-old"));
}

TEST_F(LoginDialogTest, FailureShowsItsOwnReasonThenCloses)
{
    FailureBox box;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        field(d, "lineEdit")->setText("trader@example.org");
        field(d, "lineEdit_2")->setText("wrong");
        login_button(d)->click();
        // Another login's result left in the shared state is not this attempt's.
        global_value::state().return_message.set("Login OK from somewhere else");
        // Must be in place before the failure is reported, as the box waits for someone to close
        // it.
        expect_failure_box(box);
        worker.attempts.at(0)->finish(false, "Login Error\ninvalid credentials");
    });
    LoginDialogue dialog(nullptr, worker.factory());
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.title, QStringLiteral("Login Failed!!!"));
    // The reason passed to finish(), not the message left in the shared state above.
    EXPECT_EQ(box.info, QStringLiteral("Login Error\ninvalid credentials"));
    EXPECT_EQ(box.button, QStringLiteral("  OK  "));
    EXPECT_FALSE(dialog.succeeded());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    // The dialog object outlives its event loop, so its widgets can still be read here.
    EXPECT_EQ(login_button(&dialog)->text(), QStringLiteral("Login"));
    EXPECT_TRUE(worker.attempts.at(0)->closed);
    // A failed attempt replaces neither the shared credentials nor the saved login; the test's
    // store was empty, so the email stays empty.
    EXPECT_EQ(global_value::state().global_email.get(), "previous@example.org");
    EXPECT_EQ(LoginDialogue::saved_login("IQ Option", false).email, QString());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LoginDialogTest, WrongBinanceKeyGetsItsOwnBox)
{
    choose("Binance", "BinanceIcon.png", false);
    FailureBox box;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        expect_failure_box(box);  // closes one should it appear
        // The key message stands between other text, so the dialog has to find it within the
        // reason and not compare the whole.
        worker.attempts.at(0)->finish(
            false, QStringLiteral("Login Error\n") + LoginDialogue::kBinanceKeyError + QStringLiteral(" (more)"));
        // Checked before disarm(), which shows a box itself and sets the flag.
        EXPECT_FALSE(box.shown);
        disarm(box);
    });
    LoginDialogue dialog(nullptr, worker.factory());
    // This failure goes through ui_function::message_box, where the recorder catches it.
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].WindowTitle, QStringLiteral("Login Failed!!!"));
    EXPECT_EQ(boxes.requests[0].title, QStringLiteral("Please enter the correct API key for Binance."));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

TEST_F(LoginDialogTest, OutcomesThatAreNotItsOwnAreIgnored)
{
    bool still_open = false;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        // A second press while the attempt runs starts nothing.
        login_button(d)->click();
        EXPECT_EQ(worker.attempts.size(), 1u);
        // The shared login state written by some other login (the re-login
        // worker, an older attempt) does not move this dialog.
        global_value::state().login_ok = 1;
        // Handles pending events after each write, so a dialog that watched the shared value would
        // have its chance to react while it is still open.
        QCoreApplication::processEvents();
        global_value::state().login_ok = 0;
        QCoreApplication::processEvents();
        still_open = d->isVisible();
        dialog_test::child<QToolButton>(d, "closeBtn")->click();
    });
    LoginDialogue dialog(nullptr, worker.factory());
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(worker.attempts.at(0)->closed);
    // The last foreign write left 0, so -1 shows that the dialog set its own result on closing.
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    // The abandoned attempt reports late: nothing is saved, no box appears.
    FailureBox unexpected;
    expect_failure_box(unexpected);
    // The dialog object is still alive here and only its event loop has ended, so these reports
    // could reach it. Both outcomes are tried: success must save nothing and failure must show no
    // box.
    worker.attempts.at(0)->finish(true, "Login OK");
    worker.attempts.at(0)->finish(false, "Login Error\nlate");
    EXPECT_FALSE(unexpected.shown);
    disarm(unexpected);
    EXPECT_FALSE(dialog.succeeded());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    EXPECT_EQ(global_value::state().global_email.get(), "previous@example.org");
    EXPECT_EQ(LoginDialogue::saved_login("IQ Option", false).email, QString());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LoginDialogTest, ASecondReportOfTheSameAttemptIsIgnored)
{
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        field(d, "lineEdit")->setText("a@example.org");
        login_button(d)->click();
        worker.attempts.at(0)->finish(true, "Login OK");
        // Local to this step, so the hook that refers to it has to be used up by disarm() before
        // the step ends.
        FailureBox unexpected;
        expect_failure_box(unexpected);
        worker.attempts.at(0)->finish(false, "Login Error\nsecond report");
        EXPECT_FALSE(unexpected.shown);
        disarm(unexpected);
    });
    LoginDialogue dialog(nullptr, worker.factory());
    // The first report decides; the failure that came second changes neither the result nor the
    // saved login.
    EXPECT_TRUE(dialog.succeeded());
    EXPECT_EQ(global_value::state().login_ok.load(), 1);
    EXPECT_EQ(LoginDialogue::saved_login("IQ Option", false).email, QStringLiteral("a@example.org"));
}

TEST_F(LoginDialogTest, QuotexWaitsForTheBrowserDriver)
{
    choose("Quotex", "QuotexIcon.png", false);
    // No driver path yet, the state in which a Quotex login cannot begin.
    global_value::state().chrome_path.set(std::nullopt);
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        // The caption stays, as the press was refused before an attempt was made.
        EXPECT_EQ(login_button(d)->text(), QStringLiteral("Login"));
        EXPECT_TRUE(worker.attempts.empty());
        // Once the driver is there, a press starts the attempt.
        global_value::state().chrome_path.set(std::string("/usr/bin/chromedriver"));
        login_button(d)->click();
        EXPECT_EQ(worker.attempts.size(), 1u);
        d->reject();
    });
    LoginDialogue dialog(nullptr, worker.factory());
    // One box for two presses: the second, with the driver present, went straight to the attempt.
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].WindowTitle, QStringLiteral("Install"));
    EXPECT_EQ(boxes.requests[0].title, QStringLiteral("Wait Install Chrome Drive"));
    EXPECT_EQ(boxes.requests[0].info, QString());
}

TEST_F(LoginDialogTest, OtherBrokersDoNotNeedTheDriver)
{
    // The fixture chose IQ Option, which must start without the path that Quotex waits for.
    global_value::state().chrome_path.set(std::nullopt);
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        EXPECT_EQ(worker.attempts.size(), 1u);
        d->reject();
    });
    LoginDialogue dialog(nullptr, worker.factory());
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(LoginDialogTest, AnAttemptWithoutAnswerFailsAtTheDeadline)
{
    // Set before the dialog is made, and short because the test really waits this long.
    env.env.set("login/timeout_seconds", "1");
    FailureBox box;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        // The hook may follow the click here, since the fake attempt never answers by itself and
        // the box comes only when the time is up.
        expect_failure_box(box);
    });
    LoginDialogue dialog(nullptr, worker.factory());
    EXPECT_TRUE(box.shown);
    // Names the broker and the limit from the settings, which shows that the value of 1 was taken
    // up.
    EXPECT_TRUE(box.info.contains(QLatin1String("No answer from IQ Option within 1 seconds")));
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
    // The attempt is closed at the deadline, but as a fake it can still report, which the lines
    // below use.
    EXPECT_TRUE(worker.attempts.at(0)->closed);
    FailureBox unexpected;
    expect_failure_box(unexpected);
    worker.attempts.at(0)->finish(true, "Login OK");  // too late
    worker.attempts.at(0)->finish(false, "Login Error\ntoo late");
    EXPECT_FALSE(unexpected.shown);
    disarm(unexpected);
    EXPECT_FALSE(dialog.succeeded());
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

TEST_F(LoginDialogTest, EscapeEndsTheDialogLikeTheCloseButton)
{
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the dialog, so the test does not depend on keyboard focus.
        QCoreApplication::sendEvent(d, &escape);
    });
    LoginDialogue dialog(nullptr, worker.factory());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Leaving by the keyboard must also close the attempt that was still running.
    EXPECT_TRUE(worker.attempts.at(0)->closed);
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

TEST_F(LoginDialogTest, InstalledFactoryIsUsedAndItsAbsenceFailsClearly)
{
    LoginDialogue::set_attempt_factory(worker.factory());
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        login_button(d)->click();
        worker.attempts.at(0)->finish(true, "Login OK");
    });
    {
        // Made without a factory argument, so it can only use the one installed above.
        LoginDialogue dialog;
        EXPECT_TRUE(dialog.succeeded());
    }
    LoginDialogue::set_attempt_factory(nullptr);
    FailureBox box;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        // Registered before the press, because without a factory the press itself leads to the
        // failure box.
        expect_failure_box(box);
        login_button(d)->click();
    });
    LoginDialogue dialog;
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(box.info, QStringLiteral("Login is not available in this build"));
    // The first dialog succeeded, which sets 1, so -1 here is the second dialog's own result.
    EXPECT_EQ(global_value::state().login_ok.load(), -1);
}

}  // namespace
