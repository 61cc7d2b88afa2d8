// The main window after a login from the start page (the login dialog's
// attempts succeed with a fake client): the session start and the wiring it
// makes once, the per-broker settings store with its empty-text rule (and
// the session without it when it is refused), a trade history that cannot
// be opened failing the login (and the next login then starting the
// session), the settings and news controls, the
// account-mode switch, the leverage change of a Binance session, and a trade
// in flight across a mode switch.
#include "setup_fixture.h"

#include "amount.h"
#include "robot/binary_option.h"
#include "robot/buy_contract.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace setup_test;

constexpr const char* kValueKeys[] = {"amount", "multiplayer", "step", "tp", "profit_filter_new", "sl", "trade_minute"};
// The order is STEP 1 to STEP 8 and not that of the numbers in the names: mulEdit_19 is index 0
// and mulEdit_23 is index 4 of the manual list.
constexpr const char* kStepKeys[] = {"mulEdit_19_new", "mulEdit_29_new", "mulEdit_21_new", "mulEdit_27_new",
                                     "mulEdit_23_new", "mulEdit_31_new", "mulEdit_33_new", "mulEdit_25_new"};
// Runs in the same order as kStepKeys; each key is the field's name with _new appended.
constexpr const char* kStepFields[] = {"mulEdit_19", "mulEdit_29", "mulEdit_21", "mulEdit_27",
                                       "mulEdit_23", "mulEdit_31", "mulEdit_33", "mulEdit_25"};

// The start-page button and the settings scope of each broker.
struct BrokerButton {
    const char* button;
    const char* broker;
};
// The Binance test button is left out because it uses the same settings scope as the live one, and
// the round trip needs a separate scope for each row.
const BrokerButton kBrokers[] = {
    {"olympConnectBtn", "Olymp Trade"}, {"IQConnectBtn", "IQ Option"},      {"quotexConnectBtn", "Quotex"},
    {"binanceConnectBtn", "Binance"},   {"pocketOptionConnectBtn", "Pocket Option"}, {"derivConnectBtn", "Deriv"},
};

// Gives the tests short access to the dashboard's fields, a restart of the window, and trades
// written straight into the history.
class WindowSession : public SetupTest {
protected:
    QDoubleSpinBox* spin(const char* name) const { return form<QDoubleSpinBox>(name); }
    QCheckBox* box(const char* name) const { return form<QCheckBox>(name); }

    // A new window, as a new run of the program would build it.
    void new_window()
    {
        // The workers are stopped before the old window goes, since destroying a QThread that
        // still runs ends the program. The new window is built before the assignment destroys the
        // old one. The shared state stays as it was: a test that wants a fresh program also calls
        // reset_shared_state().
        stop_window_threads(*window);
        window = std::make_unique<DashboardWindow>();
        session().login_broker.set(nullptr);
    }

    // The settings a new store gives, shown and in force.
    void expect_new_store_values() const
    {
        // The expected field values, used both for an empty store and for a store that was
        // refused. The take-profit and stop-loss fields start at 0, the profit filter at 80 and
        // the rest at 1.
        const std::pair<const char*, double> fields[] = {
            {"amountEdit", 1}, {"mulEdit", 1}, {"stepsEdit", 1}, {"MaxProfit", 0},  {"probabilityEdit", 80},
            {"stopLost", 0},   {"durationEdit", 1}, {"pause_time", 1},
        };
        for (const auto& [name, value] : fields)
            EXPECT_EQ(spin(name)->value(), value) << name;
        for (const char* name : kStepFields)
            EXPECT_EQ(spin(name)->value(), 1) << name;
        for (const char* name : {"checkBox", "checkBox_3", "checkBox_7", "checkBox_newsFilter", "news_low_checkbox",
                                 "news_medium_checkbox", "news_high_checkbox"})
            EXPECT_FALSE(box(name)->isChecked()) << name;

        // The shared values are checked besides the fields, because trading works with them and a
        // field could show a value that was not applied.
        auto& st = gv();
        EXPECT_EQ(st.BaseAmount.load(), 1);
        EXPECT_EQ(st.multiplayer.load(), 1);
        EXPECT_EQ(st.step.load(), 1);
        EXPECT_EQ(st.profit_filter.load(), 80);
        EXPECT_EQ(st.trade_minute.load(), 1);
        EXPECT_EQ(st.pause_time.load(), 1);  // the field's minimum, not the shared 20
        EXPECT_EQ(st.martingal_check.get(), std::optional<bool>(false));
        EXPECT_EQ(st.martingal_check_Manual_Martingale.get(), std::optional<bool>(false));
        EXPECT_EQ(st.Period_check_news_click.get(), std::optional<bool>(false));
        // Eight entries, one for each step field, all at 1.
        EXPECT_EQ(manual_list(), std::vector<double>(8, 1.0));
        EXPECT_TRUE(st.news_impactTitle.get().empty());
    }

    // Writes a trade directly to the history, without the window noticing, so a test must reload
    // the list to see it. The default day is the one the tests count as today. An empty expiry
    // becomes 10:01 of that day, and any other text is stored as given, which allows an error text
    // in its place.
    static void store_trade(const std::string& id, const char* mode, double result,
                            const std::string& day = "2024-05-01", const std::string& expiry = {})
    {
        interaction_with_database::insert_trade(platform::Json(id), mode, "EURUSD", "call", day + " 10:00:00.000000",
                                                expiry.empty() ? day + " 10:01:00.000000" : expiry, result);
    }
};

