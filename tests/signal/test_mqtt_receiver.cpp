// The MQTT signal receiver against a real mosquitto: the session it
// presents, the QoS 2 subscription at every (re)connection, the ping stamp,
// the refused and the unreachable broker, and bad payloads.
#include "mqtt_fixture.h"

#include "platform/tcp_no_delay.h"

#include <QCoreApplication>

#include <regex>
#include <set>

using namespace signal_test;

namespace {

using MqttReceiver = MqttFixture;

}  // namespace

// The fixture's make() is not followed by start(), so whatever the shared state holds here was put
// there without the receiver's thread running and without a connection to the broker.
TEST_F(MqttReceiver, ConstructingSetsTheSharedTopicAndSignalOnly)
{
    Signal& r = make("signals/construct");
    EXPECT_EQ(global_value::state().signal_key.get(), "signals/construct");
    EXPECT_TRUE(static_cast<bool>(global_value::state().get_signal.get()));
    EXPECT_FALSE(r.isRunning());
    EXPECT_TRUE(r.client_id().empty());
    EXPECT_EQ(broker->log().find("New client"), std::string::npos);
}

TEST_F(MqttReceiver, SessionClientIdAndQos2Subscription)
{
    Signal& r = make("signals/session");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/session")) << broker->log();
    const std::string id = r.client_id();
    // regex_match has to match the whole id: the account email, "IQ Option" and exactly 100
    // letters. The dot in the email is escaped so that it stands only for itself.
    EXPECT_TRUE(std::regex_match(id, std::regex("trader@example\\.comIQ Option[A-Za-z]{100}"))) << id;
    // Mosquitto logs the protocol version, the clean-session flag and the keepalive in seconds. c0
    // asks the broker to keep the session across connections, and k3 means 3 seconds. The bracket
    // that closes right after k3 shows that no user name was sent.
    EXPECT_NE(broker->log().find("as " + id + " (p2, c0, k3)."), std::string::npos) << broker->log();
    EXPECT_EQ(global_value::state().mqtt_client.get().get() != nullptr, true);

    ASSERT_TRUE(broker->publish("signals/session", "{\"symbol\": \"EURUSD\", \"side\": \"buy\"}", 2));
    ASSERT_TRUE(texts_reach(1));
    EXPECT_EQ(texts[0], "{\"symbol\": \"EURUSD\", \"side\": \"buy\"}");
    EXPECT_TRUE(errors.empty());
}

TEST_F(MqttReceiver, BadPayloadsReachTheSlotAsTextAndTheReceiverGoesOn)
{
    Signal& r = make("signals/bad");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/bad"));
    // 1 << 20 is 1,048,576 bytes, so one payload of a whole mebibyte has to arrive uncut.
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
        ASSERT_TRUE(broker->publish("signals/bad", p, 1));
    // Bytes that are not text are dropped; the next message still arrives.
    ASSERT_TRUE(broker->publish("signals/bad", std::string("\xff\xfe\xfd", 3), 1));
    // This last message is the end marker: once it has arrived, the three invalid bytes published
    // before it have had their turn.
    ASSERT_TRUE(broker->publish("signals/bad", "after", 1));
    // Eleven messages go out and ten are expected: the nine payloads and "after". Had the invalid
    // bytes been handed on, they would be the tenth text, and the check of the last text would
    // fail.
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
    ASSERT_TRUE(broker->publish("signals/empty", "", 1));
    // An empty message must still add an entry to texts; a receiver that skipped it would time out
    // here.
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
            // The stamp is optional, so two states mean "no answer yet": no value at all, and the
            // 0.0 that a lost link leaves. With a keepalive of 3 seconds, the 20 seconds leave
            // room for several pings.
            auto stamp = global_value::state().PINGRESP.get();
            return stamp && *stamp > 0;
        },
        20s))
        << "no ping answer stamped";
    // This goes through the shared client and not through r.stop(). Unlike a broker that goes
    // away, a disconnect asked for on this side must end the thread and not lead to a
    // reconnection.
    global_value::state().mqtt_client.get()->disconnect();
    ASSERT_TRUE(r.wait(20000)) << "a requested disconnect ends the receiver";
    // Read only after wait() has returned, so the thread can no longer change it. An optional
    // without a value does not equal 0.0, so the zero must really have been written.
    EXPECT_EQ(global_value::state().PINGRESP.get(), 0.0);
    EXPECT_TRUE(log_has("Received DISCONNECT from " + r.client_id()));
}

