// What the MQTT signal receiver hands on, however the link behaves: a
// retained message never (before the subscription, after a reconnection, or
// published as the link comes back), and a QoS 2 message exactly once when
// the link drops in the middle of its delivery and the broker delivers it
// again.
#include "mqtt_fixture.h"
#include "scripted_mqtt_peer.h"
#include "platform/order_gate.h"
#include "support/log_capture.h"

#include <QCoreApplication>

using namespace signal_test;

namespace {

using MqttRetained = MqttFixture;

// A broker that keeps its sessions (with their subscriptions) and retained
// messages across a restart, as a production broker does.
class MqttKeptSession : public MqttFixture {
protected:
    test_support::MosquittoOptions broker_options() const override
    {
        test_support::MosquittoOptions options;
        options.persistence = true;
        return options;
    }
};

}  // namespace

TEST_F(MqttRetained, ARetainedMessageIsNeverAFreshSignal)
{
    ASSERT_TRUE(broker->publish("signals/kept", "from an hour ago", 1, true));
    Signal& r = make("signals/kept");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/kept"));
    // The broker hands the retained message to the new subscription first.
    ASSERT_TRUE(log_has("Sending PUBLISH to " + r.client_id()));
    ASSERT_TRUE(broker->publish("signals/kept", "fresh", 1));
    ASSERT_TRUE(texts_reach(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts, std::vector<QString>{"fresh"});
}

// From the moment the program begins to close no order goes out: a signal
// that comes then is not handed on, and the log says so at once, whether or
// not a window is still there to hear of it.
TEST_F(MqttRetained, ASignalThatComesOnceTheProgramClosesIsDroppedWithALogLine)
{
    Signal& r = make("signals/closing");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/closing"));
    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    platform::stop_orders();
    ASSERT_TRUE(broker->publish("signals/closing", "{\"symbol\": \"EURUSD\", \"side\": \"buy\"}", 2));
    const bool logged =
        wait_until([&] { return !log.lines_with("signal dropped: the program is closing").empty(); }, 20s);
    platform::allow_orders();
    ASSERT_TRUE(logged) << "no line says the signal was not traded";
    EXPECT_NE(log.lines_with("signal dropped: the program is closing")[0].find("EURUSD"), std::string::npos);
    ASSERT_TRUE(broker->publish("signals/closing", "after", 2));
    ASSERT_TRUE(texts_reach(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts, std::vector<QString>{"after"});
}

TEST_F(MqttKeptSession, ARetainedMessageIsNotTradedAgainAfterAReconnection)
{
    ASSERT_TRUE(broker->publish("signals/again", "kept", 1, true));
    Signal& r = make("signals/again");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/again"));
    ASSERT_TRUE(restart_broker()) << broker->log();
    // The session came back with the broker; the receiver subscribes again,
    // and the broker hands the retained message to that subscription again.
    ASSERT_TRUE(subscribed(r, "signals/again", 2)) << broker->log();
    ASSERT_TRUE(broker->publish("signals/again", "fresh", 1));
    ASSERT_TRUE(texts_reach(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts, std::vector<QString>{"fresh"});
}

TEST_F(MqttKeptSession, AMessagePublishedAsTheLinkComesBackIsHandedOnOnce)
{
    Signal& r = make("signals/back");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/back"));
    ASSERT_TRUE(restart_broker()) << broker->log();
    // Published retained while the receiver comes back: whether it reaches
    // the kept session before the reconnection, between the reconnection and
    // the new subscription, or after it, the receiver hands it on once.
    ASSERT_TRUE(broker->publish("signals/back", "just now", 2, true));
    ASSERT_TRUE(subscribed(r, "signals/back", 2)) << broker->log();
    ASSERT_TRUE(broker->publish("signals/back", "marker", 1));
    ASSERT_TRUE(wait_until([&] { return texts_equal_to("marker") == 1; }, 20s));
    EXPECT_EQ(texts_equal_to("just now"), 1u);
    EXPECT_EQ(texts.back(), "marker");
}

TEST_F(MqttKeptSession, ATopicSwitchWhileTheLinkIsDownHoldsAfterTheReconnection)
{
    Signal& r = make("signals/before");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/before"));
    broker->stop();
    ASSERT_TRUE(wait_until([] { return global_value::state().PINGRESP.get() == 0.0; }, 20s));
    // The main window moves the live client to another key meanwhile.
    auto client = global_value::state().mqtt_client.get();
    ASSERT_TRUE(client->unsubscribe("signals/before"));
    global_value::state().signal_key.set("signals/after");
    ASSERT_TRUE(client->subscribe("signals/after", 2));
    ASSERT_TRUE(broker->start()) << broker->log();
    ASSERT_TRUE(log_has("Received UNSUBSCRIBE from " + r.client_id())) << broker->log();
    ASSERT_TRUE(broker->publish("signals/before", "old key", 1));
    ASSERT_TRUE(broker->publish("signals/after", "new key", 1));
    ASSERT_TRUE(texts_reach(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(texts, std::vector<QString>{"new key"});
}

// ------------------------------------------------ QoS 2 redelivery ---

namespace {

using Peer = ScriptedMqttPeer;

// How far a QoS 2 delivery got before the link dropped, and what the broker
// sends again on the next connection (its session kept).
struct Redelivery {
    const char* name;
    bool peer_saw_pubrec;   // the broker got PUBREC before the drop
    bool client_completed;  // the whole exchange ran (PUBREL, PUBCOMP) before the drop
};

void PrintTo(const Redelivery& r, std::ostream* os)
{
    *os << r.name;
}

class MqttQos2Redelivery : public ::testing::TestWithParam<Redelivery> {
protected:
    void SetUp() override
    {
        env.set("mqtt/port", QString::number(peer.port()));
        log_in_session();
    }
    void TearDown() override
    {
        receiver.reset();
        clear_shared_signal_state();
    }

    test_support::TestEnv env;
    RecordedBoxes boxes;
    Peer peer;
    QObject context;
    std::vector<QString> texts;
    std::unique_ptr<Signal> receiver;
};

}  // namespace

TEST_P(MqttQos2Redelivery, ADuplicateDeliveryIsNotASecondSignal)
{
    const Redelivery& c = GetParam();
    const int id = 7;
    receiver = std::make_unique<Signal>("127.0.0.1", "signals/qos2");
    QObject::connect(receiver.get(), &Signal::get_signal, &context,
                     [this](const QString& text) { texts.push_back(text); });
    receiver->start();

    ASSERT_TRUE(peer.accept_client(false));
    ASSERT_TRUE(peer.expect(Peer::SUBSCRIBE));
    ASSERT_TRUE(peer.publish("signals/qos2", "the signal", 2, id));
    std::optional<Peer::Packet> rec = peer.expect(Peer::PUBREC);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id(), id);
    if (c.client_completed) {
        ASSERT_TRUE(peer.release(id));
        ASSERT_TRUE(peer.expect(Peer::PUBCOMP));
        ASSERT_TRUE(wait_until([&] { return !texts.empty(); }, 20s));
    }
    peer.drop_client();

    // The receiver comes back on its kept session and subscribes again.
    ASSERT_TRUE(peer.accept_client(true));
    ASSERT_TRUE(peer.expect(Peer::SUBSCRIBE));
    if (c.client_completed || c.peer_saw_pubrec) {
        // The broker goes on with the release it sent (or would have sent).
        ASSERT_TRUE(peer.release(id));
    } else {
        // The broker never saw PUBREC: it sends the message again, marked as a duplicate.
        ASSERT_TRUE(peer.publish("signals/qos2", "the signal", 2, id, true));
        ASSERT_TRUE(peer.expect(Peer::PUBREC));
        ASSERT_TRUE(peer.release(id));
    }
    std::optional<Peer::Packet> comp = peer.expect(Peer::PUBCOMP);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->id(), id);
    ASSERT_TRUE(peer.publish("signals/qos2", "marker", 0));
    ASSERT_TRUE(wait_until([&] { return !texts.empty() && texts.back() == "marker"; }, 20s));
    EXPECT_EQ(texts, (std::vector<QString>{"the signal", "marker"})) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    LinkDrops, MqttQos2Redelivery,
    ::testing::Values(Redelivery{"PubrecLostWithTheLink", false, false},
                      Redelivery{"PubrelLostWithTheLink", true, false},
                      Redelivery{"PubcompLostWithTheLink", true, true}),
    [](const ::testing::TestParamInfo<Redelivery>& info) { return std::string(info.param.name); });
