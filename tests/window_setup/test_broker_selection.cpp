// The main window before any login: what the constructor builds, the seven
// Connect buttons with the broker each selects, the Binance layout and its
// undoing when another broker is chosen, the information carousel, the
// login host, and the close handler.
#include "setup_fixture.h"

#include "platform/settings.h"

#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace setup_test;

// Renders an icon to pixels so that two icons can be compared by what they show, since QIcon has
// no equality operator. Both sides of a comparison go through the same 17 by 17 size, so scaling
// cannot make equal icons differ.
QImage icon_image(const QIcon& icon)
{
    return icon.pixmap(QSize(17, 17)).toImage();
}

// What one Connect button selects.
struct BrokerCase {
    const char* button;
    // Expected in session().broker_name. Both Binance rows share it and differ in the selected
    // text and the testnet flag.
    const char* broker_name;
    const char* selected;
    std::optional<bool> testnet;  // nullopt: left as it was
    const char* icon;             // bundle icon; empty: the Deriv picture file
    bool binance_layout;
};

// The order matters to the layout checks: Pocket Option and Deriv come after the two Binance rows,
// so they also show that the Binance layout was undone.
const BrokerCase kBrokers[] = {
    {"olympConnectBtn", "Olymp Trade", "Olymp Trade", std::nullopt, "OlympTradeIcon.png", false},
    {"IQConnectBtn", "IQ Option", "IQ Option", std::nullopt, "VO_VaviveIcon.png", false},
    {"quotexConnectBtn", "Quotex", "Quotex", std::nullopt, "QuotexIcon.png", false},
    {"binanceConnectBtn", "Binance", "Binance", false, "BinanceIcon.png", true},
    {"binanceTestConnectBtn", "Binance", "Binance Test", true, "BinanceIcon.png", true},
    {"pocketOptionConnectBtn", "Pocket Option", "Pocket Option", std::nullopt, "PocketOptionIcon.png", false},
    {"derivConnectBtn", "Deriv", "Deriv", std::nullopt, "", false},
};

// The widgets the Binance layout changes, and how they look.
struct Looks {
    // Texts of label_32, label_40 and label_38, in that order; a test compares them by position.
    std::vector<QString> captions;
    std::vector<bool> shown;
    // Filled in the order of the name list in looks(), so index 1 is durationEdit.
    std::vector<QRect> geometries;
    bool operator==(const Looks&) const = default;
};

// Runs the window with the test's root as the working directory, because the Deriv picture is
// looked up in an image folder there.
class WindowBrokerSelection : public SetupTest {
protected:
    // The picture and the working directory are prepared before the base set-up, so that a window
    // built after that finds the file. With the order reversed the Deriv tile could come up
    // without its picture.
    void SetUp() override
    {
        // The image folder of the working directory holds the Deriv picture.
        QDir(denv.env.root()).mkpath(QStringLiteral("image"));
        // One solid colour keeps the check simple: the pixel at (0, 0) is red however the tile
        // scales the picture.
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(denv.env.path(QStringLiteral("image/deriv.png"))));
        // The working directory belongs to the whole process, so the old one is kept and put back
        // for the tests that follow.
        previous_dir_ = QDir::currentPath();
        QDir::setCurrent(denv.env.root());
        SetupTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the base tears down while the working directory is still the
        // test's root, and the directory is restored last.
        SetupTest::TearDown();
        QDir::setCurrent(previous_dir_);
    }

    // Takes a snapshot of the widgets that the Binance layout touches. Two snapshots are equal
    // when the captions, the hidden flags and the geometries all agree, so one comparison covers
    // the whole layout.
    Looks looks() const
    {
        Looks l;
        for (const char* name : {"label_32", "label_40", "label_38"})
            l.captions.push_back(form<QLabel>(name)->text());
        // isHidden() reports the widget's own hidden flag. isVisible() would also be false for a
        // widget on a page of the stack that is not current, and would say nothing about the
        // layout.
        for (const char* name : {"martingle_tt", "label_57", "checkBox_3", "label_58", "filter_tt", "groupBox_11",
                                 "groupBox_13", "groupBox_10", "label_59", "label_63", "checkBox_7", "groupBox_17",
                                 "groupBox_18", "groupBox_19", "groupBox_20", "groupBox_21", "groupBox_24",
                                 "groupBox_22", "groupBox_23", "martingle_tt_2"})
            l.shown.push_back(!form<QWidget>(name)->isHidden());
        for (const char* name : {"label_38", "durationEdit", "label_60", "checkBox", "groupBox_12", "groupBox_14",
                                 "checkBox_newsFilter", "label_65", "groupBox_26", "groupBox_25"})
            l.geometries.push_back(form<QWidget>(name)->geometry());
        return l;
    }

    // Counts the carousel lines whose style holds the highlight colour. The tests expect 1 for a
    // valid page and 0 for a page number out of range.
    int marked_lines() const
    {
        int marked = 0;
        for (const char* name : {"line_3", "line_4", "line_5"})
            if (form<QFrame>(name)->styleSheet().contains(QLatin1String("#2F50FF")))
                ++marked;
        return marked;
    }

    QString previous_dir_;
};

