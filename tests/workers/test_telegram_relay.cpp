// The Telegram relay sender against a real ZeroMQ REP socket on loopback:
// the exchange, the reply deadline, a stop during the wait, and the
// relay's address from the settings.
#include "DuraZavuzovi/workers.h"

#include "startup/box_recorder.h"
#include "support/loopback_port.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <zmq.hpp>

#include <future>
#include <thread>

using DuraZavuzovi::Send_to_telegram_zmq;

namespace {

// A relay on a free loopback port; answers "ok" when told to.
class Relay {
public:
    // The thread starts in the constructor's body, when all members exist. From then on it alone
    // uses the socket until the destructor has joined it, as a ZeroMQ socket must not be used by
    // two threads at once. It handles one request and ends.
    explicit Relay(bool answer) : socket_(context_, zmq::socket_type::rep), answer_(answer)
    {
        // With no linger, closing the socket drops an unsent reply instead of holding up the end
        // of the context.
        socket_.set(zmq::sockopt::linger, 0);
        socket_.bind("tcp://127.0.0.1:*");
        const std::string endpoint = socket_.get(zmq::sockopt::last_endpoint);
        port_ = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
        thread_ = std::thread([this] {
            zmq::pollitem_t items[] = {{socket_.handle(), 0, ZMQ_POLLIN, 0}};
            // The limit lets the thread end, and with it the destructor's join, when no request
            // ever arrives.
            zmq::poll(items, 1, std::chrono::seconds(20));
            zmq::message_t request;
            if (!(items[0].revents & ZMQ_POLLIN) || !socket_.recv(request, zmq::recv_flags::dontwait))
                return;
            // Set before the reply is sent, so a test can tell that the request has arrived even
            // when the relay stays silent.
            received_.set_value(request.to_string());
            if (answer_)
                socket_.send(zmq::str_buffer("ok"), zmq::send_flags::none);
        });
    }
    // May block for up to the twenty seconds of the poll if nothing was sent. After the join the
    // members go in reverse order, the socket before its context.
    ~Relay() { thread_.join(); }
    int port() const { return port_; }
    // May be called once per relay, since a promise hands out its future a single time.
    std::future<std::string> received() { return received_.get_future(); }

private:
    zmq::context_t context_;
    zmq::socket_t socket_;
    bool answer_;
    int port_ = 0;
    std::promise<std::string> received_;
    std::thread thread_;
};

class RelayTest : public ::testing::Test {
protected:
    // The tests call this before they create the sender. The timeout is in whole seconds and
    // covers the wait for the reply.
    void point_at(int port, int timeout_seconds)
    {
        env.set("vendor/relay_address", "127.0.0.1");
        env.set("vendor/relay_port", QString::number(port));
        env.set("vendor/relay_timeout_seconds", QString::number(timeout_seconds));
    }
    test_support::TestEnv env;
    startup_test::BoxRecorder boxes;
};

// Mixes an escaped character, written as a backslash and "u00e9", with the raw UTF-8 bytes of the
// euro sign. Parsing and writing the JSON again could change either form, so equality at the relay
// shows that the bytes went through untouched.
const QByteArray kMessage = QByteArray("{\"chat_id\": 12345, \"str\": \"caf\\u00e9 \xE2\x82\xAC\"}");

TEST_F(RelayTest, SendsTheBytesAndTakesTheReply)
{
    Relay relay(true);
    auto received = relay.received();
    point_at(relay.port(), 10);
    Send_to_telegram_zmq sender(kMessage);
    sender.start();
    ASSERT_TRUE(sender.wait(20000));
    ASSERT_EQ(received.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(received.get(), kMessage.toStdString());
    EXPECT_TRUE(sender.replied());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(RelayTest, NoReplyEndsAtTheDeadline)
{
    Relay relay(false);
    auto received = relay.received();
    point_at(relay.port(), 1);
    Send_to_telegram_zmq sender(kMessage);
    sender.start();
    ASSERT_TRUE(sender.wait(20000));
    EXPECT_FALSE(sender.replied());
    EXPECT_EQ(received.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(RelayTest, StopEndsTheWaitForTheReplyAtOnce)
{
    Relay relay(false);
    auto received = relay.received();
    // The deadline of 600 seconds is far beyond the five seconds allowed below, so a sender that
    // ends in time can have been ended by stop() alone.
    point_at(relay.port(), 600);
    Send_to_telegram_zmq sender(kMessage);
    sender.start();
    // Waiting for the request to arrive makes sure that stop() falls into the wait for the reply
    // and not before the send.
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    sender.stop();
    EXPECT_TRUE(sender.wait(5000));
    EXPECT_FALSE(sender.replied());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(RelayTest, NoRelayNobodyListeningOrABadAddressEndQuietly)
{
    // An empty address turns the relay off: the endpoint is empty, and a started sender finishes
    // without a reply.
    env.set("vendor/relay_address", "");
    EXPECT_EQ(Send_to_telegram_zmq::relay_endpoint(), "");
    Send_to_telegram_zmq unset(kMessage);
    unset.start();
    ASSERT_TRUE(unset.wait(10000));
    EXPECT_FALSE(unset.replied());

    // Nobody listens: the request waits for its deadline, then gives up.
    point_at(test_support::closed_port(), 1);
    Send_to_telegram_zmq nobody(kMessage);
    nobody.start();
    ASSERT_TRUE(nobody.wait(20000));
    EXPECT_FALSE(nobody.replied());

    // The text already has a scheme but cannot be used as an endpoint. The error has to stay
    // inside the worker thread: it ends, and no message box appears.
    env.set("vendor/relay_address", "tcp://[not an address");
    Send_to_telegram_zmq bad(kMessage);
    bad.start();
    ASSERT_TRUE(bad.wait(10000));
    EXPECT_EQ(boxes.count(), 0u);

    // Destroying a sender that never started is fine.
    Send_to_telegram_zmq idle(kMessage);
}

TEST_F(RelayTest, EndpointFromTheSettings)
{
    env.set("vendor/relay_address", "relay.example.com");
    env.set("vendor/relay_port", "");
    EXPECT_EQ(Send_to_telegram_zmq::relay_endpoint(), "tcp://relay.example.com:80");
    env.set("vendor/relay_port", "5555");
    EXPECT_EQ(Send_to_telegram_zmq::relay_endpoint(), "tcp://relay.example.com:5555");
    env.set("vendor/relay_address", "tcp://10.0.0.1:7000");
    EXPECT_EQ(Send_to_telegram_zmq::relay_endpoint(), "tcp://10.0.0.1:7000");
}

}  // namespace