TEST_F(WindowSession, TheFirstLoginOpensTheDashboardAndWiresItOnce)
{
    // Before any login the controls are not connected.
    box("checkBox")->click();
    EXPECT_FALSE(gv().stop_loss_and_stop_profit_check.load());
    // Puts the box back to unchecked, so that the click after the login turns it on.
    box("checkBox")->setChecked(false);

    log_in_through("IQConnectBtn");

    EXPECT_TRUE(window->isInit);
    EXPECT_EQ(gv().login_ok.load(), 1);
    EXPECT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    // A first login opens the signal-source dialog exactly once.
    EXPECT_EQ(source_dialogs, 1);
    EXPECT_EQ(form<QLabel>("label_37")->text(), QStringLiteral("USD"));
    EXPECT_EQ(gv().currency.get(), "USD");
    EXPECT_EQ(gv().Account_Mode.get(), "PRACTICE");
    // Restored by the session start, then applied by the broker selection.
    EXPECT_EQ(client->modes(), (std::vector<std::string>{"PRACTICE", "PRACTICE"}));
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), QStringLiteral("10000.0USD"));
    EXPECT_EQ(gv().Balance.get(), std::optional<double>(10000.0));
    EXPECT_TRUE(QFile::exists(global_value::get_db()));
    EXPECT_EQ(window->MainDashBoard_QSet->applicationName(), QStringLiteral("IQ Option"));
    // The organization and application names select the settings file, so together they give each
    // broker its own store.
    EXPECT_EQ(window->MainDashBoard_QSet->organizationName(), kScope);

    // The session's workers run; the signal receiver exists but waits for
    // the signal-source choice; the connection watch runs.
    ASSERT_TRUE(window->_thread_Period_update_balance);
    EXPECT_TRUE(window->_thread_Period_update_balance->isRunning());
    ASSERT_TRUE(window->_thread_Period_check_news);
    EXPECT_TRUE(window->_thread_Period_check_news->isRunning());
    ASSERT_TRUE(window->_thread_Period_update_winrate);
    ASSERT_TRUE(window->_thread_Signal);
    // The receiver is created with the session but stays idle, because the source dialog was not
    // answered with a choice.
    EXPECT_FALSE(window->_thread_Signal->isRunning());
    ASSERT_TRUE(window->_thread_check_connect_gg);
    EXPECT_TRUE(window->_thread_check_connect_gg->isRunning());

    // Each control now has its handler, connected once.
    box("checkBox")->click();
    EXPECT_TRUE(gv().stop_loss_and_stop_profit_check.load());
    form<QPushButton>("startTradingBtn")->click();
    // A toggle shows a doubled connection: with two handlers one click would arm trading and
    // disarm it again, and Start would be false here.
    EXPECT_TRUE(gv().Start.load());
    EXPECT_EQ(form<QPushButton>("startTradingBtn")->text(), QStringLiteral("Stop Trading"));
    form<QPushButton>("startTradingBtn")->click();
    EXPECT_FALSE(gv().Start.load());

    // The signal-source button opens the dialog again.
    dialog_test::on_next<DuraZavuzovi::SubscriptionWindow>([this](DuraZavuzovi::SubscriptionWindow* d) {
        // Rejecting the dialog leaves the signal source unchosen; the counter records that it was
        // opened.
        ++source_dialogs;
        d->done(QDialog::Rejected);
    });
    form<QToolButton>("toolButton_6")->click();
    EXPECT_EQ(source_dialogs, 2);
}

TEST_F(WindowSession, AnEmptyStoreLoadsTheDefaultsAndWritesThem)
{
    log_in_through("IQConnectBtn");
    expect_new_store_values();

    auto s = store("IQ Option");
    // Compared as text, so the defaults must be stored as whole numbers such as 1 and not 1.0.
    const std::pair<const char*, const char*> written[] = {
        {"amount", "1"}, {"multiplayer", "1"}, {"step", "1"}, {"tp", "0"},
        {"profit_filter_new", "80"}, {"sl", "0"}, {"trade_minute", "1"},
    };
    for (const auto& [key, text] : written)
        EXPECT_EQ(s->value(key).toString(), QString::fromLatin1(text)) << key;
    // The step fields are compared as numbers, so their stored spelling is left open.
    for (const char* key : kStepKeys)
        EXPECT_EQ(s->value(key).toDouble(), 1.0) << key;
    // These settings are not written by a load. They are stored when the trader changes them, so a
    // missing key stands for the default.
    for (const char* key : {"pause_time", "stop_loss_and_stop_profit_check", "checkBox_martingal_check",
                            "Period_check_news_click", "news_high_checkbox"})
        EXPECT_FALSE(s->contains(key)) << key;
}

// A settings store that cannot be made private (here a symbolic link) is
// not opened, and the session still trades with what the window shows: the
// values a new store gives, then what the trader sets, kept across an
// account switch. One box says so and names the file; the file the link
// points to is left as it was.
TEST_F(WindowSession, ARefusedSettingsStoreLeavesTheWindowsValuesInForceAndSaysWhy)
{
    // Asks a store object for its path, so the link is placed exactly where the window will look
    // for its settings.
    const QString file = store("IQ Option")->fileName();
    const QString elsewhere = denv.env.path("elsewhere.conf");
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A stake of 50 differs from the default of 1, so reading through the link would show up
        // in the checks below.
        f.write("[General]\namount=50\n");
    }
    // The folder of the settings file may not exist yet, and the link cannot be made without it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, file));

    log_in_through("IQConnectBtn");
    // A null store is how the window marks a session whose settings are not kept.
    EXPECT_EQ(window->MainDashBoard_QSet, nullptr);
    expect_new_store_values();
    // The stake is 1 and not the 50 of the linked file, so nothing was read through the link.
    EXPECT_EQ(amount::get_amount(), std::optional<double>(1));
    // Asserted, because the next checks index the first request.
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].WindowTitle, QStringLiteral("Trading Settings"));
    EXPECT_EQ(boxes.requests[0].title.toStdString(),
              "The store " + file.toStdString() +
                  " is not opened: it is a symbolic link, so it cannot be made readable by you alone. The trading "
                  "settings are not kept: the session trades with the values the dashboard shows, and they are lost "
                  "when the program closes.");

    // What the trader sets is in force, and an account switch keeps it.
    spin("amountEdit")->setValue(3);
    box("checkBox_3")->click();
    EXPECT_EQ(amount::get_amount(), std::optional<double>(3));
    // An account switch loads the settings again. With no store to read, it has to keep the 3 and
    // the checked box instead of going back to the defaults.
    form<QToolButton>("liveDemoSwitch")->click();
    ASSERT_EQ(gv().Account_Mode.get(), "REAL");
    EXPECT_EQ(spin("amountEdit")->value(), 3);
    EXPECT_TRUE(box("checkBox_3")->isChecked());
    EXPECT_EQ(amount::get_amount(), std::optional<double>(3));
    // Still one request: the switch does not repeat the message.
    EXPECT_EQ(boxes.requests.size(), 1u);

    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    // Neither the changes nor the switch wrote through the link, so the file holds the same bytes
    // as before.
    EXPECT_EQ(target.readAll(), "[General]\namount=50\n");
}

