// The signal-source dialog: opening state, card choice, the save rule (with
// the key checks), the close rule (also for Escape) and the stored key.
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/subscription_window.h"
#include "dialog_test_support.h"
#include "support/output_capture.h"
#include "support/url_catcher.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using DuraZavuzovi::MsgBoxDialog;
using DuraZavuzovi::SubscriptionWindow;

// Drives SubscriptionWindow through child widgets found by object name and checks what it leaves
// in the shared global_value state, in the per-broker QSettings store and in its signalSelected
// emissions. A test sets the broker, the stored key and the key in force before it builds a
// window, because the window takes its opening state from them. The handler that answers a notice
// box is registered before the click that raises the box. That handler copies the texts into a
// Box, which the test reads once the dialog has been answered.
struct Box {
    int count = 0;
    QString title, info, button, link, link_line;
};

// Takes copies instead of keeping the pointer, since the callers look at the Box after the dialog
// has been closed. count goes up by one per call, so a value of 1 also shows that the same Box was
// not filled twice.
void read_box(MsgBoxDialog* d, Box& box)
{
    ++box.count;
    box.title = dialog_test::child<QLabel>(d, "titleText")->text();
    box.info = dialog_test::child<QPlainTextEdit>(d, "infoText")->toPlainText();
    box.button = dialog_test::child<QPushButton>(d, "btnText")->text();
    box.link = d->link();
    box.link_line = dialog_test::child<QLabel>(d, "optionalText")->text();
}

// Closes the next notice box (with "X"), recording it.
void close_next_box(Box& box)
{
    // The handler holds box by reference, so the caller's Box has to stay alive until the dialog
    // has appeared and been answered. The texts are read before the click, because the click
    // closes the dialog.
    dialog_test::on_next<MsgBoxDialog>([&box](MsgBoxDialog* d) {
        read_box(d, box);
        dialog_test::child<QToolButton>(d, "closeBtn")->click();
    });
}

// Sends a release without a press before it, and with the right button. A card chosen this way
// shows that the choice hangs on the release alone and is not limited to the left button.
void release_on(QWidget* w)
{
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the event may live on the stack and the
    // caller can check the outcome on its next line.
    QCoreApplication::sendEvent(w, &release);
}

class SubscriptionTest : public testing::Test {
protected:
    // Runs before each test's own body, so a test that wants another broker or key in force sets
    // it again afterwards and only then builds the window.
    void SetUp() override
    {
        dialog_test::set_broker("IQ Option");
        auto& state = global_value::state();
        // These two flags are the reverse of what a new window should choose, so the opening test
        // passes only if the window sets both of them itself.
        state.tradingView_selected = false;  // whatever was chosen before
        state.proSignal_selected = true;
        state.privateSignal_text.set("");
        // The window shows this address with /index.php added in label_3, which the opening test
        // checks.
        state.base.set("https://vendor.example.org");
        env.env.set("vendor/free_signal_key_url", "https://vendor.example.org/free-key");
        env.env.set("vendor/tutorial_url", "https://video.example.org/tutorial");
    }
    // Writes to the store the window itself reads. Organization, broker and key name must all be
    // spelled as the window spells them; a difference would give an empty value and no error.
    void store_key(const QString& broker, const QString& key)
    {
        QSettings(QStringLiteral("Dozudiru_Rovoz_UvirUrovAdiro_DUde"), broker)
            .setValue(QStringLiteral("lineEdit_MQTT_key"), key);
    }
    // A key that was never stored and one stored as empty text both come back as an empty string.
    QString stored_key(const QString& broker)
    {
        return QSettings(QStringLiteral("Dozudiru_Rovoz_UvirUrovAdiro_DUde"), broker)
            .value(QStringLiteral("lineEdit_MQTT_key"))
            .toString();
    }
    // lineEdit is the field on the page with the two cards; the single-card Binance page has
    // lineEdit_2, so Binance tests must pass that name.
    QLineEdit* key(SubscriptionWindow& w, const char* name = "lineEdit") { return dialog_test::child<QLineEdit>(&w, name); }
    void save(SubscriptionWindow& w) { dialog_test::child<QPushButton>(&w, "pushButton")->click(); }
    void close(SubscriptionWindow& w) { dialog_test::child<QToolButton>(&w, "closeBtn")->click(); }

