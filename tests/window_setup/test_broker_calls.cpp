// The window never waits on a broker that does not answer: closing the old
// client of a re-login, the account switch and the balance read of a login
// run off the GUI thread, the slot returns while the broker still hangs, and
// the rest follows in its order once the broker answers.
#include "setup_fixture.h"

#include "DuraZavuzovi/broker_calls.h"

#include <QApplication>
#include <QDialog>

#include <condition_variable>

namespace {

using namespace setup_test;

// A client whose calls hang while the link is "down", until released.
class HangingClient : public FakeClient {
public:
    bool change_balance(const std::string& mode) override
    {
        hang("change_balance");
        return FakeClient::change_balance(mode);
    }
    std::optional<double> get_balance() override
    {
        hang("get_balance");
        return FakeClient::get_balance();
    }
    void close() override
    {
        hang("close");
        FakeClient::close();
    }

    void go_down()
    {
        std::lock_guard lock(mutex_);
        down_ = true;
    }
    void come_back()
    {
        {
            std::lock_guard lock(mutex_);
            down_ = false;
        }
        cv_.notify_all();
    }
    // How often a call was entered while the link was down.
    int hung(const std::string& call) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(hung_.begin(), hung_.end(), call));
    }
    bool any_on_gui_thread() const { return on_gui_; }

private:
    void hang(const std::string& call)
    {
        if (QThread::currentThread() == qApp->thread())
            on_gui_ = true;
        std::unique_lock lock(mutex_);
        if (!down_)
            return;
        hung_.push_back(call);
        cv_.notify_all();
        cv_.wait_for(lock, 60s, [this] { return !down_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool down_ = false;
    std::vector<std::string> hung_;
    std::atomic<bool> on_gui_{false};
};

class BrokerCallsTest : public SetupTest {
public:
    void SetUp() override
    {
        SetupTest::SetUp();
        client = hanging;
        denv.env.set("window/broker_wait_milliseconds", "20");
    }
    void TearDown() override
    {
        hanging->come_back();
        SetupTest::TearDown();
    }
    bool hanging_in(const std::string& call)
    {
        return QTest::qWaitFor([&] { return hanging->hung(call) >= 1; }, 10000);
    }

    std::shared_ptr<HangingClient> hanging = std::make_shared<HangingClient>();
};

}  // namespace

TEST_F(BrokerCallsTest, ALoginWhoseBalanceHangsShowsTheDashboardAndStartsTheSessionOnceAnswered)
{
    hanging->go_down();
    log_in_through("IQConnectBtn");
    // The window is on the dashboard while the broker has not answered.
    EXPECT_EQ(form<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    ASSERT_TRUE(hanging_in("change_balance"));
    EXPECT_EQ(window->_thread_Period_update_balance, nullptr);

    hanging->come_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->_thread_Period_update_balance != nullptr; }, 10000));
    EXPECT_TRUE(window->_thread_Period_update_winrate && window->_thread_Period_check_news);
    EXPECT_EQ(gv().Account_Mode.get(), "PRACTICE");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gv().Balance.get() == std::optional<double>(10000.0); }, 10000));
    EXPECT_FALSE(hanging->any_on_gui_thread());
}

// The window closes while the broker still hangs in the login's first
// calls: once it answers, the session that login began does not start.
TEST_F(BrokerCallsTest, ALoginWhoseBalanceIsStillToComeWhenTheWindowClosesStartsNoSession)
{
    hanging->go_down();
    log_in_through("IQConnectBtn");
    ASSERT_TRUE(hanging_in("change_balance"));
    window->close();

    hanging->come_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->broker_calls->busy(); }, 30000));
    EXPECT_GE(hanging->hung("change_balance"), 1);
    EXPECT_EQ(window->_thread_Period_update_balance, nullptr);
    EXPECT_EQ(window->_thread_Period_update_winrate, nullptr);
    EXPECT_EQ(window->_thread_Period_check_news, nullptr);
}