// The session's start opens the account's trade history before the session
// counts as logged in: one that cannot be opened privately fails the login
// with a box that names it, the start page stays, the client is let go and
// trading cannot be armed.
TEST_F(WindowSession, AHistoryThatCannotBeOpenedFailsTheLoginAtTheSessionsStart)
{
    // Each broker and e-mail pair has its own history file. The same address is typed into the
    // login dialog below, so the login meets the prepared link.
    const QString history = global_value::get_db("IQ Option", "trader@example.com");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(history).absolutePath()));
    // The target does not exist. Opening the history through the link would create it, which is
    // checked further down.
    ASSERT_TRUE(QFile::link(denv.env.path("elsewhere.db"), history));
    std::vector<std::pair<QString, QString>> shown;
    // Answers each message box while the test runs. The boxes block their caller, so the texts
    // have to be collected from inside the handler, and reject() lets the caller go on.
    dialog_test::EveryDialog<DuraZavuzovi::MsgBoxDialog> msgboxes([&](DuraZavuzovi::MsgBoxDialog* d) {
        shown.emplace_back(dialog_test::child<QLabel>(d, "titleText")->text(),
                           dialog_test::child<QPlainTextEdit>(d, "infoText")->toPlainText());
        d->reject();
    });
    // Registered although no such dialog is expected: if one opened, it would be counted and
    // closed and would not block the test.
    dialog_test::EveryDialog<DuraZavuzovi::SubscriptionWindow> sources([&](DuraZavuzovi::SubscriptionWindow* d) {
        ++source_dialogs;
        d->done(QDialog::Rejected);
    });
    // The handlers are set before the button is pressed, since the click opens the login dialog
    // and does not return while that dialog is open.
    dialog_test::on_next<DuraZavuzovi::LoginDialogue>([](DuraZavuzovi::LoginDialogue* d) {
        dialog_test::child<QLineEdit>(d, "lineEdit")->setText(QStringLiteral("trader@example.com"));
        dialog_test::child<QLineEdit>(d, "lineEdit_2")->setText(QStringLiteral("pw"));
        dialog_test::child<QPushButton>(d, "loginBtn")->click();
    });
    form<QPushButton>("IQConnectBtn")->click();

    // The error box was shown and closed before click() returned, so no wait is needed here.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, QStringLiteral("Login Error"));
    EXPECT_EQ(shown[0].second.toStdString(),
              "Login Error\nThe store " + history.toStdString() +
                  " is not opened: it is a symbolic link, so it cannot be made readable by you alone.");
    EXPECT_EQ(gv().login_ok.load(), 0);
    // The client that had logged in is no longer offered to the rest of the program.
    EXPECT_EQ(session().login_broker.get(), nullptr);
    // The close is waited for because it need not be finished when the click returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->closed.load() == 1; }, 10000));
    EXPECT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(source_dialogs, 0);
    // The link was not followed, so the file it names was not created.
    EXPECT_FALSE(QFileInfo::exists(denv.env.path("elsewhere.db")));

    form<QPushButton>("startTradingBtn")->click();
    // Without a logged-in client the button leaves trading off and shows a second box, titled
    // Login.
    EXPECT_FALSE(gv().Start.load());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, QStringLiteral("Login"));
}

// A session start that failed at the history does not count as made: once
// the history can be opened, the next login from the start page starts the
// session (balance, workers, the follower's client), and the dashboard is
// still wired once.
TEST_F(WindowSession, TheLoginAfterASessionStartThatFailedStartsTheSession)
{
    // The same broken start as in the test before: a link stands where the history should be.
    const QString history = global_value::get_db("IQ Option", "trader@example.com");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(history).absolutePath()));
    ASSERT_TRUE(QFile::link(denv.env.path("elsewhere.db"), history));
    int login_errors = 0;
    dialog_test::EveryDialog<DuraZavuzovi::MsgBoxDialog> msgboxes([&](DuraZavuzovi::MsgBoxDialog* d) {
        // The comparison adds 1 or 0, so boxes with other titles are closed but not counted.
        login_errors += dialog_test::child<QLabel>(d, "titleText")->text() == QLatin1String("Login Error");
        d->reject();
    });
    dialog_test::on_next<DuraZavuzovi::LoginDialogue>([](DuraZavuzovi::LoginDialogue* d) {
        dialog_test::child<QLineEdit>(d, "lineEdit")->setText(QStringLiteral("trader@example.com"));
        dialog_test::child<QLineEdit>(d, "lineEdit_2")->setText(QStringLiteral("pw"));
        dialog_test::child<QPushButton>(d, "loginBtn")->click();
    });
    form<QPushButton>("IQConnectBtn")->click();
    ASSERT_EQ(login_errors, 1);
    ASSERT_EQ(gv().login_ok.load(), 0);
    // isInit stays false after the failed start, so the next login still has the session to start.
    EXPECT_FALSE(window->isInit);

    // Removes the link itself and not its target, so the next login can create a real file at that
    // path.
    ASSERT_TRUE(QFile::remove(history));
    log_in_through("IQConnectBtn");
    // Still the one error from the first attempt; the second login added none.
    EXPECT_EQ(login_errors, 1);
    EXPECT_TRUE(window->isInit);
    EXPECT_EQ(gv().login_ok.load(), 1);
    EXPECT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    // The failed login opened no source dialog, so the one counted here belongs to the second
    // login.
    EXPECT_EQ(source_dialogs, 1);
    EXPECT_FALSE(gv().is_doing_reconnect.load());
    // The same client object as in the session, so the follower trades through the login that
    // succeeded.
    EXPECT_EQ(gv().I_want_money.get(), client);
    // The balance is read off the GUI thread and arrives later, so the checks after it depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gv().Balance.get().has_value(); }, 30000));
    EXPECT_EQ(gv().Balance.get(), std::optional<double>(10000.0));
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), QStringLiteral("10000.0USD"));
    EXPECT_NE(window->_thread_Period_update_balance, nullptr);
    EXPECT_NE(window->_thread_Period_check_news, nullptr);
    EXPECT_NE(window->_thread_Period_update_winrate, nullptr);
    EXPECT_TRUE(QFileInfo(history).isFile());

    // Wired once: one press arms trading, the next disarms it.
    form<QPushButton>("startTradingBtn")->click();
    // With the controls wired by both logins, one press would toggle twice and leave Start at
    // false.
    EXPECT_TRUE(gv().Start.load());
    form<QPushButton>("startTradingBtn")->click();
    EXPECT_FALSE(gv().Start.load());
}

