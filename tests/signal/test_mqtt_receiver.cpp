// The MQTT signal receiver against a real mosquitto: the session it
// presents, the QoS 2 subscription at every (re)connection, the ping stamp,
// the refused and the unreachable broker, and bad payloads.
#include "get_signal.h"
#include "global_value.h"
#include "login_object.h"
#include "ui_function.hpp"
#include "signal_wait.h"
#include "support/mosquitto.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

using namespace std::chrono_literals;
using signal_test::wait_until;

namespace {

const std::string kEmail = "trader@example.com";
const std::string kBroker = "IQ Option";

std::size_t count_of(const std::string& text, const std::string& needle)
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
        });
    }
    ~RecordedBoxes() { ui_function::set_presenter(old_); }
    std::vector<QString> titles() const
    {
        std::lock_guard lock(mutex_);
        return titles_;
    }

private:
    ui_function::Presenter old_;
    mutable std::mutex mutex_;
    std::vector<QString> titles_;
};

class MqttReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start()) << broker.log();
        env.set("mqtt/port", QString::number(broker.port()));
        auto& session = *global_value::state().login_session;
        session.Email.set(kEmail);
        session.broker_name.set(kBroker);
        global_value::state().PINGRESP.set(std::nullopt);
    }
    void TearDown() override
    {
        receivers.clear();  // each one ends its session and its thread
        auto& session = *global_value::state().login_session;
        session.Email.set(std::nullopt);
        session.broker_name.set(std::nullopt);
        global_value::state().mqtt_client.set(nullptr);
        global_value::state().get_signal.set(nullptr);
    }

    Signal& make(const std::string& topic)
    {
        receivers.push_back(std::make_unique<Signal>(QString::fromStdString(broker.host()),
                                                     QString::fromStdString(topic)));
        Signal& r = *receivers.back();
        QObject::connect(&r, &Signal::get_signal, &context,
                         [this](const QString& text) { texts.push_back(text); });
        QObject::connect(&r, &Signal::get_signal_error, &context,
                         [this](const QString& text) { errors.push_back(text); });
        return r;
    }
    bool log_has(const std::string& needle, std::chrono::milliseconds timeout = 20s)
    {
        return wait_until([&] { return broker.log().find(needle) != std::string::npos; }, timeout);
    }
    bool subscribed(const Signal& r, const std::string& topic, std::size_t times = 1)
    {
        return wait_until(
            [&] {
                const std::string id = r.client_id();
                return !id.empty() && count_of(broker.log(), id + " 2 " + topic + "\n") >= times;
            },
            20s);
    }
    bool texts_reach(std::size_t n)
    {
        return wait_until([&] { return texts.size() >= n; }, 20s);
    }

    test_support::TestEnv env;
    RecordedBoxes boxes;
    test_support::MosquittoBroker broker;
    QObject context;
    std::vector<QString> texts, errors;
    std::vector<std::unique_ptr<Signal>> receivers;
};

}  // namespace

TEST_F(MqttReceiver, ConstructingSetsTheSharedTopicAndSignalOnly)
{
    Signal& r = make("signals/construct");
    EXPECT_EQ(global_value::state().signal_key.get(), "signals/construct");
    EXPECT_TRUE(static_cast<bool>(global_value::state().get_signal.get()));
    EXPECT_FALSE(r.isRunning());
    EXPECT_TRUE(r.client_id().empty());
    EXPECT_EQ(broker.log().find("New client"), std::string::npos);
}

TEST_F(MqttReceiver, SessionClientIdAndQos2Subscription)
{
    Signal& r = make("signals/session");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/session")) << broker.log();
    const std::string id = r.client_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("trader@example\\.comIQ Option[A-Za-z]{100}"))) << id;
    EXPECT_NE(broker.log().find("as " + id + " (p2, c0, k3)."), std::string::npos) << broker.log();
    EXPECT_EQ(global_value::state().mqtt_client.get().get() != nullptr, true);

    ASSERT_TRUE(broker.publish("signals/session", "{\"symbol\": \"EURUSD\", \"side\": \"buy\"}", 2));
    ASSERT_TRUE(texts_reach(1));
    EXPECT_EQ(texts[0], "{\"symbol\": \"EURUSD\", \"side\": \"buy\"}");
    EXPECT_TRUE(errors.empty());
}