// Checks the state before any login, when the page index is 0 and no broker is selected.
TEST_F(WindowBrokerSelection, TheMainWindowStartsOnTheStartPage)
{
    EXPECT_TRUE(window->isLoginSafe);
    EXPECT_FALSE(window->isInit);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pexaron Signal v5.1"));
    EXPECT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    EXPECT_TRUE(form<QGroupBox>("groupBox_16")->isHidden());
    EXPECT_TRUE(form<QLabel>("win_perc")->isHidden());
    ASSERT_NE(window->circularProgress, nullptr);
    auto* gauge_layout = window->findChild<QVBoxLayout*>(QStringLiteral("cp_vlayout"));
    ASSERT_NE(gauge_layout, nullptr);
    // indexOf() gives -1 for a widget that is not in the layout, so 0 or more proves that the
    // gauge was inserted.
    EXPECT_GE(gauge_layout->indexOf(window->circularProgress), 0);
    EXPECT_EQ(window->brokerSelected, QString());
    EXPECT_EQ(window->totalRows, 0);

    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Demo"));
    // Style sheets are compared as exact text, line break included, so a change of spacing in the
    // window's string fails here too.
    EXPECT_EQ(form<QLineEdit>("lineEdit")->styleSheet(), QStringLiteral("color:#FF7803;\nbackground-color:#1D273A"));
    EXPECT_EQ(form<QLabel>("TotalAmount")->styleSheet(), QStringLiteral("color:#FF7803"));

    const std::pair<const char*, const char*> tips[] = {
        {"profit_tooltip", "Target Profits= Capital + profit"},
        {"stoplost_tooltip", "Stop Loss = Capital - loss"},
        {"martingle_tt", "Next Trade Amount = lost amount x Multiplyer amount"},
        {"filter_tt", "Profit Filter = Profit payout by broker"},
    };
    for (const auto& [name, tip] : tips)
        EXPECT_EQ(form<QLabel>(name)->toolTip(), QString::fromLatin1(tip)) << name;

    // The Deriv tile shows the picture of the image folder.
    const QPixmap deriv = form<QLabel>("label_12")->pixmap(Qt::ReturnByValue);
    // Stops the test on a missing picture, since a null pixmap has no pixel to read below.
    ASSERT_FALSE(deriv.isNull());
    EXPECT_EQ(deriv.toImage().pixelColor(0, 0), QColor(Qt::red));

    // The carousel shows its first page with the first line marked.
    EXPECT_EQ(form<QStackedWidget>("stackedWidget_2")->currentIndex(), 0);
    // The marked and the unmarked style differ in their leading spaces as well as in the colour,
    // and both are compared literally.
    EXPECT_EQ(form<QFrame>("line_3")->styleSheet(), QStringLiteral("\n            color:#2F50FF;"));
    EXPECT_EQ(form<QFrame>("line_4")->styleSheet(), QStringLiteral("\n        color:rgba(255,255,255,0.2);"));
    EXPECT_EQ(form<QFrame>("line_5")->styleSheet(), QStringLiteral("\n        color:rgba(255,255,255,0.2);"));
}