TEST_F(WindowSession, StoredEmptyTextsTakeTheirDefaultsAndOddValuesAreClamped)
{
    {
        // The inner scope ends the store object before the login, which writes its values to the
        // file the window then reads.
        auto s = store("Quotex");
        s->setValue("amount", "");
        s->setValue("profit_filter_new", "");
        s->setValue("multiplayer", 0.5);     // allowed: the multiplier may be below 1
        s->setValue("step", "not a number");  // reads as 0, the field keeps at least 1
        s->setValue("mulEdit_23_new", 0.5);  // a manual step holds at least 1
    }
    log_in_through("quotexConnectBtn");
    // A new store object, so these checks see what the load wrote back and not values remembered
    // from the preparation.
    auto s = store("Quotex");
    // The empty text was replaced by the default in the file too, not just in the field.
    EXPECT_EQ(s->value("amount").toString(), QStringLiteral("1"));
    EXPECT_EQ(s->value("profit_filter_new").toString(), QStringLiteral("80"));
    EXPECT_EQ(spin("probabilityEdit")->value(), 80);
    EXPECT_EQ(spin("mulEdit")->value(), 0.5);
    EXPECT_EQ(gv().multiplayer.load(), 0.5);
    // The text converts to 0, and the field raises that to its minimum of 1, which is also the
    // value in force.
    EXPECT_EQ(spin("stepsEdit")->value(), 1);
    EXPECT_EQ(gv().step.load(), 1);
    EXPECT_EQ(spin("mulEdit_23")->value(), 1);
    // Index 4 is mulEdit_23; its stored 0.5 was raised to 1.
    EXPECT_EQ(manual_list()[4], 1.0);
}

// Each switch reads its own key: a stored true turns it on, an odd text
// reads as off. Two runs of the program with the values swapped show that
// every box follows its key, whichever value the key holds.
TEST_F(WindowSession, EachSwitchFollowsItsOwnKeyAndAnOddTextIsOff)
{
    // The two martingale switches are neighbours here, at index 1 and 2. Alternating values
    // therefore never turn both on, which would clash because they exclude each other.
    const std::pair<const char*, const char*> switches[] = {
        {"checkBox", "stop_loss_and_stop_profit_check"},
        {"checkBox_3", "checkBox_martingal_check"},
        {"checkBox_7", "checkBox_martingal_check_Manual_Martingale"},
        {"checkBox_newsFilter", "Period_check_news_click"},
        {"news_low_checkbox", "news_low_checkbox"},
        {"news_medium_checkbox", "news_medium_checkbox"},
        {"news_high_checkbox", "news_high_checkbox"},
    };
    // The first run turns on indexes 0, 2, 4 and 6, the second 1, 3 and 5, so each switch is seen
    // both on and off.
    for (const bool even_on : {true, false}) {
        SCOPED_TRACE(even_on ? "even keys on" : "odd keys on");
        new_window();
        // Clears what the previous run left in force, so the values checked below come from the
        // store.
        reset_shared_state();
        {
            auto s = store("Quotex");
            for (std::size_t i = 0; i < std::size(switches); ++i) {
                // True when the parity of the index fits the run. In the second run, for i = 1,
                // both sides are false and therefore equal, so the key is on.
                const bool on = (i % 2 == 0) == even_on;
                // A text that is no truth value must read as off, and it must not fall back to
                // some other setting.
                s->setValue(switches[i].second, on ? QVariant(true) : QVariant(QStringLiteral("maybe")));
            }
        }
        log_in_through("quotexConnectBtn");
        for (std::size_t i = 0; i < std::size(switches); ++i) {
            SCOPED_TRACE(switches[i].second);
            EXPECT_EQ(box(switches[i].first)->isChecked(), (i % 2 == 0) == even_on);
        }
        // The shared value is optional, so an unset one would differ from both true and false and
        // fail here.
        EXPECT_EQ(gv().martingal_check.get(), box("checkBox_3")->isChecked());
    }
}

TEST_F(WindowSession, ASmallStakeLoadsAsTheMinimumWithoutRewritingTheStore)
{
    // The temporary store is destroyed at the end of the statement and writes the value then,
    // before the login reads it.
    store("Pocket Option")->setValue("amount", 0.5);
    log_in_through("pocketOptionConnectBtn");
    EXPECT_EQ(spin("amountEdit")->value(), 1);
    EXPECT_EQ(gv().BaseAmount.load(), 1);
    // The minimum of 1 applies in the field and in force, but loading does not save it, so the
    // file keeps 0.5.
    EXPECT_EQ(store("Pocket Option")->value("amount").toDouble(), 0.5);
}

