// The local socket receiver: packet parsing, and a real TCP sender.
#include "get_signal.h"
#include "global_value.h"
#include "signal_wait.h"
#include "platform/order_gate.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/test_env.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using signal_test::wait_until;

TEST(LocalPacket, ParsingTable)
{
    using K = LocalPacket::Kind;
    struct Case {
        std::string bytes;
        K kind;
        std::string record;
    };
    const std::vector<Case> cases = {
        {"7-1-EURUSD", K::Signal, "{\"side\": \"put\", \"symbol\": \"EURUSD\"}"},
        {"7-0-EURUSD", K::Signal, "{\"side\": \"call\", \"symbol\": \"EURUSD\"}"},
        {"-0-EURUSD", K::Signal, "{\"side\": \"call\", \"symbol\": \"EURUSD\"}"},
        {"7-1-BTC-USD", K::Signal, "{\"side\": \"put\", \"symbol\": \"BTC\"}"},
        {"7-1-EURUSD\r\n", K::Signal, "{\"side\": \"put\", \"symbol\": \"EURUSD\\r\\n\"}"},
        {"7-0-", K::Signal, "{\"side\": \"call\", \"symbol\": \"\"}"},
        {"x-1-\xc3\xa9t\xc3\xa9", K::Signal, "{\"side\": \"put\", \"symbol\": \"\\u00e9t\\u00e9\"}"},
        {"7-1-\"quoted\"", K::Signal, "{\"side\": \"put\", \"symbol\": \"\\\"quoted\\\"\"}"},
        {"7-2-EURUSD", K::Skip, ""},
        {"7- 1-EURUSD", K::Skip, ""},
        {"7-10-EURUSD", K::Skip, ""},
        {"7--EURUSD", K::Skip, ""},
        {"EURUSD", K::Malformed, ""},
        {"7-1", K::Malformed, ""},
        {"7-0", K::Malformed, ""},
        {"7-9", K::Skip, ""},  // an unknown direction is skipped before the symbol is looked for
        {"7-1-\xff\xfe", K::Malformed, ""},
        {"7-1-\xc3", K::Malformed, ""},
        {"7-1-\xed\xa0\x80", K::Malformed, ""},  // an encoded surrogate
        {"7-1-\xc0\xaf", K::Malformed, ""},      // an overlong form
    };
    for (const Case& c : cases) {
        const LocalPacket p = parse_local_packet(c.bytes);
        EXPECT_EQ(p.kind, c.kind) << c.bytes;
        EXPECT_EQ(p.record, c.record) << c.bytes;
        // A reason is required only of malformed packets; a skipped one is told apart by its kind
        // and its empty record.
        if (c.kind == K::Malformed) {
            EXPECT_FALSE(p.reason.empty()) << c.bytes;
        }
    }
}

namespace {

class LocalReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        global_value::state().mt5_connect_check = true;
        // The picked port is free only when it is picked: where another
        // program takes it before the receiver listens, the receiver ends,
        // and a new one is tried on a new port.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // emplace() below destroys the previous receiver, so its thread must have ended first.
            if (receiver) {
                receiver->stop();
                ASSERT_TRUE(receiver->wait(10000));
            }
            port = test_support::free_port();
            // Set before the receiver is made and started, so that it finds this attempt's port.
            env.set("local_signal/port", QString::number(port));
            receiver.emplace();
            // With context as the receiving object, the lambda runs on the test's thread. records
            // therefore needs no lock, but it grows only while that thread's event loop runs.
            QObject::connect(&*receiver, &Signal_From_Mt5::get_signal, &context,
                             [this](const QString& text) { records.push_back(text.toStdString()); });
            receiver->start();
            if (receiver->wait_listening(10s))
                return;
        }
        FAIL() << "the local receiver never listened";
    }
    void TearDown() override
    {
        // records and context are declared after receiver and so destroyed before it; the thread
        // has to end here, while both still exist.
        if (receiver) {
            receiver->stop();
            EXPECT_TRUE(receiver->wait(10000));
        }
        // The flag is global, and a test that switched it off may have left early through a failed
        // ASSERT.
        global_value::state().mt5_connect_check = true;
    }

    // A sender: one packet per write, each handled before the next is written.
    struct Sender {
        explicit Sender(LocalReceiver& t) : test(t)
        {
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(t.port));
            ok = socket.waitForConnected(5000);
        }
        // True once the receiver has counted the packet, whether it became a record or not.
        // Waiting matters because TCP keeps no packet borders: "7-1-EURUSD" and "7-0-GBPJPY" read
        // together would parse as one put on "EURUSD7".
        bool send(const std::string& packet)
        {
            // Read before the write; taken later, the count could already include this packet and
            // the wait would run out.
            const auto before = test.receiver->packets_seen();
            socket.write(packet.data(), static_cast<qint64>(packet.size()));
            while (socket.bytesToWrite() > 0) {
                if (!socket.waitForBytesWritten(5000))
                    return false;
            }
            wait_until(
                [&] {
                    return test.receiver->packets_seen() > before ||
                           socket.state() != QAbstractSocket::ConnectedState;
                },
                10s);
            // The wait also ends on a lost connection or at its deadline, so the count is looked
            // at again.
            return test.receiver->packets_seen() > before;
        }
        LocalReceiver& test;
        QTcpSocket socket;
        bool ok = false;
    };

    // A packet counted by send() may still have its record queued for this thread; the wait runs
    // the event loop that delivers it.
    bool records_reach(std::size_t n)
    {
        return wait_until([&] { return records.size() >= n; }, 10s);
    }

    test_support::TestEnv env;
    int port = 0;
    std::optional<Signal_From_Mt5> receiver;
    QObject context;
    std::vector<std::string> records;
};

}  // namespace

