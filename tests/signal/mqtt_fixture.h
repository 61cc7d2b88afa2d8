#pragma once
// The MQTT signal receiver's tests: a logged-in session, a real mosquitto
// (its options chosen by the test), receivers made on the test's thread and
// what they emitted, and the error boxes they raised (recorded, not shown).
#include "get_signal.h"
#include "global_value.h"
#include "login_object.h"
#include "signal_wait.h"
#include "support/mosquitto.h"
#include "support/test_env.h"
#include "ui_function.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace signal_test {

using namespace std::chrono_literals;

inline const std::string kEmail = "trader@example.com";
inline const std::string kBroker = "IQ Option";

inline std::size_t count_of(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Error boxes are recorded instead of shown: a modal box would wait for a click.
class RecordedBoxes {
public:
    RecordedBoxes()
    {
        old_ = ui_function::set_presenter([this](const ui_function::MessageBoxRequest& r) {
            std::lock_guard lock(mutex_);
            titles_.push_back(r.title);
            texts_.push_back(r.WindowTitle + "\n" + r.title + "\n" + r.info);
        });
    }
    ~RecordedBoxes() { ui_function::set_presenter(old_); }
    std::vector<QString> titles() const
    {
        std::lock_guard lock(mutex_);
        return titles_;
    }
    // Everything each box would show.
    std::vector<QString> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    ui_function::Presenter old_;
    mutable std::mutex mutex_;
    std::vector<QString> titles_, texts_;
};

// The session the receiver builds its client id from.
inline void log_in_session(std::optional<std::string> email = kEmail)
{
    auto& session = *global_value::state().login_session;
    session.Email.set(std::move(email));
    session.broker_name.set(kBroker);
    global_value::state().PINGRESP.set(std::nullopt);
}

inline void clear_shared_signal_state()
{
    auto& session = *global_value::state().login_session;
    session.Email.set(std::nullopt);
    session.broker_name.set(std::nullopt);
    global_value::state().mqtt_client.set(nullptr);
    global_value::state().get_signal.set(nullptr);
}

class MqttFixture : public ::testing::Test {
protected:
    // The broker the test's receivers talk to.
    virtual test_support::MosquittoOptions broker_options() const { return {}; }

    void SetUp() override
    {
        broker = std::make_unique<test_support::MosquittoBroker>(broker_options());
        ASSERT_TRUE(broker->start()) << broker->log();
        env.set("mqtt/port", QString::number(broker->port()));
        log_in_session();
    }
    void TearDown() override
    {
        receivers.clear();  // each one ends its session and its thread
        clear_shared_signal_state();
    }

    Signal& make(const std::string& topic)
    {
        receivers.push_back(
            std::make_unique<Signal>(QString::fromStdString(broker->host()), QString::fromStdString(topic)));
        Signal& r = *receivers.back();
        QObject::connect(&r, &Signal::get_signal, &context, [this](const QString& text) { texts.push_back(text); });
        QObject::connect(&r, &Signal::get_signal_error, &context,
                         [this](const QString& text) { errors.push_back(text); });
        return r;
    }
    bool log_has(const std::string& needle, std::chrono::milliseconds timeout = 20s)
    {
        return wait_until([&] { return broker->log().find(needle) != std::string::npos; }, timeout);
    }
    // The broker has logged the receiver's QoS 2 subscription of topic at
    // least `times` times.
    bool subscribed(const Signal& r, const std::string& topic, std::size_t times = 1)
    {
        return wait_until(
            [&] {
                const std::string id = r.client_id();
                return !id.empty() && count_of(broker->log(), id + " 2 " + topic + "\n") >= times;
            },
            20s);
    }
    // Stops the broker, waits until the receivers saw the link go, and
    // starts the broker again on the same port.
    bool restart_broker()
    {
        broker->stop();
        return wait_until([] { return global_value::state().PINGRESP.get() == 0.0; }, 20s) && broker->start();
    }
    bool texts_reach(std::size_t n)
    {
        return wait_until([&] { return texts.size() >= n; }, 20s);
    }
    std::size_t texts_equal_to(const QString& text) const
    {
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }

    test_support::TestEnv env;
    RecordedBoxes boxes;
    std::unique_ptr<test_support::MosquittoBroker> broker;
    QObject context;
    std::vector<QString> texts, errors;
    std::vector<std::unique_ptr<Signal>> receivers;
};

}  // namespace signal_test