TEST_F(WindowSession, EverySettingRoundTripsPerBroker)
{
    // Counted up once for each broker, which gives the stakes 11 to 16. Distinct stakes show
    // whether one broker's store leaks into another's.
    int index = 0;
    for (const BrokerButton& b : kBrokers) {
        SCOPED_TRACE(b.broker);
        ++index;
        // The window of the previous broker is replaced, so each broker starts with a first login.
        new_window();
        log_in_through(b.button);
        ASSERT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 1);
        EXPECT_EQ(window->MainDashBoard_QSet->applicationName(), QString::fromLatin1(b.broker));

        const double stake = 10 + index;
        // Each value differs from the default of a new store, so a setting that was not saved or
        // not loaded again cannot pass unnoticed.
        spin("amountEdit")->setValue(stake);
        spin("mulEdit")->setValue(2.5);
        spin("stepsEdit")->setValue(3);
        spin("MaxProfit")->setValue(15);
        spin("probabilityEdit")->setValue(95);
        spin("stopLost")->setValue(7);
        spin("durationEdit")->setValue(5);
        spin("pause_time")->setValue(30);
        box("checkBox")->click();
        // The Binance layout hides this box, but click() also works on a hidden widget that is
        // enabled, so all brokers go through the same steps.
        box("checkBox_3")->click();
        box("checkBox_newsFilter")->click();
        box("news_high_checkbox")->click();
        // A single changed step, at index 4, shows that the manual list keeps its positions.
        spin("mulEdit_23")->setValue(40);

        // First the values in force, then the stored ones: a change has to reach both at once,
        // without a save button.
        auto& st = gv();
        EXPECT_EQ(st.BaseAmount.load(), stake);
        EXPECT_EQ(st.multiplayer.load(), 2.5);
        EXPECT_EQ(st.step.load(), 3);
        EXPECT_EQ(st.take_profit.load(), 15);
        EXPECT_EQ(st.profit_filter.load(), 95);
        EXPECT_EQ(st.stop_loss.load(), 7);
        EXPECT_EQ(st.trade_minute.load(), 5);
        EXPECT_EQ(st.pause_time.load(), 30);
        EXPECT_TRUE(st.stop_loss_and_stop_profit_check.load());
        EXPECT_EQ(st.martingal_check.get(), std::optional<bool>(true));
        EXPECT_EQ(st.Period_check_news_click.get(), std::optional<bool>(true));
        // The set holds the title of the checked level, not the name of its box.
        EXPECT_EQ(st.news_impactTitle.get(), (std::set<std::string>{"High Impact Expected"}));
        EXPECT_EQ(manual_list(), (std::vector<double>{1, 1, 1, 1, 40, 1, 1, 1}));

        {
            auto s = store(b.broker);
            EXPECT_EQ(s->value("amount").toDouble(), stake);
            EXPECT_EQ(s->value("profit_filter_new").toDouble(), 95);
            EXPECT_EQ(s->value("pause_time").toDouble(), 30);
            EXPECT_TRUE(s->value("news_high_checkbox").toBool());
            EXPECT_TRUE(s->value("checkBox_martingal_check").toBool());
            EXPECT_EQ(s->value("mulEdit_23_new").toDouble(), 40);
        }

        // The next run of the program shows and applies the same values.
        new_window();
        // Without this reset the shared values of the first run would still be there, and the
        // checks below could pass without anything having been loaded.
        reset_shared_state();
        log_in_through(b.button);
        EXPECT_EQ(spin("amountEdit")->value(), stake);
        EXPECT_EQ(spin("mulEdit")->value(), 2.5);
        EXPECT_EQ(spin("stepsEdit")->value(), 3);
        EXPECT_EQ(spin("MaxProfit")->value(), 15);
        EXPECT_EQ(spin("probabilityEdit")->value(), 95);
        EXPECT_EQ(spin("stopLost")->value(), 7);
        EXPECT_EQ(spin("durationEdit")->value(), 5);
        EXPECT_EQ(spin("pause_time")->value(), 30);
        EXPECT_EQ(spin("mulEdit_23")->value(), 40);
        for (const char* name : {"checkBox", "checkBox_3", "checkBox_newsFilter", "news_high_checkbox"})
            EXPECT_TRUE(box(name)->isChecked()) << name;
        // The boxes left alone must stay off, so loading does not turn on a switch that was not
        // stored.
        for (const char* name : {"checkBox_7", "news_low_checkbox", "news_medium_checkbox"})
            EXPECT_FALSE(box(name)->isChecked()) << name;
        EXPECT_EQ(gv().BaseAmount.load(), stake);
        EXPECT_EQ(gv().trade_minute.load(), 5);
        EXPECT_EQ(gv().pause_time.load(), 30);
        EXPECT_EQ(gv().martingal_check.get(), std::optional<bool>(true));
        EXPECT_EQ(gv().news_impactTitle.get(), (std::set<std::string>{"High Impact Expected"}));
        EXPECT_EQ(manual_list(), (std::vector<double>{1, 1, 1, 1, 40, 1, 1, 1}));
    }
    // Every broker kept its own stake.
    index = 0;
    // Read after all six brokers were used: Olymp Trade holds 11, IQ Option 12, and so on up to
    // Deriv with 16. A shared scope would hold the last stake everywhere.
    for (const BrokerButton& b : kBrokers)
        EXPECT_EQ(store(b.broker)->value("amount").toDouble(), 10 + ++index) << b.broker;
}

TEST_F(WindowSession, TheMartingaleSwitchesExcludeEachOther)
{
    log_in_through("IQConnectBtn");
    auto& st = gv();
    // Opens the store anew on each use, so that each check reads the current state.
    auto s = [&] { return store("IQ Option"); };

    box("checkBox_7")->click();
    // Both counters are set by hand to values above 0, so that a reset can be seen.
    st.loss_count = 2;
    st.martingal_check_Manual_Martingale_loss_count = 3;
    // Turning the automatic mode on turns the manual one off, in the boxes, in force and in the
    // store.
    box("checkBox_3")->click();
    EXPECT_TRUE(box("checkBox_3")->isChecked());
    EXPECT_FALSE(box("checkBox_7")->isChecked());
    EXPECT_EQ(st.martingal_check.get(), std::optional<bool>(true));
    EXPECT_EQ(st.martingal_check_Manual_Martingale.get(), std::optional<bool>(false));
    EXPECT_TRUE(s()->value("checkBox_martingal_check").toBool());
    EXPECT_FALSE(s()->value("checkBox_martingal_check_Manual_Martingale").toBool());
    // The automatic mode starts counting its losses from 0 again.
    EXPECT_EQ(st.loss_count.load(), 0);
    EXPECT_EQ(st.martingal_check_Manual_Martingale_loss_count.load(), 3);  // only the automatic counter

    st.loss_count = 1;
    // The manual mode is still off here; the value must be in the list once the mode is turned on.
    spin("mulEdit_19")->setValue(12);
    // The way back: the manual mode turns the automatic one off and, unlike the other direction,
    // clears both loss counters.
    box("checkBox_7")->click();
    EXPECT_TRUE(box("checkBox_7")->isChecked());
    EXPECT_FALSE(box("checkBox_3")->isChecked());
    EXPECT_EQ(st.martingal_check.get(), std::optional<bool>(false));
    EXPECT_EQ(st.martingal_check_Manual_Martingale.get(), std::optional<bool>(true));
    EXPECT_FALSE(s()->value("checkBox_martingal_check").toBool());
    EXPECT_TRUE(s()->value("checkBox_martingal_check_Manual_Martingale").toBool());
    EXPECT_EQ(st.loss_count.load(), 0);
    EXPECT_EQ(st.martingal_check_Manual_Martingale_loss_count.load(), 0);
    EXPECT_EQ(manual_list()[0], 12);

    // Turning a mode off leaves both off.
    box("checkBox_7")->click();
    // The other mode does not come back when one is turned off, so both can be off together.
    EXPECT_FALSE(box("checkBox_7")->isChecked());
    EXPECT_EQ(st.martingal_check_Manual_Martingale.get(), std::optional<bool>(false));
    EXPECT_EQ(st.martingal_check.get(), std::optional<bool>(false));
}

TEST_F(WindowSession, AnyStepChangeRewritesTheWholeManualList)
{
    log_in_through("IQConnectBtn");
    {
        // Removes all eight step keys behind the window's back. That they exist again after one
        // change proves that the whole group was written and not just the changed step.
        auto s = store("IQ Option");
        for (const char* key : kStepKeys)
            s->remove(key);
    }
    spin("mulEdit_23")->setValue(7);  // STEP 5, manual martingale off
    auto s = store("IQ Option");
    for (const char* key : kStepKeys)
        EXPECT_TRUE(s->contains(key)) << key;
    EXPECT_EQ(s->value("mulEdit_23_new").toDouble(), 7);
    // STEP 5 is index 4. The other entries are rebuilt from their fields, which still show 1.
    EXPECT_EQ(manual_list(), (std::vector<double>{1, 1, 1, 1, 7, 1, 1, 1}));
}

