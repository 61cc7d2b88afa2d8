#pragma once
// The main window's set-up side on an isolated environment: its own settings
// and data folders, a fixed clock in UTC, boxes recorded instead of shown,
// a broker link that counts as alive, and login attempts that succeed with
// a fake client (or, in the login-flow tests, the real login thread).
#include "support/pinned_clock.h"
#include "dialogs/dialog_test_support.h"

#include "DuraZavuzovi/Widgets/circular_progress.h"
#include "DuraZavuzovi/durazavuzovi.h"
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "DuraZavuzovi/subscription_window.h"
#include "DuraZavuzovi/workers.h"
#include "broker_client.h"
#include "get_signal.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "platform/clock.h"
#include "robot/binary_option.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace setup_test {

using namespace std::chrono_literals;
using DuraZavuzovi::DashboardWindow;

inline global_value::SharedState& gv() { return global_value::state(); }
inline login_object::login_session& session() { return *gv().login_session; }

inline const QString kScope = QStringLiteral("Dozudiru_Rovoz_UvirUrovAdiro_DUde");

// A logged-in client with a real and a practice balance; records the modes
// it was switched to and how often it was closed.
class FakeClient : public BrokerClient {
public:
    std::pair<bool, std::string> connect() override { return {true, ""}; }
    bool change_balance(const std::string& mode) override
    {
        std::lock_guard lock(mutex_);
        modes_.push_back(mode);
        mode_ = mode;
        return true;
    }
    std::optional<double> get_balance() override
    {
        std::lock_guard lock(mutex_);
        return mode_ == "REAL" ? real : practice;
    }
    void set_call_back_for_client(Observer) override {}
    void close() override { ++closed; }

    std::vector<std::string> modes() const
    {
        std::lock_guard lock(mutex_);
        return modes_;
    }

    double real = 250.5;
    double practice = 10000.0;
    std::atomic<int> closed{0};

private:
    mutable std::mutex mutex_;
    std::string mode_ = "PRACTICE";
    std::vector<std::string> modes_;
};