    // As a member it is built before SetUp runs, which already needs it to set the vendor
    // addresses.
    dialog_test::DialogEnv env;
};

TEST_F(SubscriptionTest, OpensWithTheOwnKeyChosenAndTheStoredKey)
{
    store_key("IQ Option", "my-topic");
    SubscriptionWindow w;
    auto& state = global_value::state();
    EXPECT_TRUE(state.tradingView_selected.load());
    EXPECT_FALSE(state.proSignal_selected.load());
    EXPECT_EQ(dialog_test::child<QStackedWidget>(&w, "stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(key(w)->text(), QStringLiteral("my-topic"));
    // Both pages' fields receive the stored key, although only page 0 is on show.
    EXPECT_EQ(key(w, "lineEdit_2")->text(), QStringLiteral("my-topic"));
    EXPECT_TRUE(key(w)->isEnabled());
    // The border colour is what marks a card: #2F50FF when it is chosen, #1D273A when it is not.
    EXPECT_TRUE(dialog_test::child<QGroupBox>(&w, "tradingView")->styleSheet().contains("border: 3px solid #2F50FF;"));
    EXPECT_TRUE(dialog_test::child<QGroupBox>(&w, "proSignal")->styleSheet().contains("border: 3px solid #1D273A;"));
    EXPECT_EQ(dialog_test::child<QLabel>(&w, "label_3")->text(), QStringLiteral("https://vendor.example.org/index.php"));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.parent(), nullptr);
}

TEST_F(SubscriptionTest, NoStoredKeyLeavesBothFieldsEmpty)
{
    SubscriptionWindow w;
    EXPECT_EQ(key(w)->text(), QString());  // the form's sample key does not remain
    EXPECT_EQ(key(w, "lineEdit_2")->text(), QString());
}

TEST_F(SubscriptionTest, FormLayout)
{
    SubscriptionWindow w;
    EXPECT_EQ(w.objectName(), QStringLiteral("SubscriptionUI"));
    EXPECT_EQ(w.size(), QSize(661, 457));
    // Minimum and maximum equal to the size mean that the user cannot resize the dialog, which the
    // fixed child geometries below rely on.
    EXPECT_EQ(w.minimumSize(), QSize(661, 457));
    EXPECT_EQ(w.maximumSize(), QSize(661, 457));
    auto* stack = dialog_test::child<QStackedWidget>(&w, "stackedWidget");
    EXPECT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->widget(0)->objectName(), QStringLiteral("page_3"));
    EXPECT_EQ(stack->widget(1)->objectName(), QStringLiteral("page_5"));
    EXPECT_EQ(stack->geometry(), QRect(60, 40, 551, 321));
    EXPECT_EQ(dialog_test::child<QPushButton>(&w, "pushButton")->geometry(), QRect(105, 374, 459, 46));
    EXPECT_EQ(dialog_test::child<QGroupBox>(&w, "tradingView")->geometry(), QRect(280, 0, 201, 248));
    EXPECT_EQ(dialog_test::child<QGroupBox>(&w, "proSignal")->geometry(), QRect(50, 0, 201, 248));
    EXPECT_EQ(dialog_test::child<QGroupBox>(&w, "tradingView_2")->geometry(), QRect(45, 0, 459, 251));
    EXPECT_EQ(dialog_test::child<QLabel>(&w, "label_2")->text(), QStringLiteral("Vez Edoved"));
    EXPECT_EQ(dialog_test::child<QPlainTextEdit>(&w, "plainTextEdit_2")->toPlainText(),
              QStringLiteral("Please input your signal key\n obtained from TradingView\n              or MT4.\n\n"));
    auto* box = dialog_test::child<QPlainTextEdit>(&w, "plainTextEdit_7");
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // ReturnByValue selects the overload that returns a copy, so a label without a picture gives a
    // null pixmap to test, not a null pointer.
    EXPECT_FALSE(dialog_test::child<QLabel>(&w, "label_4")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(dialog_test::child<QLabel>(&w, "label")->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(dialog_test::child<QLabel>(&w, "label_13")->text(), QString());
    EXPECT_EQ(dialog_test::child<QLabel>(&w, "label_15")->text(), QString());
}

TEST_F(SubscriptionTest, CardChoice)
{
    SubscriptionWindow w;
    auto& state = global_value::state();
    release_on(dialog_test::child<QGroupBox>(&w, "proSignal"));
    EXPECT_FALSE(state.tradingView_selected.load());
    EXPECT_TRUE(state.proSignal_selected.load());
    EXPECT_FALSE(key(w)->isEnabled());
    EXPECT_TRUE(dialog_test::child<QGroupBox>(&w, "proSignal")->styleSheet().contains("border: 3px solid #2F50FF;"));
    // The whole style text is compared, so a handler that appended its border rule once more on
    // the second release would be caught.
    const QString marked = dialog_test::child<QGroupBox>(&w, "proSignal")->styleSheet();
    release_on(dialog_test::child<QGroupBox>(&w, "proSignal"));  // again: nothing changes
    EXPECT_EQ(dialog_test::child<QGroupBox>(&w, "proSignal")->styleSheet(), marked);
    release_on(dialog_test::child<QGroupBox>(&w, "tradingView"));
    EXPECT_TRUE(state.tradingView_selected.load());
    EXPECT_FALSE(state.proSignal_selected.load());
    EXPECT_TRUE(key(w)->isEnabled());
}

TEST_F(SubscriptionTest, TypingStoresTheFieldAtOnce)
{
    SubscriptionWindow w;
    // setText emits textChanged but not textEdited, so a store hooked to textEdited would fail
    // here. The blanks around the text are stored as well; judging the key is left to the save.
    key(w)->setText("  typed ");
    EXPECT_EQ(stored_key("IQ Option"), QStringLiteral("  typed "));
    EXPECT_EQ(global_value::state().privateSignal_text.get(), "");  // not in force until saved
}

// With the own key chosen, only a valid key is emitted and put in force; any other raises a box,
// keeps the dialog open and leaves the old key in force. With the vendor card chosen the save goes
// through whatever the field holds. The field still counts there: an empty or valid text replaces
// the key in force, while "a/#" leaves "old" as it was.
TEST_F(SubscriptionTest, SaveRules)
{
    struct Case {
        const char* name;
        bool vendor;           // the vendor card chosen before saving
        const char* key;       // the key field's text
        const char* in_force;  // privateSignal_text before
        bool saved;            // the dialog closed with an emission
        // The first signal argument: 1 for the vendor card, 2 for the own key. The emitted key is
        // empty for type 1 even when the field held a valid one.
        int type;
        const char* emitted_key;
        const char* in_force_after;
        // Empty or blank text is answered as a missing key; wildcards and blanks around a key are
        // answered as an invalid one.
        const char* box_title;  // the box shown instead, if any
    };
    const Case cases[] = {
        {"own key", false, "my-topic", "", true, 2, "my-topic", "my-topic", ""},
        {"own key, blank", false, "   ", "old", false, 0, "", "old", "Signal Key is Required !"},
        {"own key, empty", false, "", "old", false, 0, "", "old", "Signal Key is Required !"},
        {"own key, wildcard #", false, "alerts/#", "old", false, 0, "", "old", "Invalid Signal Key"},
        {"own key, wildcard +", false, "alerts/+/x", "old", false, 0, "", "old", "Invalid Signal Key"},
        {"own key, blanks around", false, " my-topic ", "old", false, 0, "", "old", "Invalid Signal Key"},
        {"vendor, empty key", true, "", "old", true, 1, "", "", ""},
        {"vendor, key carried", true, "my-topic", "", true, 1, "", "my-topic", ""},
        {"vendor, bad key not put in force", true, "a/#", "old", true, 1, "", "old", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state outlives the window, so each case sets its own starting key instead of
        // inheriting the result of the case before.
        global_value::state().privateSignal_text.set(c.in_force);
        SubscriptionWindow w;
        QSignalSpy spy(&w, &SubscriptionWindow::signalSelected);
        if (c.vendor)
            w.ProSignalSelected();
        // Choosing the vendor card disables the field, but that blocks only the user's input;
        // setText still works, so the vendor cases can carry a key.
        key(w)->setText(QString::fromLatin1(c.key));
        Box box;
        if (!c.saved)
            close_next_box(box);
        // The window has to be visible first, or isVisible() after the save could not tell a
        // closed dialog from one that stayed open.
        w.show();
        save(w);
        if (c.saved) {
            // Stops here if nothing was emitted, since spy.at(0) below needs at least one entry.
            ASSERT_EQ(spy.count(), 1);
            EXPECT_EQ(spy.at(0).at(0).toInt(), c.type);
            EXPECT_EQ(spy.at(0).at(1).toString(), QString::fromLatin1(c.emitted_key));
            EXPECT_FALSE(w.isVisible());
            EXPECT_EQ(w.result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(spy.count(), 0);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(box.count, 1);
            EXPECT_EQ(box.title, QString::fromLatin1(c.box_title));
        }
        EXPECT_EQ(global_value::state().privateSignal_text.get(), c.in_force_after);
        w.hide();
    }
}

TEST_F(SubscriptionTest, KeyRequiredBoxTexts)
{
    SubscriptionWindow w;
    Box box;
    close_next_box(box);
    w.show();
    // Nothing is stored for the broker in this test, so the save meets an empty field.
    save(w);
    EXPECT_EQ(box.title, QStringLiteral("Signal Key is Required !"));
    EXPECT_EQ(box.info, QStringLiteral("To run the Pexaron you need input the Signal Key from TradingView/ MT4 or you "
                                       "can try our Free Signal Key from our Website."));
    EXPECT_EQ(box.button, QStringLiteral("  Get Free Signal Key  "));
    // The link and the tutorial line come from the two vendor settings made in SetUp.
    EXPECT_EQ(box.link, QStringLiteral("https://vendor.example.org/free-key"));
    EXPECT_TRUE(box.link_line.contains(QLatin1String("https://video.example.org/tutorial")));
    EXPECT_TRUE(box.link_line.contains(QLatin1String("Watch Tutorial")));
}

// The box's main button leads to the free signal key page; with that
// address not set, pressing it names the empty setting, on the console and
// in a notice of its own.
TEST_F(SubscriptionTest, FreeKeyButtonOpensThePageOrNamesTheEmptySetting)
{
    struct Case {
        const char* what;
        const char* page;
        // Object name of the button pressed in the first box; a second box is answered with
        // closeBtn.
        const char* closed_with;  // in the key-required box
        bool opened;
        bool said;
    };
    const Case cases[] = {
        {"page set", "https://vendor.example.org/free-key", "btnText", true, false},
        {"page not set", "", "btnText", false, true},
        {"page not set, box closed", "", "closeBtn", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.env.set("vendor/free_signal_key_url", c.page);
        test_support::UrlCatcher urls;
        std::vector<Box> boxes;
        dialog_test::EveryDialog<MsgBoxDialog> driver([&](MsgBoxDialog* d) {
            // emplace_back returns the new element, so the box is read straight into the vector.
            // The size already counts it, which is why 1 means the first box on the next line.
            read_box(d, boxes.emplace_back());
            const char* button = boxes.size() == 1 ? c.closed_with : "closeBtn";
            // The two buttons are of different classes, and child looks a widget up by class as
            // well as by name.
            if (std::string(button) == "btnText")
                dialog_test::child<QPushButton>(d, button)->click();
            else
                dialog_test::child<QToolButton>(d, button)->click();
        });
        SubscriptionWindow w;
        w.show();
        // Started right before the save, so that only what the save prints is searched for the
        // setting's name.
        test_support::OutputCapture output;
        save(w);
        const std::string printed = output.text();

        ASSERT_EQ(boxes.size(), c.said ? 2u : 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Signal Key is Required !"));
        EXPECT_EQ(urls.opened.size(), c.opened ? 1 : 0);
        const std::string named = "(setting vendor/free_signal_key_url)";
        EXPECT_EQ(test_support::lines_with(printed, named).size(), c.said ? 1u : 0u) << printed;
        if (c.said) {
            EXPECT_EQ(boxes[1].info,
                      QStringLiteral("The free signal key address is not set (setting vendor/free_signal_key_url)."));
            EXPECT_EQ(boxes[1].button, QStringLiteral("  OK  "));
        }
        // Whichever way the box is answered, the refused save puts no key in force.
        EXPECT_EQ(global_value::state().privateSignal_text.get(), "");
    }
}

TEST_F(SubscriptionTest, SignalReceiverReadsTheKeyInForceDuringTheEmission)
{
    SubscriptionWindow w;
    std::string seen;
    // The receiver reads the state while the signal is being emitted, so the window must put the
    // key in force first and emit second. With the order reversed, seen would stay empty.
    QObject::connect(&w, &SubscriptionWindow::signalSelected,
                     [&](int, const QString&) { seen = global_value::state().privateSignal_text.get(); });
    key(w)->setText("topic-1");
    save(w);
    EXPECT_EQ(seen, "topic-1");
}

TEST_F(SubscriptionTest, BinanceOffersTheOwnKeyOnly)
{
    dialog_test::set_broker("Binance");
    // Keys are stored per broker, so this one goes under Binance, and before the window is built.
    store_key("Binance", "bn-topic");
    SubscriptionWindow w;
    EXPECT_EQ(dialog_test::child<QStackedWidget>(&w, "stackedWidget")->currentIndex(), 1);
    EXPECT_EQ(w.key_field(), key(w, "lineEdit_2"));
    EXPECT_EQ(key(w, "lineEdit_2")->text(), QStringLiteral("bn-topic"));
    w.ProSignalSelected();  // no card can be chosen
    EXPECT_TRUE(global_value::state().tradingView_selected.load());
    key(w, "lineEdit_2")->setText("bn-topic-2");
    EXPECT_EQ(stored_key("Binance"), QStringLiteral("bn-topic-2"));
    QSignalSpy spy(&w, &SubscriptionWindow::signalSelected);
    save(w);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("bn-topic-2"));
    EXPECT_EQ(global_value::state().privateSignal_text.get(), "bn-topic-2");
}

TEST_F(SubscriptionTest, BinanceBlankKeyIsRefused)
{
    dialog_test::set_broker("Binance");
    SubscriptionWindow w;
    QSignalSpy spy(&w, &SubscriptionWindow::signalSelected);
    Box box;
    close_next_box(box);
    w.show();
    save(w);
    EXPECT_EQ(box.title, QStringLiteral("Signal Key is Required !"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(w.isVisible());
    w.hide();
}

// Closing without a save is allowed if a key that is not blank is in force or the vendor card is
// chosen; otherwise a box appears and the dialog stays. The text in the field does not count:
// "typed-not-saved" is there in each case, yet with "" in force the close is refused.
TEST_F(SubscriptionTest, CloseRules)
{
    struct Case {
        const char* name;
        const char* in_force;
        bool vendor;
        bool closes;
    };
    const Case cases[] = {
        {"no key in force", "", false, false},
        {"blank key in force", "  ", false, false},
        {"key in force", "topic", false, true},
        {"vendor chosen", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        global_value::state().privateSignal_text.set(c.in_force);
        SubscriptionWindow w;
        QSignalSpy spy(&w, &SubscriptionWindow::signalSelected);
        if (c.vendor)
            w.ProSignalSelected();
        key(w)->setText("typed-not-saved");
        // The close button, Escape and the window's close follow one rule.
        for (int way = 0; way < 3; ++way) {
            Box box;
            if (!c.closes)
                close_next_box(box);
            w.show();
            if (way == 0) {
                close(w);
            } else if (way == 1) {
                // QDialog answers Escape with reject(), not close(), so a rule kept only in
                // closeEvent would be missed this way.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&w, &escape);
            } else {
                w.close();
            }
            EXPECT_EQ(w.isVisible(), !c.closes) << way;
            EXPECT_EQ(box.count, c.closes ? 0 : 1) << way;
            // hide() does not go through the close rule, so a window that refused to close can be
            // put away without another box.
            w.hide();
        }
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(global_value::state().privateSignal_text.get(), c.in_force);
        // The field was stored as it was typed, though it was neither saved nor emitted.
        EXPECT_EQ(stored_key("IQ Option"), QStringLiteral("typed-not-saved"));
    }
}

// A blank inside a key is allowed, as in "alerts/trader 1", but not at either end, and a tab
// counts as a blank. The signs # and + are the wildcards of MQTT topic filters and are refused
// wherever they stand.
TEST(SignalKeys, Validity)
{
    EXPECT_TRUE(SubscriptionWindow::is_valid_signal_key("my-topic"));
    EXPECT_TRUE(SubscriptionWindow::is_valid_signal_key("alerts/trader 1"));
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key(""));
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key("  "));
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key("#"));
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key("a/+/b"));
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key(" a"));
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key("a\t"));
    // Joined from three parts so that the zero character really lies inside the text; a plain C
    // string would end at it and leave just "a".
    EXPECT_FALSE(SubscriptionWindow::is_valid_signal_key(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

}  // namespace