TEST_F(WindowSession, TheNewsLevelsKeepExactlyTheCheckedTitles)
{
    log_in_through("IQConnectBtn");
    // Reads the shared set afresh on each call, so a check sees the titles after the latest click.
    auto titles = [] { return gv().news_impactTitle.get(); };
    box("news_high_checkbox")->click();
    EXPECT_EQ(titles(), (std::set<std::string>{"High Impact Expected"}));
    // The second click unchecks the level, and its title must leave the set.
    box("news_high_checkbox")->click();
    EXPECT_TRUE(titles().empty());
    box("news_high_checkbox")->click();
    box("news_low_checkbox")->click();
    EXPECT_EQ(titles(), (std::set<std::string>{"High Impact Expected", "Low Impact Expected"}));

    // Unchecking a level whose title is missing changes nothing else.
    gv().news_impactTitle.update([](std::set<std::string>& t) { t.erase("Low Impact Expected"); });
    // The box is still checked although its title was erased, so this click unchecks it. Removing
    // a title that is not there must leave the high level alone.
    box("news_low_checkbox")->click();
    EXPECT_EQ(titles(), (std::set<std::string>{"High Impact Expected"}));
    EXPECT_FALSE(store("IQ Option")->value("news_low_checkbox").toBool());
    EXPECT_TRUE(store("IQ Option")->value("news_high_checkbox").toBool());

    box("checkBox_newsFilter")->click();
    EXPECT_EQ(gv().Period_check_news_click.get(), std::optional<bool>(true));
    EXPECT_TRUE(store("IQ Option")->value("Period_check_news_click").toBool());
    // A change of the pause is applied and stored at once, like the switches.
    spin("pause_time")->setValue(20);
    EXPECT_EQ(gv().pause_time.load(), 20);
    EXPECT_EQ(store("IQ Option")->value("pause_time").toDouble(), 20);

    // A reload (the account switch) leaves exactly the checked titles.
    form<QToolButton>("liveDemoSwitch")->click();
    // The reload builds the set from the checked boxes: the low level does not return, and nothing
    // is left from before.
    EXPECT_EQ(titles(), (std::set<std::string>{"High Impact Expected"}));
}

TEST_F(WindowSession, TheAccountSwitchTogglesBetweenLiveAndDemo)
{
    log_in_through("IQConnectBtn");
    // Stored after the login, because the history of the account is opened by the session start.
    // The different counts, two live trades and one demo trade, tell the two lists apart.
    store_trade("r1", "REAL", 3);
    store_trade("r2", "REAL", -1);
    store_trade("p1", "PRACTICE", 2);
    auto* list = form<QListWidget>("listWidget");

    form<QToolButton>("liveDemoSwitch")->click();
    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Live"));
    // The exact text of the switch, which has spaces after the line break that the start page's
    // style does not have.
    EXPECT_EQ(form<QLineEdit>("lineEdit")->styleSheet(), QStringLiteral("color:#07D01E;\n            background-color:#1D273A"));
    EXPECT_EQ(form<QLabel>("TotalAmount")->styleSheet(), QStringLiteral("color:#07D01E"));
    EXPECT_EQ(gv().Account_Mode.get(), "REAL");
    // The last mode sent to the broker, so the client was really switched and not just the
    // display.
    EXPECT_EQ(client->modes().back(), "REAL");
    // The fake client has a separate balance for each mode: 250.5 live and 10000 demo.
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), QStringLiteral("250.5USD"));
    EXPECT_EQ(gv().Balance.get(), std::optional<double>(250.5));
    // Counts r1 and r2; the demo trade p1 is left out.
    EXPECT_EQ(window->totalRows, 2);
    EXPECT_EQ(window->max_line, 0);
    EXPECT_GT(list->count(), 0);

    form<QToolButton>("liveDemoSwitch")->click();
    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Demo"));
    EXPECT_EQ(form<QLineEdit>("lineEdit")->styleSheet(), QStringLiteral("color:#FF7803;\n            background-color:#1D273A"));
    EXPECT_EQ(form<QLabel>("TotalAmount")->styleSheet(), QStringLiteral("color:#FF7803"));
    EXPECT_EQ(gv().Account_Mode.get(), "PRACTICE");
    EXPECT_EQ(client->modes().back(), "PRACTICE");
    EXPECT_EQ(form<QLabel>("TotalAmount")->text(), QStringLiteral("10000.0USD"));
    // Back on the demo account the list holds p1 alone, so the live rows were cleared first.
    EXPECT_EQ(window->totalRows, 1);
}

TEST_F(WindowSession, OnlyTheLastTwoHundredTradesOfTheModeAreShown)
{
    log_in_through("IQConnectBtn");
    // 150 more than the list shows. Odd numbers win 1 and even ones lose 1, which makes 175 of
    // each.
    for (int i = 0; i < 350; ++i)
        store_trade("t" + std::to_string(i), "PRACTICE", i % 2 ? 1 : -1);
    // The live account has no trades, so the list empties. The second switch then loads the demo
    // trades from the history.
    form<QToolButton>("liveDemoSwitch")->click();
    EXPECT_EQ(window->totalRows, 0);
    form<QToolButton>("liveDemoSwitch")->click();
    EXPECT_EQ(window->totalRows, 200);
    // Today's figures still count every stored trade of today.
    EXPECT_EQ(form<QLabel>("label_34")->text(), QStringLiteral("350"));
    // Wins in label_35 and losses in label_36; each covers all 350 trades and not just the 200
    // rows shown.
    EXPECT_EQ(form<QLabel>("label_35")->text(), QStringLiteral("175"));
    EXPECT_EQ(form<QLabel>("label_36")->text(), QStringLiteral("175"));
}