TEST_F(MqttReceiver, ReconnectsAndSubscribesTheCurrentKeyAfterTheBrokerRestarts)
{
    Signal& r = make("signals/first");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/first"));
    // A stamp planted by hand, as no ping may have been answered yet. Without it, a value that was
    // already 0.0 would end the wait below before the receiver had noticed the lost link.
    global_value::state().PINGRESP.set(123.0);
    broker->stop();
    ASSERT_TRUE(wait_until([] { return global_value::state().PINGRESP.get() == 0.0; }, 20s));
    // The main window changes the key while the link is down.
    global_value::state().signal_key.set("signals/second");
    ASSERT_TRUE(broker->start()) << broker->log();
    // Nobody calls subscribe() for the new key here, so the receiver must read signal_key afresh
    // at each connection and not reuse the topic it was built with.
    ASSERT_TRUE(subscribed(r, "signals/second")) << broker->log();
    ASSERT_TRUE(broker->publish("signals/second", "again", 1));
    ASSERT_TRUE(texts_reach(1));
    EXPECT_EQ(texts.back(), "again");
}

// A burst of signals must not wait for the broker's delayed acknowledgements:
// the receiver's socket sends its own at once, after every connection.
TEST_F(MqttReceiver, TheLinkSendsItsAcknowledgementsAtOnceAfterEveryConnection)
{
    const int port = broker->port();
    // Gives the sockets to the broker's port that are not in the earlier set: with {5} before and
    // {5, 9} now, the result is {9}, the receiver's link.
    auto opened_since = [port](const std::set<int>& before) {
        std::set<int> out;
        for (const int fd : platform::tcp_sockets_to(port))
            if (!before.count(fd))
                out.insert(fd);
        return out;
    };
    const std::set<int> before = platform::tcp_sockets_to(port);
    Signal& r = make("signals/nagle");
    r.start();
    ASSERT_TRUE(subscribed(r, "signals/nagle"));
    std::set<int> link = opened_since(before);
    // An empty set would let the loop below pass without checking a single socket.
    ASSERT_FALSE(link.empty());
    for (const int fd : link)
        EXPECT_TRUE(platform::no_delay(fd)) << fd;

    global_value::state().PINGRESP.set(123.0);
    broker->stop();
    ASSERT_TRUE(wait_until([] { return global_value::state().PINGRESP.get() == 0.0; }, 20s));
    // The old socket must be gone before the broker returns, or it could be taken for the new link
    // and checked a second time in its place.
    ASSERT_TRUE(wait_until([&] { return opened_since(before).empty(); }, 20s));
    // A new key, so that the subscription seen is the one after the reconnection.
    global_value::state().signal_key.set("signals/nagle-again");
    ASSERT_TRUE(broker->start()) << broker->log();
    ASSERT_TRUE(subscribed(r, "signals/nagle-again")) << broker->log();
    link = opened_since(before);
    ASSERT_FALSE(link.empty());
    for (const int fd : link)
        EXPECT_TRUE(platform::no_delay(fd)) << fd;
}

TEST_F(MqttReceiver, UnreachableBrokerReportsOnceAndConnectsWhenItComes)
{
    // The broker is down before the receiver starts, so its very first connection attempt fails.
    broker->stop();
    Signal& r = make("signals/late");
    r.start();
    ASSERT_TRUE(wait_until([&] { return !errors.empty(); }, 20s));
    EXPECT_EQ(errors, std::vector<QString>{"Connect Server Error"});
    ASSERT_TRUE(broker->start());
    ASSERT_TRUE(subscribed(r, "signals/late")) << broker->log();
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.size(), 1u) << "later attempts report nothing";
}

TEST_F(MqttReceiver, ReceiverWaitsForTheAccountEmail)
{
    global_value::state().login_session->Email.set(std::nullopt);
    Signal& r = make("signals/wait");
    r.start();
    // An empty id shows that the receiver has not gone on to its session. The condition must stay
    // false, so a passing run spends the full 500 ms here.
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
    // Without an email the thread has nothing to go on with, so only stop() can end it; a thread
    // that missed the request would make wait() return false after 10 seconds.
    EXPECT_TRUE(r.wait(10000));
}

