#pragma once
// The whole road of a trading signal on loopback, shared by the end-to-end
// tests and the latency benchmark, for any broker:
//   - a real mosquitto carrying the trader's signal key;
//   - the broker's part (broker_road.h): its scripted peer with a trade desk
//     answering orders, and the settings that point the client at it;
//   - a session logged in by the real broker login thread, then set up as
//     the window's login flow leaves it: the account mode chosen, the trade
//     store opened, balance and payout table read through the client (or
//     the login the road's configuration names, such as the window's own);
//   - the real main window (offscreen) with its MQTT receiver on the key;
//   - a Paho client that publishes alerts as TradingView or MT4 alerts do.
// Every window call happens on the thread that owns the QApplication.
#include "e2e/broker_road.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "DuraZavuzovi/login_thread.h"
#include "DuraZavuzovi/workers.h"
#include "broker_client.h"
#include "get_signal.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "login_object.h"
#include "platform/json.h"
#include "platform/pytext.h"
#include "robot/binary_option.h"
#include "support/mosquitto.h"
#include "support/test_env.h"

#include <mqtt/async_client.h>

#include <QObject>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using platform::Json;
using namespace std::chrono_literals;

inline global_value::SharedState& gv()
{
    return global_value::state();
}

// A signal record as the alerts send it.
inline std::string signal_record(const std::string& symbol, const std::string& side)
{
    return platform::py::dumps(Json{{"symbol", symbol}, {"side", side}});
}

// Publishes alerts on the signal broker.
class Publisher {
public:
    Publisher() = default;
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    ~Publisher() { close(); }

    // "" once connected, else why not.
    std::string open(const std::string& host, int port, const std::string& client_id)
    {
        try {
            // Bursts of a thousand records may be in flight at once.
            client_ = std::make_unique<mqtt::async_client>("tcp://" + host + ":" + std::to_string(port), client_id,
                                                           kMaxInFlight, nullptr);
            auto options = mqtt::connect_options_builder().clean_session(true).max_inflight(kMaxInFlight).finalize();
            if (!client_->connect(options)->wait_for(std::chrono::seconds(10)))
                return "the alert publisher could not connect";
            return {};
        } catch (const mqtt::exception& e) {
            return std::string("the alert publisher could not connect: ") + e.what();
        }
    }

    // Hands one record to the client without waiting; the token completes
    // once the broker has it (QoS 1 and 2).
    mqtt::delivery_token_ptr send(const std::string& topic, const std::string& payload, int qos = 1)
    {
        return client_->publish(topic, payload.data(), payload.size(), qos, false);
    }

    // Publishes and waits until the broker has the record.
    bool publish(const std::string& topic, const std::string& payload, int qos = 1)
    {
        try {
            return send(topic, payload, qos)->wait_for(std::chrono::seconds(10));
        } catch (const mqtt::exception&) {
            return false;
        }
    }

    // Subscribes this client to a topic; what comes in is let go.
    bool subscribe(const std::string& topic)
    {
        try {
            return client_->subscribe(topic, 0)->wait_for(std::chrono::seconds(10));
        } catch (const mqtt::exception&) {
            return false;
        }
    }

    void close()
    {
        if (!client_)
            return;
        try {
            if (client_->is_connected())
                client_->disconnect()->wait_for(std::chrono::seconds(5));
        } catch (const mqtt::exception&) {
        }
        client_.reset();
    }

private:
    static constexpr int kMaxInFlight = 5000;
    std::unique_ptr<mqtt::async_client> client_;
};

class Road {
public:
    explicit Road(std::unique_ptr<BrokerRoad> broker_road, RoadConfig config = {})
        : broker_road_(std::move(broker_road)), config_(std::move(config))
    {
    }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
    ~Road() { stop(); }

    const RoadConfig& config() const { return config_; }
    BrokerRoad& broker_road() { return *broker_road_; }