TEST_F(WindowSession, TodaysFiguresCountTodaysStoredTradesBeyondTheShownOnes)
{
    log_in_through("IQConnectBtn");
    int n = 0;
    // The counter runs on across all the loops, so no two trades share an order id.
    auto id = [&] { return "t" + std::to_string(n++); };
    for (int i = 0; i < 20; ++i)
        store_trade(id(), "PRACTICE", 1, "2024-04-30");  // yesterday: never counted
    // Stored before the 200 wins, so these losses fall outside the shown rows and reach the
    // figures only through the history. Together they lose 100.
    for (int i = 0; i < 50; ++i)
        store_trade(id(), "PRACTICE", -2);
    // Trades that carry an error text in place of an expiry. They must not count: the total below
    // is 250 and not 260.
    for (int i = 0; i < 10; ++i)
        store_trade(id(), "PRACTICE", 0, "2024-05-01", "Amount is Under Minimum Limited | Unable to trade");
    for (int i = 0; i < 5; ++i)
        store_trade(id(), "REAL", -7);  // the other account's trades
    // The latest 200 trades fill the list completely.
    for (int i = 0; i < 200; ++i)
        store_trade(id(), "PRACTICE", 1);
    // Two switches return to the demo account and load its history, including the trades written
    // above.
    form<QToolButton>("liveDemoSwitch")->click();
    form<QToolButton>("liveDemoSwitch")->click();
    ASSERT_EQ(gv().Account_Mode.get(), "PRACTICE");
    EXPECT_EQ(window->totalRows, 200);
    // 50 losses and 200 wins of today. The 20 of yesterday, the 10 with an error text and the 5
    // live ones are left out.
    EXPECT_EQ(form<QLabel>("label_34")->text(), QStringLiteral("250"));
    EXPECT_EQ(form<QLabel>("label_35")->text(), QStringLiteral("200"));
    EXPECT_EQ(form<QLabel>("label_36")->text(), QStringLiteral("50"));
    // 200 wins of 1 minus 50 losses of 2 gives 100.00; the cut at six characters leaves out the
    // text that follows.
    EXPECT_EQ(form<QLabel>("TotalProfit")->text().left(6), QStringLiteral("100.00"));

    // Back on the live account only its own trades count.
    form<QToolButton>("liveDemoSwitch")->click();
    ASSERT_EQ(gv().Account_Mode.get(), "REAL");
    // All five live trades are losses, so the total and the loss count agree.
    EXPECT_EQ(form<QLabel>("label_34")->text(), QStringLiteral("5"));
    EXPECT_EQ(form<QLabel>("label_36")->text(), QStringLiteral("5"));
}

TEST_F(WindowSession, BinanceAndDerivRefuseTheSwitch)
{
    // The titles are compared as the window spells them.
    const std::pair<const char*, const char*> cases[] = {{"binanceTestConnectBtn", "Binace Mode"},
                                                         {"derivConnectBtn", "Deriv Mode"}};
    for (const auto& [button, title] : cases) {
        SCOPED_TRACE(button);
        new_window();
        // Emptied before each case, so the one request expected below comes from this switch.
        boxes.requests.clear();
        log_in_through(button);
        const QString shown = form<QLineEdit>("lineEdit")->text();
        const std::string mode = gv().Account_Mode.get();
        // The login itself already sent modes to the client, so the number of calls is kept and
        // compared, not expected to be 0.
        const auto calls = client->modes().size();
        form<QToolButton>("liveDemoSwitch")->click();
        ASSERT_EQ(boxes.requests.size(), 1u);
        EXPECT_EQ(boxes.requests[0].WindowTitle, QString::fromLatin1(title));
        EXPECT_EQ(boxes.requests[0].icon, QMessageBox::Information);
        EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), shown);
        EXPECT_EQ(gv().Account_Mode.get(), mode);
        // The refusal comes before the broker is asked: no further mode call was made.
        EXPECT_EQ(client->modes().size(), calls);
    }
}

TEST_F(WindowSession, WithoutAClientTheDisplayFallsBackToDemo)
{
    log_in_through("IQConnectBtn");
    // Takes the client away while the dashboard stays open, as when a login was lost.
    session().login_broker.set(nullptr);
    const auto calls = client->modes().size();
    // An old figure, so that its reset to 0 can be seen.
    form<QLabel>("label_34")->setText("7");
    // The change of this text is what triggers the account switch; with no client the handler sets
    // it back to Demo.
    form<QLineEdit>("lineEdit")->setText(QStringLiteral("Live"));
    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Demo"));
    EXPECT_EQ(form<QLabel>("label_34")->text(), QStringLiteral("0"));
    EXPECT_EQ(form<QLabel>("TotalProfit")->text(), QStringLiteral("0USD"));
    EXPECT_EQ(window->totalRows, 0);
    // The client that was removed got no further mode call.
    EXPECT_EQ(client->modes().size(), calls);
}