TEST_F(MqttReceiver, BadPayloadsReachTheSlotAsTextAndTheReceiverGoesOn)
{
    Signal& r = make("signals/bad");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/bad"));
    const std::string big(1 << 20, 'x');
    const std::vector<std::string> payloads = {
        "not json at all",
        "{\"side\": \"buy\"}",
        "{\"symbol\": \"EURUSD\"}",
        "{\"symbol\": 12, \"side\": [\"buy\"]}",
        "[1, 2, 3]",
        "{\"symbol\": \"\\u00e9\", \"side\": \"sell\"}",
        "\xc3\xa9t\xc3\xa9",
        "{\"symbol\": \"EURUSD\", \"side\": \"buy\"",
        big,
    };
    for (const std::string& p : payloads)
        ASSERT_TRUE(broker.publish("signals/bad", p, 1));
    // Bytes that are not text are dropped; the next message still arrives.
    ASSERT_TRUE(broker.publish("signals/bad", std::string("\xff\xfe\xfd", 3), 1));
    ASSERT_TRUE(broker.publish("signals/bad", "after", 1));
    ASSERT_TRUE(texts_reach(payloads.size() + 1)) << texts.size();
    ASSERT_EQ(texts.size(), payloads.size() + 1);
    for (std::size_t i = 0; i < payloads.size(); ++i)
        EXPECT_EQ(texts[i], QString::fromUtf8(payloads[i].data(), static_cast<int>(payloads[i].size()))) << i;
    EXPECT_EQ(texts.back(), "after");
    EXPECT_TRUE(r.isRunning());
    EXPECT_TRUE(boxes.titles().empty()) << "a publisher's bytes never open an error box";
}

TEST_F(MqttReceiver, EmptyPayloadIsTheEmptyText)
{
    Signal& r = make("signals/empty");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/empty"));
    ASSERT_TRUE(broker.publish("signals/empty", "", 1));
    ASSERT_TRUE(texts_reach(1));
    EXPECT_EQ(texts[0], QString(""));
}

TEST_F(MqttReceiver, PingAnswersStampTheLinkAndADisconnectClearsIt)
{
    Signal& r = make("signals/ping");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/ping"));
    ASSERT_TRUE(wait_until(
        [] {
            auto stamp = global_value::state().PINGRESP.get();
            return stamp && *stamp > 0;
        },
        20s))
        << "no ping answer stamped";
    global_value::state().mqtt_client.get()->disconnect();
    ASSERT_TRUE(r.wait(20000)) << "a requested disconnect ends the receiver";
    EXPECT_EQ(global_value::state().PINGRESP.get(), 0.0);
    EXPECT_TRUE(log_has("Received DISCONNECT from " + r.client_id()));
}

TEST_F(MqttReceiver, ReconnectsAndSubscribesTheCurrentKeyAfterTheBrokerRestarts)
{
    Signal& r = make("signals/first");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/first"));
    global_value::state().PINGRESP.set(123.0);
    broker.stop();
    ASSERT_TRUE(wait_until([] { return global_value::state().PINGRESP.get() == 0.0; }, 20s));
    // The main window changes the key while the link is down.
    global_value::state().signal_key.set("signals/second");
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(subscribed(r, "signals/second")) << broker.log();
    ASSERT_TRUE(broker.publish("signals/second", "again", 1));
    ASSERT_TRUE(texts_reach(1));
    EXPECT_EQ(texts.back(), "again");
}

TEST_F(MqttReceiver, UnreachableBrokerReportsOnceAndConnectsWhenItComes)
{
    broker.stop();
    Signal& r = make("signals/late");
    r.start();
    ASSERT_TRUE(wait_until([&] { return !errors.empty(); }, 20s));
    EXPECT_EQ(errors, std::vector<QString>{"Connect Server Error"});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(subscribed(r, "signals/late")) << broker.log();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 1u) << "later attempts report nothing";
}

TEST_F(MqttReceiver, ReceiverWaitsForTheAccountEmail)
{
    global_value::state().login_session->Email.set(std::nullopt);
    Signal& r = make("signals/wait");
    r.start();
    EXPECT_FALSE(wait_until([&] { return !r.client_id().empty(); }, 500ms));
    global_value::state().login_session->Email.set("");  // an empty text counts as set
    ASSERT_TRUE(subscribed(r, "signals/wait"));
    EXPECT_TRUE(std::regex_match(r.client_id(), std::regex("IQ Option[A-Za-z]{100}")));
}

TEST_F(MqttReceiver, StoppingAWaitingReceiverEndsIt)
{
    global_value::state().login_session->Email.set(std::nullopt);
    Signal& r = make("signals/never");
    r.start();
    r.stop();
    EXPECT_TRUE(r.wait(10000));
}

