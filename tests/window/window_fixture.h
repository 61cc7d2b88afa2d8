#pragma once
// A main window on an isolated environment: its own settings and data
// folders, a fixed clock in UTC, a logged-in fake broker client with a trade
// store, boxes recorded instead of shown, and a recording buy adapter in
// place of the broker's. The trading switch is wired as the session set-up
// wires it.
#include "support/log_capture.h"
#include "support/pinned_clock.h"
#include "dialogs/dialog_test_support.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "DuraZavuzovi/msgbox_dialog.h"
#include "broker_client.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/pytext.h"
#include "robot/binary_option.h"
#include "robot/buy_contract.h"

#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace window_test {

using namespace std::chrono_literals;

inline global_value::SharedState& gv()
{
    return global_value::state();
}

// A logged-in client that answers balances and nothing else.
class FakeClient : public BrokerClient {
public:
    std::pair<bool, std::string> connect() override { return {true, ""}; }
    bool change_balance(const std::string& mode) override
    {
        mode_ = mode;
        return true;
    }
    std::optional<double> get_balance() override { return balance; }
    void set_call_back_for_client(Observer) override {}

    std::optional<double> balance = 1000.0;
    std::string mode_;
};

// One call of the recording buy adapter.
struct BuyCall {
    std::string symbol;
    std::string direction;
    double price = 0;
    std::string type;
};

// Stands in for the broker's buy adapter: records each call and, while
// held, keeps its trade open until released.
class RecordingAdapter {
public:
    robot::BuyAdapter adapter()
    {
        return [this](robot::Buy*, const platform::Json& js, double price, const std::string& active,
                      const std::string& direction) {
            std::unique_lock lock(mutex_);
            const platform::Json* type = platform::find_member(js, "type");
            calls_.push_back({active, direction, price, type && type->is_string() ? type->get<std::string>() : ""});
            cv_.notify_all();
            cv_.wait_for(lock, 20s, [this] { return !hold_; });
        };
    }
    void hold()
    {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        cv_.notify_all();
    }
    std::vector<BuyCall> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool wait_calls(std::size_t n)
    {
        return QTest::qWaitFor([&] { return calls().size() >= n; }, 10000);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<BuyCall> calls_;
    bool hold_ = false;
};

// A trade on the adapter road that needs no broker: its checks pass, the
// order and the result are what the test says.
inline robot::BinaryTrade road_trade(robot::Buy* thread, const std::string& pair, const std::string& direction,
                                     std::function<robot::PlacedOrder()> place,
                                     std::function<robot::TradeResult(const platform::Json&)> await_result)
{
    robot::BinaryTrade trade;
    trade.thread = thread;
    trade.adapter = "road";
    trade.pair = pair;
    trade.direction = direction;
    trade.check = [] { return std::optional<std::string>(); };
    trade.place = std::move(place);
    trade.await_result = std::move(await_result);
    return trade;
}

// Log lines written while it exists, at the levels in force.
struct LogCapture : test_support::LogCapture {
    LogCapture() : test_support::LogCapture(Levels::AsTheyAre) {}
};

using test_support::utc;

// Every shared value these tests touch, back at its start value.
inline void reset_shared_state()
{
    auto& st = gv();
    st.Start = false;
    st.martingale_lock = false;
    st.is_doing_reconnect = false;
    st.martingal_check.set(false);
    st.martingal_check_Manual_Martingale.set(false);
    st.loss_count = 0;
    st.martingal_check_Manual_Martingale_loss_count = 0;
    st.BaseAmount = 10;
    st.stop_loss_and_stop_profit_check = false;
    st.stop_loss = 0;
    st.take_profit = 0;
    st.Period_check_news_click.set(std::nullopt);
    st.Period_check_news_pause = false;
    st.leverage_fail.set({});
    st.Account_Mode.set("PRACTICE");
    st.Balance.set(std::nullopt);
    st.start_balance_value.set(std::nullopt);
    st.currency.set("usd");
    st.chat_id.set(std::nullopt);
    st.privateSignal_text.set("");
    st.setting_winrate.set(std::nullopt);
    st.Signal_Trace_Email.set({});
    st.mqtt_client.set(nullptr);
    st.get_signal.set(nullptr);
    st.winrate.set(std::make_shared<const global_value::WinrateTable>(global_value::WinrateTable::object()));
    robot::forget_session_record_ids();
}

class WindowTest : public ::testing::Test {
public:
    static constexpr const char* kBroker = "IQ Option";
    static constexpr const char* kEmail = "trader@example.com";

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        clock = std::make_shared<platform::FixedClock>(utc(2024, 5, 1, 12));
        platform::Clock::install(clock);
        reset_shared_state();
        log_in(kBroker);
        previous_iq_ = robot::buy_adapter_for(kBroker);
        previous_binance_ = robot::buy_adapter_for("Binance");
        robot::set_buy_adapter(kBroker, adapter.adapter());
        robot::set_buy_adapter("Binance", adapter.adapter());
        window = std::make_unique<DuraZavuzovi::DashboardWindow>();
        // As the session set-up wires the trading switch.
        QObject::connect(form<QPushButton>("startTradingBtn"), &QPushButton::clicked, window.get(),
                         &DuraZavuzovi::DashboardWindow::start_b_get);
    }

    void TearDown() override
    {
        adapter.release();
        if (window) {
            for (auto& trade : window->_thread_trade_buy)
                trade->wait(20000);
        }
        window.reset();
        robot::set_buy_adapter("Binance", previous_binance_);
        robot::set_buy_adapter(kBroker, previous_iq_);
        auto& session = *gv().login_session;
        session.login_broker.set(nullptr);
        session.broker_name.set(std::nullopt);
        session.Email.set(std::nullopt);
        reset_shared_state();
        gv().sent_tableWidget_signal.set(nullptr);
        platform::Clock::install(nullptr);
    }

    void log_in(const std::string& broker)
    {
        auto& session = *gv().login_session;
        session.broker_name.set(broker);
        session.Email.set(std::string(kEmail));
        session.login_broker.set(client);
        interaction_with_database::create_trade_tables();
    }

    // Arms trading with the balance given as its base.
    void arm(double balance)
    {
        gv().Balance.set(balance);
        form<QPushButton>("startTradingBtn")->click();
        ASSERT_TRUE(gv().Start.load());
    }

    // A widget of the main window's form, by its object name.
    template <class W>
    W* form(const char* name) const
    {
        W* widget = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no widget " << name;
        return widget;
    }

    std::size_t trades_started() const { return window->_thread_trade_buy.size(); }

    void wait_trades_done()
    {
        for (auto& trade : window->_thread_trade_buy)
            ASSERT_TRUE(trade->wait(20000));
    }

    std::vector<interaction_with_database::TradeRow> stored(const char* mode = "PRACTICE")
    {
        return interaction_with_database::select_all_trade(std::string_view(mode));
    }

    dialog_test::DialogEnv denv;
    dialog_test::BoxRecorder boxes;
    std::shared_ptr<platform::FixedClock> clock;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    RecordingAdapter adapter;
    std::unique_ptr<DuraZavuzovi::DashboardWindow> window;

private:
    robot::BuyAdapter previous_iq_;
    robot::BuyAdapter previous_binance_;
};

// A trade-list row's texts for an order placed at the given local time.
inline QString order_text(platform::Clock::TimePoint t)
{
    return QString::fromStdString(platform::py::datetime_text(t));
}

}  // namespace window_test