TEST_F(WindowBrokerSelection, EachConnectButtonSelectsItsBroker)
{
    for (const BrokerCase& c : kBrokers) {
        SCOPED_TRACE(c.button);
        // Starts from the opposite of what the button should set. Binance expects false and starts
        // at true, Binance Test expects true and starts at false. The other rows have nullopt,
        // start at true and must still be true afterwards.
        gv().testnet = !c.testnet.value_or(false);  // unchanged unless the button sets it
        const bool testnet_before = gv().testnet.load();
        // Any value other than -1 would do; it makes the reset to -1 by the button visible.
        gv().login_ok = 5;
        choose_and_close(c.button);

        EXPECT_EQ(session().broker_name.get(), std::optional<std::string>(c.broker_name));
        EXPECT_EQ(window->brokerSelected, QString::fromLatin1(c.selected));
        EXPECT_EQ(gv().testnet.load(), c.testnet.value_or(testnet_before));
        EXPECT_EQ(gv().login_ok.load(), -1);
        // The dialog was closed: the start page stays.
        EXPECT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 0);
        EXPECT_FALSE(window->isInit);

        // An empty icon text has the terminating zero as its first character, so the Deriv row
        // takes the other branch.
        if (*c.icon) {
            EXPECT_EQ(gv().broker_icon.get(), c.icon);
            EXPECT_EQ(icon_image(form<QToolButton>("switchBroker")->icon()),
                      icon_image(QIcon(QStringLiteral(":/Icons/") + QString::fromLatin1(c.icon))));
        } else {
            // The Deriv picture is a file and not a bundled icon, so broker_icon holds its full
            // path here.
            const QString picture = global_value::resource_path(QStringLiteral("deriv.png"));
            EXPECT_EQ(QString::fromStdString(gv().broker_icon.get()), picture);
            EXPECT_TRUE(picture.endsWith(QLatin1String("image/deriv.png")));
            EXPECT_EQ(icon_image(form<QToolButton>("switchBroker")->icon()), icon_image(QIcon(picture)));
        }
        // Compares two truth values, which checks both directions: a Binance row must show the
        // caption, and any other row must not show it.
        EXPECT_EQ(form<QLabel>("label_32")->text() == QLatin1String("Size"), c.binance_layout);
        EXPECT_EQ(form<QLabel>("label_40")->text() == QLatin1String("Leverage"), c.binance_layout);
        EXPECT_EQ(form<QWidget>("groupBox_10")->isHidden(), c.binance_layout);
    }
    // Choosing a broker and closing its dialog asks for no message box in any of the seven cases.
    EXPECT_TRUE(boxes.requests.empty());
}

TEST_F(WindowBrokerSelection, OnlyTheLiveExchangeClearsTheListAndShowsLive)
{
    // Puts one trade into the list, so that there is something for the live exchange to clear.
    window->update_or_add_by_user_id("1", "EURUSD", "call", "2024-05-01 11:00:00.000000", "2024-05-01 11:01:00", 5);
    ASSERT_EQ(window->totalRows, 1);
    // The item count is read instead of assumed, because it need not equal totalRows.
    const int rows = form<QListWidget>("listWidget")->count();

    // The test exchange comes first, while the list is still filled; after the live exchange the
    // list would be empty and prove nothing.
    choose_and_close("binanceTestConnectBtn");
    EXPECT_EQ(form<QListWidget>("listWidget")->count(), rows);
    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Demo"));

    choose_and_close("binanceConnectBtn");
    EXPECT_EQ(form<QListWidget>("listWidget")->count(), 0);
    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Live"));
    EXPECT_EQ(form<QLineEdit>("lineEdit")->styleSheet(), QStringLiteral("color:#07D01E;\nbackground-color:#1D273A"));
    EXPECT_EQ(form<QLabel>("TotalAmount")->styleSheet(), QStringLiteral("color:#07D01E"));
}

TEST_F(WindowBrokerSelection, LeavingBinanceRestoresTheOtherBrokersLayout)
{
    // Taken before any broker is chosen; every return from Binance is measured against this one
    // snapshot.
    const Looks before = looks();
    for (const char* binance : {"binanceConnectBtn", "binanceTestConnectBtn"}) {
        // Each Binance button is paired with each of the two other brokers, which gives four round
        // trips on the same window. An error left by one trip shows up in the next.
        for (const char* other : {"IQConnectBtn", "derivConnectBtn"}) {
            SCOPED_TRACE(std::string(binance) + " then " + other);
            choose_and_close(binance);
            const Looks futures = looks();
            // Without a real difference here, the later comparison with the first snapshot would
            // pass even if nothing had been restored.
            EXPECT_NE(futures, before);
            EXPECT_EQ(futures.captions, (std::vector<QString>{"Size", "Leverage", "x"}));
            for (bool shown : futures.shown)
                EXPECT_FALSE(shown);
            // Index 1 is durationEdit, the second name in the geometry list of looks().
            EXPECT_EQ(futures.geometries[1], QRect(5, 20, 50, 19));

            // Choosing Binance again keeps the futures form as it is.
            choose_and_close(binance);
            // A second choice must not take the futures form for the ordinary one, or the return
            // to the other broker below would restore the wrong layout.
            EXPECT_EQ(looks(), futures);

            choose_and_close(other);
            EXPECT_EQ(looks(), before);
            // A live display chosen for the exchange does not carry over.
            EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Demo"));
            EXPECT_EQ(form<QLabel>("TotalAmount")->styleSheet(), QStringLiteral("color:#FF7803"));
        }
    }
}