TEST_F(MqttReceiver, WildcardOrPaddedKeysAreRefusedAndNotSubscribed)
{
    // In a subscription, # and + are MQTT wildcards that match many topics, so such a key would
    // bring in other publishers' messages. The rest have a space or tab at an end, or are empty.
    for (const std::string& key :
         std::vector<std::string>{"signals/#", "signals/+/x", "+", " signals/pad", "signals/pad ", "\tkey", ""}) {
        // Errors of the previous key must not satisfy the wait below for this one.
        errors.clear();
        receivers.clear();
        Signal& r = make(key);
        r.start();
        ASSERT_TRUE(wait_until([&] { return !errors.empty(); }, 20s)) << "[" << key << "]";
        EXPECT_FALSE(errors[0].isEmpty());
        EXPECT_NE(errors[0], "Connect Server Error");
        const std::string id = r.client_id();
        EXPECT_EQ(broker->log().find("Received SUBSCRIBE from " + id), std::string::npos) << key;
        // Through the shared client as well.
        auto client = global_value::state().mqtt_client.get();
        ASSERT_TRUE(client);
        EXPECT_FALSE(client->subscribe(key, 2));
        // The refusal concerns the key and not the link: the same client still takes a good key,
        // and the broker sees that subscription.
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
    // The shared key moves along with the subscription, since a reconnection subscribes whatever
    // signal_key holds.
    global_value::state().signal_key.set("signals/b");
    ASSERT_TRUE(client->subscribe("signals/b", 2));
    ASSERT_TRUE(subscribed(r, "signals/b"));
    ASSERT_TRUE(log_has("Received UNSUBSCRIBE from " + r.client_id()));
    // The old topic goes first, so if it were still subscribed its message would come ahead of
    // "new topic" and the comparison of texts would fail.
    ASSERT_TRUE(broker->publish("signals/a", "old topic", 1));
    ASSERT_TRUE(broker->publish("signals/b", "new topic", 1));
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
    auto newer = std::make_unique<Signal>(QString::fromStdString(broker->host()), "signals/new");
    QObject::connect(newer.get(), &Signal::get_signal, &context,
                     [&](const QString& t) { newer_texts.push_back(t); });
    // The newer receiver is built but not started. Its constructor has already replaced the shared
    // get_signal, so a message that arrives over the older one's connection comes out of the newer
    // object.
    ASSERT_TRUE(broker->publish("signals/old", "via the newest", 1));
    ASSERT_TRUE(wait_until([&] { return !newer_texts.empty(); }, 20s));
    EXPECT_EQ(newer_texts[0], "via the newest");
    EXPECT_TRUE(texts.empty());

    newer->start();
    ASSERT_TRUE(subscribed(*newer, "signals/new"));
    // Both use the same account email, so the random letters must tell them apart: an MQTT broker
    // drops a connected client when another connects with the same id.
    EXPECT_NE(newer->client_id(), older.client_id());
    newer.reset();
}

// A broker that refuses every client.
class MqttRefused : public MqttFixture {
protected:
    test_support::MosquittoOptions broker_options() const override
    {
        test_support::MosquittoOptions options;
        // No users are listed either, so nobody can log in.
        options.allow_anonymous = false;
        return options;
    }
};

TEST_F(MqttRefused, RefusedConnectionsAreReportedAndRetriedWithoutEndingTheReceiver)
{
    // A planted non-zero stamp, so that the 0.0 checked below must come from the refused
    // connections.
    global_value::state().PINGRESP.set(42.0);
    Signal& r = make("signals/refused");
    r.start();
    // Two refusals: the client tries again after a refusal.
    ASSERT_TRUE(wait_until([&] { return count_of(broker->log(), "not authorised") >= 2; }, 30s)) << broker->log();
    EXPECT_TRUE(r.isRunning());
    EXPECT_EQ(global_value::state().PINGRESP.get(), 0.0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.empty()) << "a refusal is not an unreachable server";
    // Each refusal is reported by the error-recording wrapper.
    ASSERT_TRUE(wait_until([&] { return boxes.titles().size() >= 2; }, 20s));
    EXPECT_EQ(boxes.titles()[0], "Please Send TO Engineer");
}

TEST_F(MqttReceiver, ANewReceiverConnectsWhileTheOldOneEndsItsSession)
{
    // As when the trader switches source: one receiver is told to end and
    // the next one starts at once, again and again.
    for (int round = 0; round < 3; ++round) {
        // The first of the three rounds has no receiver to end, so the handover happens twice.
        if (!receivers.empty()) {
            Signal& old = *receivers.back();
            // There is deliberately no wait() after this: the next receiver has to start while the
            // old thread may still be finishing.
            old.stop();
            // The old session is ending now.
            ASSERT_TRUE(log_has("Received DISCONNECT from " + old.client_id()));
        }
        const std::string topic = "signals/switch-" + std::to_string(round);
        Signal& r = make(topic);
        r.start();
        ASSERT_TRUE(subscribed(r, topic)) << "round " << round;
    }
    QCoreApplication::processEvents();
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}