// A login attempt that succeeds at once with the given client, as the login
// thread would: the session's client, e-mail, currency and message.
class FakeAttempt : public DuraZavuzovi::LoginAttempt {
public:
    FakeAttempt(QObject* parent, std::shared_ptr<BrokerClient> client) : LoginAttempt(parent), client_(std::move(client))
    {
    }
    void start(const QString& email, const QString&) override
    {
        session().login_broker.set(client_);
        session().Email.set(email.toStdString());
        gv().currency.set("usd");
        gv().return_message.set("Login OK");
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(true, QStringLiteral("Login OK")); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<BrokerClient> client_;
};

using test_support::utc;

// Every shared value the set-up side touches, back at its start value.
inline void reset_shared_state()
{
    auto& st = gv();
    st.Start = false;
    st.martingale_lock = false;
    st.is_doing_reconnect = false;
    st.login_ok = -1;
    st.check_connect_ok = false;
    st.return_message.set("");
    st.testnet = false;
    st.broker_icon.set("");
    st.martingal_check.set(std::nullopt);
    st.martingal_check_Manual_Martingale.set(std::nullopt);
    st.Manual_Martingale_aount.set({});
    st.loss_count = 0;
    st.martingal_check_Manual_Martingale_loss_count = 0;
    st.BaseAmount = 10;
    st.multiplayer = 2;
    st.step = 1;
    st.trade_minute = 1;
    st.profit_filter = 80;
    st.pause_time = 20;
    st.stop_loss_and_stop_profit_check = false;
    st.stop_loss = 0;
    st.take_profit = 0;
    st.Period_check_news_click.set(std::nullopt);
    st.Period_check_news_pause = false;
    st.news_impactTitle.set({});
    st.leverage_fail.set({});
    st.Account_Mode.set("PRACTICE");
    st.Balance.set(std::nullopt);
    st.start_balance_value.set(std::nullopt);
    st.currency.set("");
    st.global_email.set("");
    st.global_password.set("");
    st.token.set(std::nullopt);
    st.privateSignal_text.set("my-signal-key");
    st.mqtt_client.set(nullptr);
    st.olymptrade_QSet.set(nullptr);
    st.winrate.set(std::make_shared<const global_value::WinrateTable>(global_value::WinrateTable::object()));
    session().broker_name.set(std::nullopt);
    session().login_broker.set(nullptr);
    session().Email.set(std::nullopt);
}

// Stops every worker the window started and waits for it, so nothing runs
// on after the test.
inline void stop_window_threads(DashboardWindow& w)
{
    QThread* const threads[] = {w._Login_thread.get(),
                                w._thread_Period_update_balance.get(),
                                w._thread_Period_check_news.get(),
                                w._thread_Period_update_winrate.get(),
                                w._thread_UPDATE_futures_orderbook_ticker.get(),
                                w._thread_check_connect_gg.get(),
                                w._thread_Binance_doing_change_leverage.get(),
                                w._thread_futures_exchange_info.get()};
    for (QThread* t : threads) {
        if (t) {
            EXPECT_TRUE(DuraZavuzovi::stop_and_wait(t, 60000));
        }
    }
    if (w._thread_Signal) {
        w._thread_Signal->stop();
        EXPECT_TRUE(w._thread_Signal->wait(30000));
    }
    for (auto& trade : w._thread_trade_buy)
        EXPECT_TRUE(trade->wait(30000));
}

class SetupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        clock = std::make_shared<platform::FixedClock>(utc(2024, 5, 1, 12));
        platform::Clock::install(clock);
        reset_shared_state();
        // The connection watch sees a live broker link unless a test says otherwise.
        gv().broker_connect_update.set(platform::time_seconds());
        gv().PINGRESP.set(platform::time_seconds());
        // The Quotex login asks for a browser driver first.
        gv().chrome_path.set("chromedriver");
        window = std::make_unique<DashboardWindow>();
        use_fake_logins();
    }

    void TearDown() override
    {
        if (window)
            stop_window_threads(*window);
        window.reset();
        DuraZavuzovi::LoginDialogue::set_attempt_factory(nullptr);
        reset_shared_state();
        gv().sent_tableWidget_signal.set(nullptr);
        gv().broker_connect_update.set(std::nullopt);
        gv().PINGRESP.set(std::nullopt);
        gv().chrome_path.set(std::nullopt);
        platform::Clock::install(nullptr);
    }

    // Logins of the dialog succeed with `client`.
    void use_fake_logins()
    {
        DuraZavuzovi::LoginDialogue::set_attempt_factory(
            [this](QObject* parent) -> DuraZavuzovi::LoginAttempt* { return new FakeAttempt(parent, client); });
    }

    // A widget of the window's form by object name.
    template <class W>
    W* form(const char* name) const
    {
        W* widget = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget " << name;
        return widget;
    }

    // Clicks the Connect button of a broker number and closes the login
    // dialog without logging in.
    void choose_and_close(const char* button)
    {
        dialog_test::on_next<DuraZavuzovi::LoginDialogue>(
            [](DuraZavuzovi::LoginDialogue* d) { dialog_test::child<QToolButton>(d, "closeBtn")->click(); });
        form<QPushButton>(button)->click();
    }

    // Clicks a Connect button, logs in through the dialog and closes the
    // signal-source dialog that follows.
    void log_in_through(const char* button, const QString& email = QStringLiteral("trader@example.com"),
                        const QString& password = QStringLiteral("pw"))
    {
        dialog_test::on_next<DuraZavuzovi::LoginDialogue>([email, password](DuraZavuzovi::LoginDialogue* d) {
            dialog_test::child<QLineEdit>(d, "lineEdit")->setText(email);
            dialog_test::child<QLineEdit>(d, "lineEdit_2")->setText(password);
            dialog_test::child<QPushButton>(d, "loginBtn")->click();
        });
        dialog_test::on_next<DuraZavuzovi::SubscriptionWindow>(
            [this](DuraZavuzovi::SubscriptionWindow* d) {
                ++source_dialogs;
                d->done(QDialog::Rejected);
            });
        form<QPushButton>(button)->click();
    }

    // The broker's settings store as the window keeps it.
    std::unique_ptr<QSettings> store(const char* broker) const
    {
        return std::make_unique<QSettings>(kScope, QString::fromLatin1(broker));
    }

    // The manual stake list in force, as plain numbers (-1 for an empty place).
    static std::vector<double> manual_list()
    {
        std::vector<double> out;
        for (const auto& v : gv().Manual_Martingale_aount.get())
            out.push_back(v.value_or(-1));
        return out;
    }

    dialog_test::DialogEnv denv;
    dialog_test::BoxRecorder boxes;
    std::shared_ptr<platform::FixedClock> clock;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::unique_ptr<DashboardWindow> window;
    int source_dialogs = 0;
};

}  // namespace setup_test