    // Brings every piece up and logs in; "" when the road is ready, else
    // what failed. Trading is not armed yet.
    std::string start()
    {
        // Qt's settings in the config folder the program finds ($XDG_CONFIG_HOME,
        // the road's own unless a test moved it): Qt keeps the folder it found
        // first in a process.
        const QString config_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_folder);
        if (!broker.start())
            return "mosquitto did not start: " + broker.log();
        if (std::string why = broker_road_->start(env, config_); !why.empty())
            return why;
        env.set("mqtt/host", QString::fromStdString(broker.host()));
        env.set("mqtt/port", QString::number(broker.port()));
        env.set("trade/answer_timeout_seconds", "10");
        env.set("trade/result_grace_seconds", "60");
        for (const auto& [key, value] : config_.settings)
            env.set(key, value);

        if (config_.log_in) {
            if (std::string why = config_.log_in(*this); !why.empty())
                return why;
        } else {
            if (std::string why = log_in(); !why.empty())
                return why;
            window = std::make_unique<DuraZavuzovi::DashboardWindow>();
            window->show();
        }
        // The signal-source dialog's choice: the trader's own signal key.
        gv().privateSignal_text.set(config_.signal_key);
        window->Signal_Selected(2, QString::fromStdString(config_.signal_key));
        Signal* receiver = window->_thread_Signal.get();
        if (!receiver)
            return "the window started no signal receiver";
        // Connected after the window's own slot: when a text shows up here,
        // the window has handled it.
        QObject::connect(receiver, &Signal::get_signal, &context_,
                         [this](const QString& text) { received.push_back(text); });

        if (std::string why = alerts.open(broker.host(), broker.port(), "e2e-alerts"); !why.empty())
            return why;
        if (!wait_subscribed())
            return "the signal receiver never received on the signal key";
        return {};
    }

    // Arms trading with the window's trading switch. The switch is wired by
    // the window's set-up; where that set-up does not wire it (yet), it is
    // wired here the same way, once.
    bool arm()
    {
        auto* button = window->findChild<QPushButton*>(QStringLiteral("startTradingBtn"));
        if (!button)
            return false;
        if (!gv().Start.load())
            button->click();
        if (!gv().Start.load()) {
            QObject::connect(button, &QPushButton::clicked, window.get(), &DuraZavuzovi::DashboardWindow::start_b_get,
                             Qt::UniqueConnection);
            button->click();
        }
        return gv().Start.load();
    }

    // Publishes one record on the signal key and waits until the broker has it.
    bool publish(const std::string& payload) { return alerts.publish(config_.signal_key, payload); }
    bool signal(const std::string& symbol, const std::string& side) { return publish(signal_record(symbol, side)); }

    // ---- the trade desk of the peer ----
    void desk_outcomes(const Json& outcomes) { broker_road_->desk_outcomes(outcomes); }
    int desk_close(double pnl) { return broker_road_->desk_close(pnl); }
    std::vector<Json> desk_orders() { return broker_road_->desk_orders(); }
    // The next order the desk answered (blocking; see pump_while).
    std::optional<Json> next_order(std::chrono::milliseconds timeout = 20s)
    {
        return broker_road_->next_order(timeout);
    }

    // ---- trades ----
    std::size_t trades_started() const { return window ? window->_thread_trade_buy.size() : 0; }
    bool trades_finished() const
    {
        if (!window)
            return true;
        for (const auto& trade : window->_thread_trade_buy)
            if (!trade->isFinished())
                return false;
        return true;
    }

    // Lets everything go, newest first; safe to call twice.
    void stop()
    {
        auto& st = gv();
        st.Start = false;
        if (window) {
            // A trade thread always ends: its waits have deadlines.
            for (auto& trade : window->_thread_trade_buy)
                trade->wait(120000);
            window.reset();
        }
        alerts.close();
        if (client) {
            client->close();
            client.reset();
        }
        broker_road_->stop();
        auto& session = *st.login_session;
        session.login_broker.set(nullptr);
        session.broker_name.set(std::nullopt);
        session.Email.set(std::nullopt);
        st.sent_tableWidget_signal.set(nullptr);
        st.mqtt_client.set(nullptr);
        st.get_signal.set(nullptr);
        st.martingale_lock = false;
        st.is_doing_reconnect = false;
        st.martingal_check.set(std::nullopt);
        st.martingal_check_Manual_Martingale.set(std::nullopt);
        st.Manual_Martingale_aount.set({});
        st.loss_count = 0;
        st.martingal_check_Manual_Martingale_loss_count = 0;
        st.stop_loss_and_stop_profit_check = false;
        st.stop_loss = 0;
        st.take_profit = 0;
        st.Period_check_news_click.set(std::nullopt);
        st.Period_check_news_pause = false;
        st.news_impactTitle.set({});
        st.Balance.set(std::nullopt);
        st.start_balance_value.set(std::nullopt);
        st.Account_Mode.set("PRACTICE");
        st.privateSignal_text.set("");
        st.winrate.set(std::make_shared<const global_value::WinrateTable>(global_value::WinrateTable::object()));
    }

    // Declared first: its settings exist before anything reads them.
    test_support::TestEnv env;
    test_support::MosquittoBroker broker;  // the signal broker