TEST_F(MqttReceiver, WildcardOrPaddedKeysAreRefusedAndNotSubscribed)
{
    for (const std::string& key :
         std::vector<std::string>{"signals/#", "signals/+/x", "+", " signals/pad", "signals/pad ", "\tkey", ""}) {
        errors.clear();
        receivers.clear();
        Signal& r = make(key);
        r.start();
        ASSERT_TRUE(wait_until([&] { return !errors.empty(); }, 20s)) << "[" << key << "]";
        EXPECT_FALSE(errors[0].isEmpty());
        EXPECT_NE(errors[0], "Connect Server Error");
        const std::string id = r.client_id();
        EXPECT_EQ(broker.log().find("Received SUBSCRIBE from " + id), std::string::npos) << key;
        // Through the shared client as well.
        auto client = global_value::state().mqtt_client.get();
        ASSERT_TRUE(client);
        EXPECT_FALSE(client->subscribe(key, 2));
        EXPECT_TRUE(client->subscribe("signals/fine", 2));
        EXPECT_TRUE(subscribed(r, "signals/fine"));
    }
    EXPECT_FALSE(signal_key_problem("signals/ok-key_1").has_value());
}

TEST_F(MqttReceiver, TheMainWindowCanSwitchTopicsOnTheLiveClient)
{
    Signal& r = make("signals/a");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/a"));
    auto client = global_value::state().mqtt_client.get();
    ASSERT_TRUE(client->unsubscribe("signals/a"));
    global_value::state().signal_key.set("signals/b");
    ASSERT_TRUE(client->subscribe("signals/b", 2));
    ASSERT_TRUE(subscribed(r, "signals/b"));
    ASSERT_TRUE(log_has("Received UNSUBSCRIBE from " + r.client_id()));
    ASSERT_TRUE(broker.publish("signals/a", "old topic", 1));
    ASSERT_TRUE(broker.publish("signals/b", "new topic", 1));
    ASSERT_TRUE(texts_reach(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts, std::vector<QString>{"new topic"});
}

TEST_F(MqttReceiver, NewestReceiverCarriesEveryMessageAndEachHasItsOwnId)
{
    Signal& older = make("signals/old");
    older.start();
    ASSERT_TRUE(subscribed(older, "signals/old"));
    std::vector<QString> newer_texts;
    auto newer = std::make_unique<Signal>(QString::fromStdString(broker.host()), "signals/new");
    QObject::connect(newer.get(), &Signal::get_signal, &context,
                     [&](const QString& t) { newer_texts.push_back(t); });
    ASSERT_TRUE(broker.publish("signals/old", "via the newest", 1));
    ASSERT_TRUE(wait_until([&] { return !newer_texts.empty(); }, 20s));
    EXPECT_EQ(newer_texts[0], "via the newest");
    EXPECT_TRUE(texts.empty());

    newer->start();
    ASSERT_TRUE(subscribed(*newer, "signals/new"));
    EXPECT_NE(newer->client_id(), older.client_id());
    newer.reset();
}

TEST(MqttRefused, RefusedConnectionsAreReportedAndRetriedWithoutEndingTheReceiver)
{
    test_support::TestEnv env;
    RecordedBoxes boxes;
    test_support::MosquittoBroker refusing(false);
    ASSERT_TRUE(refusing.start());
    const int port = refusing.port();
    env.set("mqtt/port", QString::number(port));
    auto& session = *global_value::state().login_session;
    session.Email.set(kEmail);
    session.broker_name.set(kBroker);
    global_value::state().PINGRESP.set(42.0);
    {
        Signal r("127.0.0.1", "signals/refused");
        std::vector<QString> errors;
        QObject context;
        QObject::connect(&r, &Signal::get_signal_error, &context, [&](const QString& e) { errors.push_back(e); });
        r.start();
        // Two refusals: the client tries again after a refusal.
        ASSERT_TRUE(wait_until([&] { return count_of(refusing.log(), "not authorised") >= 2; }, 30s))
            << refusing.log();
        EXPECT_TRUE(r.isRunning());
        EXPECT_EQ(global_value::state().PINGRESP.get(), 0.0);
        EXPECT_TRUE(errors.empty()) << "a refusal is not an unreachable server";
        // Each refusal is reported by the error-recording wrapper.
        ASSERT_TRUE(wait_until([&] { return boxes.titles().size() >= 2; }, 20s));
        EXPECT_EQ(boxes.titles()[0], "Please Send TO Engineer");
    }
    session.Email.set(std::nullopt);
    session.broker_name.set(std::nullopt);
    global_value::state().mqtt_client.set(nullptr);
    global_value::state().get_signal.set(nullptr);
}
