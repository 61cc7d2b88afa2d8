// A store that cannot be kept privately (here a symbolic link) never leaves
// a session that trades wrongly, from the login the trader makes on the
// window's start page to the order at the broker's scripted peer:
// - without its trading settings the session trades at the stake the window
//   shows, and the window says why nothing is kept;
// - a trade history that cannot be opened fails the login, the first one and
//   a re-login alike, naming it, and no signal is traded; after a session
//   start that failed at it, the next login makes the start;
// - a history that became a link after the login is never written through:
//   the trade's record takes the road of a record that cannot be stored.
#include "iqoption_road.h"
#include "pocketoption_road.h"
#include "signal_road_fixture.h"
#include "window_login.h"

#include "global_value.h"
#include "robot/buy_contract.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using namespace e2e;

namespace {

const std::string kLink = " is not opened: it is a symbolic link, so it cannot be made readable by you alone.";

QByteArray file_bytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts a symbolic link at `file` to `target`, which keeps `text`.
void link_to(const QString& file, const QString& target, const QByteArray& text)
{
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(target, file));
}

struct BrokerCase {
    std::string name;
    std::function<std::unique_ptr<BrokerRoad>()> make;
};

void PrintTo(const BrokerCase& c, std::ostream* os)
{
    *os << c.name;
}

const BrokerCase kBrokers[] = {
    {"IqOption", [] { return std::make_unique<IqOptionRoad>(); }},
    {"PocketOption", [] { return std::make_unique<PocketOptionRoad>(); }},
};

// The road logged in from the window's start page.
class WindowLoginRoad : public RoadTestBase {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.log_in = login.way();
        return config;
    }
    void road_made() override
    {
        if (before_login)
            before_login();
    }

    // The trade history of the road's account.
    QString history() const
    {
        const std::string_view broker = road->broker_road().name();
        return global_value::get_db(std::string(broker), road->config().email);
    }

    // Moves the history to `elsewhere` and puts a link to it in its place;
    // what it holds.
    QByteArray move_history_behind_a_link(const QString& elsewhere) const
    {
        EXPECT_TRUE(QFile::rename(history(), elsewhere));
        EXPECT_TRUE(QFile::link(elsewhere, history()));
        const QByteArray kept = file_bytes(elsewhere);
        EXPECT_FALSE(kept.isEmpty());
        return kept;
    }

    // Runs once the road's folders exist, before the login.
    std::function<void()> before_login;
    WindowLogin login;
};

// Runs `step` on every login dialog as it closes, while it exists.
class OnLoginDialogClosed : public QObject {
public:
    explicit OnLoginDialogClosed(std::function<void(DuraZavuzovi::LoginDialogue*)> step) : step_(std::move(step))
    {
        qApp->installEventFilter(this);
    }
    ~OnLoginDialogClosed() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            if (auto* dialog = qobject_cast<DuraZavuzovi::LoginDialogue*>(watched))
                step_(dialog);
        return false;
    }

private:
    std::function<void(DuraZavuzovi::LoginDialogue*)> step_;
};

class RefusedHistoryAtLogin : public WindowLoginRoad, public ::testing::WithParamInterface<BrokerCase> {};

}  // namespace

// The trading settings store is a link: the session trades at the stake its
// field shows, and one box names the file and says that nothing is kept.
TEST_F(WindowLoginRoad, WithoutItsSettingsStoreTheSessionTradesAtTheStakeTheWindowShows)
{
    QString settings;
    before_login = [&] {
        const std::string_view broker = road->broker_road().name();
        settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   "/Dozudiru_Rovoz_UvirUrovAdiro_DUde/" + QString::fromUtf8(broker.data(), int(broker.size())) +
                   ".conf";
        link_to(settings, road->env.path("elsewhere.conf"), "[General]\namount=50\n");
    };
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    ASSERT_TRUE(road->arm());
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.WindowTitle.toStdString(), "Trading Settings");
    EXPECT_TRUE(shown[0].request.title.startsWith(QString::fromStdString("The store " + settings.toStdString() + kLink +
                                                                         " The trading settings are not kept")))
        << shown[0].request.title.toStdString();

    road->desk_outcomes(Json::array({0.82}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null()) << road->broker_road().transcript();
    const double shown_stake = road->window->findChild<QDoubleSpinBox*>(QStringLiteral("amountEdit"))->value();
    EXPECT_EQ(shown_stake, 1);
    EXPECT_EQ(order.value("price", Json()), Json(shown_stake));
    ASSERT_TRUE(trades_done(1));
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
    EXPECT_EQ(file_bytes(road->env.path("elsewhere.conf")), "[General]\namount=50\n");
}

// The history is a link before the first login: the login fails with a
// box naming it, the start page stays, trading cannot be armed and a signal
// places no order.
TEST_P(RefusedHistoryAtLogin, TheFirstLoginFailsNamingTheHistoryAndNoSignalIsTraded)
{
    before_login = [&] { link_to(history(), road->env.path("elsewhere.db"), "not a history"); };
    const std::string why = bring_up(GetParam().make());
    EXPECT_EQ(why, "the " + std::string(road->broker_road().name()) + " login failed: Login Error\nThe store " +
                       history().toStdString() + kLink);
    ASSERT_FALSE(login.boxes.empty());
    EXPECT_EQ(login.boxes.back().title.toStdString(), "Login Failed!!!");
    EXPECT_NE(gv().login_ok.load(), 1);
    EXPECT_EQ(gv().login_session->login_broker.get(), nullptr);
    EXPECT_EQ(road->window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(), 0);

    EXPECT_FALSE(road->arm());
    road->window->get_signal(QString::fromStdString(signal_record("EURUSD", "buy")));
    EXPECT_EQ(road->trades_started(), 0u);
    EXPECT_FALSE(any_order_frame());
    EXPECT_EQ(file_bytes(road->env.path("elsewhere.db")), "not a history");
}