TEST_F(LocalReceiver, PacketsBecomeSignalRecordsInOrder)
{
    Sender sender(*this);
    ASSERT_TRUE(sender.ok);
    ASSERT_TRUE(sender.send("7-1-EURUSD"));
    ASSERT_TRUE(sender.send("7-2-EURUSD"));  // skipped; the connection stays
    ASSERT_TRUE(sender.send("7-0-GBPJPY"));
    ASSERT_TRUE(records_reach(2));
    EXPECT_EQ(records, (std::vector<std::string>{"{\"side\": \"put\", \"symbol\": \"EURUSD\"}",
                                                 "{\"side\": \"call\", \"symbol\": \"GBPJPY\"}"}));
}

TEST_F(LocalReceiver, MalformedPacketsAreDroppedAndTheListenerGoesOn)
{
    Sender sender(*this);
    ASSERT_TRUE(sender.ok);
    // One packet without any dash, one without a symbol field, and one whose symbol is not UTF-8.
    for (const std::string& bad : std::vector<std::string>{"EURUSD", "7-1", std::string("7-0-\xff\xfe", 6)})
        ASSERT_TRUE(sender.send(bad)) << bad;
    ASSERT_TRUE(sender.send("1-1-USDJPY"));
    ASSERT_TRUE(records_reach(1));
    EXPECT_EQ(records.front(), "{\"side\": \"put\", \"symbol\": \"USDJPY\"}");
    EXPECT_TRUE(receiver->isRunning());
}

TEST_F(LocalReceiver, SwitchedOffPacketsAreReadButNotEmitted)
{
    global_value::state().mt5_connect_check = false;
    Sender sender(*this);
    ASSERT_TRUE(sender.ok);
    ASSERT_TRUE(sender.send("7-1-EURUSD"));
    // Safe to switch back here, as send() returned only after the first packet was counted.
    global_value::state().mt5_connect_check = true;
    ASSERT_TRUE(sender.send("7-0-EURUSD"));
    ASSERT_TRUE(records_reach(1));
    // Delivers anything still queued, so a surplus record would show in the exact comparison
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(records, std::vector<std::string>{"{\"side\": \"call\", \"symbol\": \"EURUSD\"}"});
}

TEST_F(LocalReceiver, APacketThatComesOnceTheProgramClosesIsDroppedWithALogLine)
{
    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    Sender sender(*this);
    ASSERT_TRUE(sender.ok);
    platform::stop_orders();
    const bool sent = sender.send("7-1-EURUSD");
    // Orders are allowed again before sent is asserted: a failed ASSERT leaves the test at once
    // and would keep the gate shut for later tests.
    platform::allow_orders();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(sender.send("7-0-GBPJPY"));
    ASSERT_TRUE(records_reach(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(records, std::vector<std::string>{"{\"side\": \"call\", \"symbol\": \"GBPJPY\"}"});
    const std::vector<std::string> dropped = log.lines_with("signal dropped: the program is closing");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_NE(dropped[0].find("EURUSD"), std::string::npos) << dropped[0];
}

TEST_F(LocalReceiver, ANewSenderIsServedAfterTheFirstCloses)
{
    {
        Sender first(*this);
        ASSERT_TRUE(first.ok);
        ASSERT_TRUE(first.send("7-1-EURUSD"));
        first.socket.disconnectFromHost();
        // The socket may already be closed when disconnectFromHost() returns, and
        // waitForDisconnected() gives false on an unconnected socket.
        if (first.socket.state() != QAbstractSocket::UnconnectedState) {
            ASSERT_TRUE(first.socket.waitForDisconnected(5000));
        }
    }
    // A connection can succeed in the listen queue before the receiver turns to it, so each try
    // needs a counted packet as well, and a failed try starts over with a new socket.
    ASSERT_TRUE(wait_until(
        [&] {
            Sender second(*this);
            return second.ok && second.send("7-0-AUDCAD");
        },
        20s));
    ASSERT_TRUE(records_reach(2));
    EXPECT_EQ(records.back(), "{\"side\": \"call\", \"symbol\": \"AUDCAD\"}");
}

// The port stays held by a listening socket for the whole test. stop() is not called, so the last
// wait succeeds only if the receiver's thread ends by itself.
TEST(LocalReceiverPort, APortTakenByAnotherProgramEndsTheReceiverWithoutACrash)
{
    test_support::TestEnv env;
    const test_support::LoopbackPort taken(test_support::LoopbackPort::Mode::Listening);
    ASSERT_GT(taken.port(), 0);
    env.set("local_signal/port", QString::number(taken.port()));

    Signal_From_Mt5 receiver;
    receiver.start();
    EXPECT_FALSE(receiver.wait_listening(10s));
    EXPECT_TRUE(receiver.wait(10000));
}