TEST_F(BrokerCallsTest, AnAccountSwitchWithTheLinkDownReturnsAndTakesEffectOnceTheBrokerSwitched)
{
    log_in_through("IQConnectBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gv().Balance.get().has_value(); }, 10000));
    ASSERT_EQ(gv().Account_Mode.get(), "PRACTICE");
    interaction_with_database::insert_trade(platform::Json("live-1"), "REAL", "EURUSD", "call",
                                            "2024-05-01 10:00:00.000000", "2024-05-01 10:01:00.000000", 4);

    hanging->go_down();
    form<QToolButton>("liveDemoSwitch")->click();
    ASSERT_TRUE(hanging_in("change_balance"));
    // Until the broker has switched, trades stay on the account in force.
    EXPECT_EQ(gv().Account_Mode.get(), "PRACTICE");
    EXPECT_EQ(form<QLineEdit>("lineEdit")->text(), QStringLiteral("Live"));

    hanging->come_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gv().Balance.get() == std::optional<double>(250.5); }, 10000));
    EXPECT_EQ(gv().Account_Mode.get(), "REAL");
    EXPECT_EQ(window->totalRows, 1);
    EXPECT_EQ(form<QLabel>("label_35")->text(), QStringLiteral("1"));
    EXPECT_EQ(hanging->modes().back(), "REAL");
    EXPECT_FALSE(hanging->any_on_gui_thread());
}

TEST_F(BrokerCallsTest, AReloginClosesTheOldClientOnceOffTheGuiThreadAndLogsInAfterwards)
{
    log_in_through("IQConnectBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gv().Balance.get().has_value(); }, 10000));
    // A broker the login does not know: the new login fails at once, without
    // the network.
    session().broker_name.set(std::string("Broker Nobody Knows"));
    bool login_reported = false;
    dialog_test::on_next<DuraZavuzovi::MsgBoxDialog>([&](DuraZavuzovi::MsgBoxDialog* d) {
        login_reported = true;
        d->close();
    });

    hanging->go_down();
    window->update_check_connect(false, true);
    EXPECT_TRUE(gv().is_doing_reconnect.load());
    ASSERT_TRUE(hanging_in("close"));
    // The new login waits for the old client to be closed.
    EXPECT_EQ(window->_Login_thread, nullptr);
    for (int i = 0; i < 5; ++i)
        window->update_check_connect(false, true);

    hanging->come_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login_reported; }, 30000));
    EXPECT_NE(window->_Login_thread, nullptr);
    EXPECT_EQ(hanging->hung("close"), 1);
    EXPECT_EQ(hanging->closed.load(), 1) << "the old client is closed once";
    EXPECT_FALSE(hanging->any_on_gui_thread());
}

// The window closes while a re-login still waits for the old client to be
// closed: once it is, no login starts.
TEST_F(BrokerCallsTest, AReloginStillClosingTheOldClientWhenTheWindowClosesLogsInNoMore)
{
    log_in_through("IQConnectBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gv().Balance.get().has_value(); }, 10000));
    // A broker the login does not know: a login that starts all the same
    // fails at once, without the network.
    session().broker_name.set(std::string("Broker Nobody Knows"));
    dialog_test::EveryDialog<QDialog> dismissed([](QDialog* dialog) { dialog->reject(); });

    hanging->go_down();
    window->update_check_connect(false, true);
    ASSERT_TRUE(hanging_in("close"));
    window->close();

    hanging->come_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->broker_calls->busy(); }, 30000));
    EXPECT_EQ(window->_Login_thread, nullptr);
}

TEST_F(BrokerCallsTest, TheOlympTradeCandleStreamStartsOffTheGuiThread)
{
    std::atomic<bool> started_on_gui{false};
    std::atomic<int> starts{0};
    DuraZavuzovi::set_olymptrade_candles_stream([&](BrokerClient& c, const std::string& asset, int size) {
        started_on_gui = QThread::currentThread() == qApp->thread();
        EXPECT_EQ(&c, hanging.get());
        EXPECT_EQ(asset, "Bitcoin");
        EXPECT_EQ(size, 1);
        // The broker does not answer the stream's requests in time.
        hanging->get_balance();
        ++starts;
    });
    log_in_through("olympConnectBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->_thread_Period_update_balance != nullptr; }, 10000));
    hanging->go_down();
    // A re-login's session start while the link hangs: the window goes on.
    window->start_session(hanging, 5.0);
    ASSERT_TRUE(hanging_in("get_balance"));
    EXPECT_EQ(form<QLabel>("TotalAmount")->text().left(3), QStringLiteral("USD"));
    hanging->come_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts.load() >= 2; }, 10000));
    EXPECT_FALSE(started_on_gui.load());
    DuraZavuzovi::set_olymptrade_candles_stream(nullptr);
}