// A trade whose result waits until released; it records under the mode in
// force when its order was placed.
class HeldTrade {
public:
    // The adapter and its result callback keep a pointer to this object, so it must outlive each
    // trade started through them. The test waits for the trade thread before the object goes.
    robot::BuyAdapter adapter()
    {
        return [this](robot::Buy*, const platform::Json&, double, const std::string& active, const std::string& dir) {
            robot::BinaryTrade trade;
            trade.adapter = "held";
            trade.pair = active;
            trade.direction = dir;
            trade.check = [] { return std::nullopt; };
            // The order is accepted at once, so the trade counts as placed and goes on to wait for
            // its result.
            trade.place = [] { return robot::PlacedOrder::accepted(platform::Json("held-1")); };
            // Runs on the trade's thread. It first reports that the order is placed and then
            // blocks until release(). The wait gives up the mutex, so the test can take it in the
            // meantime.
            trade.await_result = [this](const platform::Json&) {
                std::unique_lock lock(mutex_);
                placed_ = true;
                cv_.notify_all();
                // The limit of 30 seconds lets the thread end even when the test stops before it
                // releases the trade.
                cv_.wait_for(lock, 30s, [this] { return released_; });
                return robot::TradeResult::closed(4);
            };
            robot::run_binary_trade(trade);
        };
    }
    // Returns false when no order was placed within 30 seconds, so the test fails and does not
    // hang.
    bool wait_placed()
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [this] { return placed_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        // The same condition variable serves wait_placed() and the held result, each with its own
        // condition, so all waiters are woken.
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool placed_ = false;
    bool released_ = false;
};

TEST_F(WindowSession, ATradeInFlightKeepsItsLockAndItsModeAcrossASwitch)
{
    HeldTrade held;
    // The adapters are shared by the whole process; the previous one is kept and put back at the
    // end.
    const robot::BuyAdapter previous = robot::buy_adapter_for("IQ Option");
    robot::set_buy_adapter("IQ Option", held.adapter());
    log_in_through("IQConnectBtn");
    box("checkBox_3")->click();  // automatic martingale: the lock holds signals back
    form<QPushButton>("startTradingBtn")->click();
    ASSERT_TRUE(gv().Start.load());

    window->get_signal(QStringLiteral(R"({"symbol": "EURUSD", "side": "buy"})"));
    ASSERT_EQ(window->_thread_trade_buy.size(), 1u);
    // From here on the order is placed and its result is open, which is the state the switch has
    // to meet.
    ASSERT_TRUE(held.wait_placed());
    EXPECT_TRUE(gv().martingale_lock.load());

    // The switch itself goes through while the trade is open: the mode changes, but the lock
    // stays.
    form<QToolButton>("liveDemoSwitch")->click();
    EXPECT_EQ(gv().Account_Mode.get(), "REAL");
    EXPECT_TRUE(gv().martingale_lock.load()) << "the switch released the lock of a trade in flight";
    // The next signal is still held back.
    window->get_signal(QStringLiteral(R"({"symbol": "EURUSD", "side": "sell"})"));
    // Still the one trade thread, so the sell signal started nothing.
    EXPECT_EQ(window->_thread_trade_buy.size(), 1u);

    held.release();
    // The lock and the record are final once the trade's thread has ended, so both are read after
    // this wait.
    ASSERT_TRUE(window->_thread_trade_buy[0]->wait(30000));
    EXPECT_FALSE(gv().martingale_lock.load());
    const auto practice = interaction_with_database::select_all_trade(std::string_view("PRACTICE"));
    const auto real = interaction_with_database::select_all_trade(std::string_view("REAL"));
    // The result came in while the mode was REAL, but the trade is recorded under PRACTICE, the
    // mode its order was placed in.
    ASSERT_EQ(practice.size(), 1u);
    EXPECT_EQ(practice[0].order_id, "held-1");
    EXPECT_TRUE(real.empty());

    // With no trade in flight a switch clears the lock as before.
    gv().martingale_lock = true;
    form<QToolButton>("liveDemoSwitch")->click();
    EXPECT_FALSE(gv().martingale_lock.load());
    robot::set_buy_adapter("IQ Option", previous);
}

// Futures exchange operations whose leverage calls can be held.
class LeverageExchange {
public:
    // The returned functions keep a pointer to this object, so they must be replaced before it is
    // destroyed.
    DuraZavuzovi::FuturesExchangeOps ops()
    {
        DuraZavuzovi::FuturesExchangeOps o;
        o.futures_exchange_info = [](BrokerClient&) {};
        // Three symbols, so a complete pass over them makes three leverage calls.
        o.symbols = [](BrokerClient&) { return std::vector<std::string>{"BTCUSDT", "ETHUSDT", "XRPUSDT"}; };
        o.change_leverage = [this](BrokerClient&, const std::string& symbol, int leverage) {
            std::unique_lock lock(mutex_);
            // A held call gives up the mutex while it waits, so a second call can enter and find
            // active_ above 0. That marks an overlap for good.
            if (active_ > 0)
                overlapped_ = true;
            ++active_;
            // Recorded before the wait, so wait_calls() already sees a call that is still being
            // held.
            calls_.emplace_back(symbol, leverage);
            cv_.notify_all();
            // Passes straight through when nothing is held, and otherwise ends on hold(false) or
            // after 30 seconds.
            cv_.wait_for(lock, 30s, [this] { return !hold_; });
            --active_;
        };
        return o;
    }
    void hold(bool on)
    {
        std::lock_guard lock(mutex_);
        hold_ = on;
        cv_.notify_all();
    }
    // The number counts all calls since the object was made, not those since the last wait.
    bool wait_calls(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return calls_.size() >= n; });
    }
    // Returns a copy taken under the mutex, because the leverage thread may append while the test
    // compares.
    std::vector<std::pair<std::string, int>> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool overlapped() const
    {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, int>> calls_;
    bool hold_ = false;
    int active_ = 0;
    bool overlapped_ = false;
};

TEST_F(WindowSession, TypingALeverageLeavesOnlyTheLastValueInForce)
{
    LeverageExchange exchange;
    const DuraZavuzovi::FuturesExchangeOps previous = DuraZavuzovi::futures_exchange_ops();
    // Installed before the login, since the session start already makes a pass with the stored
    // leverage.
    DuraZavuzovi::set_futures_exchange_ops(exchange.ops());
    log_in_through("binanceTestConnectBtn");
    // The session start set the stored leverage once.
    ASSERT_TRUE(exchange.wait_calls(3));
    // The first pass must be over before calls are held, or the counts below would mix the two
    // passes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->_thread_Binance_doing_change_leverage->isRunning(); }, 30000));

    exchange.hold(true);
    auto* leverage = spin("durationEdit");
    leverage->setValue(2);  // typing "25": first 2 ...
    // The fourth call is the first symbol at leverage 2. It is now held, so the following changes
    // arrive while a pass is running.
    ASSERT_TRUE(exchange.wait_calls(4));
    leverage->setValue(25);  // ... then 25, while the pass for 2 still runs
    // A value passed through on the way. It is replaced before the held call returns, so no call
    // may carry it.
    leverage->setValue(250);
    leverage->setValue(25);
    exchange.hold(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto calls = exchange.calls();
            // Seven calls are three of the session, one of the stopped pass and three of the last.
            // The pending flag and the thread are checked too, so no further pass is about to
            // start.
            return calls.size() >= 7 && calls.back().second == 25 && !window->leverage_change_pending &&
                   !window->_thread_Binance_doing_change_leverage->isRunning();
        },
        30000));
    // Delivers events that are still queued, so a pass they might start would show in the calls
    // read next.
    QCoreApplication::processEvents();

    const auto calls = exchange.calls();
    EXPECT_FALSE(exchange.overlapped());
    // After the session's pass: one call of the stopped pass for 2, then one
    // whole pass for 25 and nothing else.
    const std::vector<std::pair<std::string, int>> expected = {
        {"BTCUSDT", 1}, {"ETHUSDT", 1}, {"XRPUSDT", 1}, {"BTCUSDT", 2},
        {"BTCUSDT", 25}, {"ETHUSDT", 25}, {"XRPUSDT", 25},
    };
    // Compares order and values: the pass for 2 stops after BTCUSDT, and neither 250 nor a second
    // pass for 25 appears.
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(gv().trade_minute.load(), 25);
    // The Binance test button stores under the same scope as the live exchange.
    EXPECT_EQ(store("Binance")->value("trade_minute").toDouble(), 25);
    // The installed functions point to the local exchange object, so the previous ones are put
    // back before it goes out of scope.
    DuraZavuzovi::set_futures_exchange_ops(previous);
}

}  // namespace