private:
    // The broker's part: its peer outlives the client and the window below.
    std::unique_ptr<BrokerRoad> broker_road_;

public:
    Publisher alerts;
    // The client the login thread connected.
    std::shared_ptr<BrokerClient> client;
    std::unique_ptr<DuraZavuzovi::DashboardWindow> window;
    // Texts the receiver handed to the window, in order (GUI thread only).
    std::vector<QString> received;

private:
    std::string log_in()
    {
        // The broker login thread, with the broker chosen on the start page.
        auto& st = gv();
        auto& session = *st.login_session;
        const std::string name(broker_road_->name());
        session.broker_name.set(name);
        {
            const auto [first, second] = broker_road_->credentials(config_);
            DuraZavuzovi::Login_thread login(first, second);
            login.start();
            if (!login.wait(60000))
                return "the login thread did not end";
        }
        if (st.login_ok.load() != 1)
            return "the " + name + " login failed: " + st.return_message.get();
        client = session.login_broker.get();
        if (!client)
            return "the login left no " + name + " client in the session record";
        if (std::string why = broker_road_->logged_in(client); !why.empty())
            return why;
        if (!client->change_balance(config_.account_mode))
            return "the account mode " + config_.account_mode + " could not be chosen";

        // The window's part after a successful login: the account mode, the
        // trade store, the balance and the payout table.
        if (config_.session_client)
            session.login_broker.set(config_.session_client(client));
        st.Account_Mode.set(config_.account_mode);
        interaction_with_database::create_trade_tables();
        const std::optional<double> balance = client->get_balance();
        if (!balance)
            return "no balance from the " + name + " client";
        st.Balance.set(*balance);
        if (broker_road_->has_payout_table() && !DuraZavuzovi::Period_update_winrate::refresh())
            return "no payout table from the " + name + " client";

        // The money management as the settings controls leave it.
        st.BaseAmount = 10;
        st.multiplayer = 2;
        st.step = 3;
        st.martingal_check.set(false);
        st.martingal_check_Manual_Martingale.set(false);
        st.trade_minute = 1;
        st.profit_filter = 80;
        st.profit_filter_check = true;
        st.stop_loss_and_stop_profit_check = false;
        st.Period_check_news_click.set(false);
        return {};
    }

    // Publishes numbered probes until one comes through: the receiver has
    // subscribed. Probes are not JSON, so the window drops each one with a
    // log line whatever state it is in; earlier probes that came through
    // arrive before the one waited for.
    bool wait_subscribed()
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (int n = 1; std::chrono::steady_clock::now() < deadline; ++n) {
            const QString probe = QStringLiteral("probe-%1").arg(n);
            if (!publish(probe.toStdString()))
                return false;
            if (QTest::qWaitFor([&] { return !received.empty() && received.back() == probe; }, 250))
                return true;
        }
        return false;
    }

    RoadConfig config_;
    QObject context_;
};

// Runs a blocking wait (a peer event, a future) on a thread of its own while
// this thread keeps its Qt event loop going, so queued signals reach the
// window meanwhile. The wait carries its own deadline.
template <class Fn>
auto pump_while(Fn&& wait) -> decltype(wait())
{
    auto future = std::async(std::launch::async, std::forward<Fn>(wait));
    while (future.wait_for(0ms) != std::future_status::ready)
        QTest::qWait(5);
    return future.get();
}

}  // namespace e2e