INSTANTIATE_TEST_SUITE_P(Brokers, RefusedHistoryAtLogin, ::testing::ValuesIn(kBrokers), test_support::ParamName());

// The history becomes a link while the session runs and the broker link
// drops: the re-login fails naming the history, and the signals that come
// meanwhile are not traded.
TEST_F(WindowLoginRoad, AReloginWhoseHistoryIsALinkFailsNamingItAndNoSignalIsTraded)
{
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    ASSERT_TRUE(road->arm());
    const QString elsewhere = road->env.path("elsewhere.db");
    const QByteArray kept = move_history_behind_a_link(elsewhere);

    road->window->update_check_connect(false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !road->window->relogin_running; }, 60000));
    ASSERT_FALSE(login.boxes.empty());
    EXPECT_EQ(login.boxes.back().title.toStdString(), "Login Error");
    EXPECT_EQ(login.boxes.back().text.toStdString(), "Login Error\nThe store " + history().toStdString() + kLink);
    EXPECT_NE(gv().login_ok.load(), 1);

    const std::string record = signal_record("EURUSD", "buy");
    ASSERT_TRUE(road->publish(record));
    ASSERT_TRUE(handled(record));
    EXPECT_EQ(road->trades_started(), 0u);
    EXPECT_FALSE(any_order_frame());
    EXPECT_TRUE(file_bytes(elsewhere) == kept) << "the history was written through the link";
}

// The history becomes a link just as the first login succeeds, so the
// session's start fails at it; once it is mended, the next login from the
// start page makes that start: the session's workers run, the follower
// takes its client and a signal trades.
TEST_F(WindowLoginRoad, ALoginAfterASessionStartThatFailedStartsTheSession)
{
    QString elsewhere;
    bool spoil = true;
    // As the dialog of the first login that succeeded closes: its login
    // thread has opened the history, the session's start comes next.
    OnLoginDialogClosed closed([&](DuraZavuzovi::LoginDialogue* d) {
        if (d->succeeded() && spoil) {
            spoil = false;
            elsewhere = road->env.path("elsewhere.db");
            move_history_behind_a_link(elsewhere);
        }
    });

    const std::string why = bring_up(std::make_unique<IqOptionRoad>());
    EXPECT_FALSE(spoil);
    EXPECT_EQ(why, "the IQ Option login failed: Login Error\nThe store " + history().toStdString() + kLink);
    ASSERT_NE(gv().login_ok.load(), 1);
    EXPECT_FALSE(road->window->isInit);

    ASSERT_TRUE(QFile::remove(history()));
    ASSERT_TRUE(QFile::rename(elsewhere, history()));
    ASSERT_EQ(login.log_in_again(*road), "");
    auto& st = gv();
    EXPECT_TRUE(road->window->isInit);
    EXPECT_EQ(st.login_ok.load(), 1);
    EXPECT_FALSE(st.is_doing_reconnect.load());
    EXPECT_EQ(road->window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(), 1);
    for (QThread* worker : {static_cast<QThread*>(road->window->_thread_Period_update_balance.get()),
                            static_cast<QThread*>(road->window->_thread_Period_check_news.get()),
                            static_cast<QThread*>(road->window->_thread_Period_update_winrate.get())}) {
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(worker->isRunning());
    }
    EXPECT_NE(st.I_want_money.get(), nullptr);
    EXPECT_EQ(st.I_want_money.get(), st.login_session->login_broker.get());

    ASSERT_TRUE(road->arm());
    road->desk_outcomes(Json::array({0.82}));
    road->window->get_signal(QString::fromStdString(signal_record("EURUSD", "buy")));
    ASSERT_FALSE(next_order().is_null()) << road->broker_road().transcript();
    ASSERT_TRUE(trades_done(1));
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
}

// The history becomes a link after the login: the trade's record is not
// written through it; it takes the road of a record that cannot be stored
// (tried again, then a box with the record and the reason), and its row is
// still shown.
TEST_F(WindowLoginRoad, ARecordWhoseHistoryBecameALinkIsNotWrittenThroughIt)
{
    // Tried twice, without the pause between the tries.
    const struct StoreRetry {
        StoreRetry() { robot::set_store_retry(2, std::chrono::milliseconds(0)); }
        ~StoreRetry() { robot::set_store_retry(3, std::chrono::milliseconds(1000)); }
    } retry;
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    ASSERT_TRUE(road->arm());
    const QString elsewhere = road->env.path("elsewhere.db");
    const QByteArray kept = move_history_behind_a_link(elsewhere);

    road->desk_outcomes(Json::array({0.82}));
    signal("EURUSD", "buy");
    ASSERT_FALSE(next_order().is_null()) << road->broker_road().transcript();
    ASSERT_TRUE(trades_done(1));
    ASSERT_TRUE(boxes.wait_for(1));
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    const std::string info = shown[0].request.info.toStdString();
    EXPECT_NE(info.find("The trade could not be stored: order id "), std::string::npos) << info;
    EXPECT_NE(info.find("Last error: The store " + history().toStdString() + kLink), std::string::npos) << info;
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(file_bytes(elsewhere) == kept) << "the history was written through the link";
}