TEST_F(WindowBrokerSelection, TheCarouselStepsRoundInBothDirections)
{
    auto* pages = form<QStackedWidget>("stackedWidget_2");
    auto* back = form<QToolButton>("toolButton");
    auto* forward = form<QToolButton>("toolButton_2");
    const char* const lines[] = {"line_3", "line_4", "line_5"};

    // Two full rounds from page 0. The step from 2 to 0 shows the wrap, and the walk ends on page
    // 0, where the backward walk starts.
    const std::vector<int> forward_pages = {1, 2, 0, 1, 2, 0};
    for (int expected : forward_pages) {
        forward->click();
        EXPECT_EQ(pages->currentIndex(), expected);
        EXPECT_EQ(marked_lines(), 1);
        EXPECT_TRUE(form<QFrame>(lines[expected])->styleSheet().contains(QLatin1String("#2F50FF")));
    }
    // The first step back from page 0 wraps to 2, and so does the last one, so the walk ends on
    // page 2.
    const std::vector<int> back_pages = {2, 1, 0, 2};
    for (int expected : back_pages) {
        back->click();
        EXPECT_EQ(pages->currentIndex(), expected);
        EXPECT_EQ(marked_lines(), 1);
        EXPECT_TRUE(form<QFrame>(lines[expected])->styleSheet().contains(QLatin1String("#2F50FF")));
    }
    // Page 2 is current, so line_3 is unmarked. The text set by a step has a space after the
    // colon, unlike the one the window starts with.
    EXPECT_EQ(form<QFrame>("line_3")->styleSheet(), QStringLiteral("\n        color: rgba(255,255,255,0.2);"));

    // A page number out of range marks none.
    window->changeTextWidgetLineColor(3);
    // Pages run from 0 to 2, so 3 matches no line, and the mark that line_5 held is taken away as
    // well.
    EXPECT_EQ(marked_lines(), 0);
}

TEST_F(WindowBrokerSelection, ClosingTheWindowClosesOnlyAQuotexClient)
{
    // The field closes is how often the client made for the case must have been closed.
    struct Case {
        std::optional<std::string> broker;
        bool logged_in;
        int closes;
    };
    // The second case has Quotex chosen but no client, so the close handler must cope with a null
    // pointer. The last one is the single case with a close.
    const Case cases[] = {
        {std::nullopt, false, 0},
        {"Quotex", false, 0},
        {"IQ Option", true, 0},
        {"Olymp Trade", true, 0},
        {"Quotex", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broker.value_or("none"));
        // A new client for each case starts its close counter at 0, so the expected numbers do not
        // add up across cases.
        auto fresh = std::make_shared<FakeClient>();
        session().broker_name.set(c.broker);
        // Without a login the session holds no client, and fresh must then stay untouched.
        session().login_broker.set(c.logged_in ? fresh : nullptr);
        // The previous case closed the window, so it is shown again to make this close a real one.
        window->show();
        EXPECT_TRUE(window->close());
        EXPECT_EQ(fresh->closed.load(), c.closes);
    }
}

TEST_F(WindowBrokerSelection, ALoginHostOnlyHandsTheResultOn)
{
    // Emptied first, so that the wait below ends on the message of this login and not on an
    // earlier one.
    gv().return_message.set("");
    DashboardWindow host(QStringLiteral("someone@example.com"), QStringLiteral("pw"), 1);
    EXPECT_FALSE(host.isLoginSafe);
    EXPECT_EQ(host.ui, nullptr);
    EXPECT_EQ(host.email, QStringLiteral("someone@example.com"));
    ASSERT_TRUE(host._Login_thread);
    // No broker was chosen: the login fails, and the host only hands that on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gv().return_message.get().empty(); }, 30000));
    // The thread has to end before host goes out of scope, because it belongs to that window. The
    // events are then processed so that a result still queued reaches the host.
    ASSERT_TRUE(host._Login_thread->wait(30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(gv().check_connect_ok.load());
    EXPECT_NE(gv().return_message.get().find("No broker was chosen"), std::string::npos);

    // A success changes the two shared values and nothing else.
    session().broker_name.set("IQ Option");
    session().Email.set("someone@example.com");
    session().login_broker.set(client);
    gv().login_ok = 1;
    host.Login_OK(true, QStringLiteral("Login OK"));
    EXPECT_TRUE(gv().check_connect_ok.load());
    EXPECT_EQ(gv().return_message.get(), "Login OK");
    EXPECT_FALSE(host._thread_Period_update_balance);
    EXPECT_FALSE(host._thread_Period_check_news);
    EXPECT_FALSE(host._thread_Period_update_winrate);
    EXPECT_TRUE(client->modes().empty());
    // No trade history was created, which a session start would have done.
    EXPECT_FALSE(QFile::exists(global_value::get_db()));
    EXPECT_TRUE(boxes.requests.empty());
}

}  // namespace
