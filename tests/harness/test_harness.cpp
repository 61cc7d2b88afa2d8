// The test harness itself: the child process plumbing, the Node peer protocol,
// the test CA and a real mosquitto broker.
#include "support/loopback_port.h"
#include "support/mosquitto.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

using namespace test_support;

TEST(Harness, NodePeerAnswersCommandsAndEndsWithTheTest)
{
    PeerProcess peer("echo_peer.js");
    ASSERT_TRUE(peer.start()) << peer.error();
    auto reply = peer.call({{"cmd", "ping"}, {"value", "abc"}});
    ASSERT_TRUE(reply.has_value()) << peer.error();
    EXPECT_EQ((*reply)["pong"], "abc");
    auto unknown = peer.call({{"cmd", "nope"}});
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->contains("error"));
}

TEST(Harness, TestCaMakesAllCertificates)
{
    const TestCa& ca = TestCa::instance();
    for (const auto& f : {ca.ca_file(), ca.server().cert, ca.server().key, ca.wrong_host().cert, ca.untrusted().cert})
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    std::string verify = "openssl verify -CAfile '" + ca.ca_file() + "' '" + ca.server().cert + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0);
    std::string refuse = "openssl verify -CAfile '" + ca.ca_file() + "' '" + ca.untrusted().cert + "' >/dev/null 2>&1";
    EXPECT_NE(std::system(refuse.c_str()), 0);
}

TEST(Harness, MosquittoStartsStopsAndRestartsOnTheSamePort)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    int port = broker.port();
    EXPECT_TRUE(broker.publish("a/b", "{\"symbol\":\"EURUSD\"}"));
    broker.stop();
    EXPECT_FALSE(broker.publish("a/b", "x"));
    ASSERT_TRUE(broker.start()) << broker.log();
    EXPECT_EQ(broker.port(), port);
    EXPECT_TRUE(broker.publish("a/b", "y"));
}

// The port a broker picks is free only when it is picked. Another process
// that listens on it by the time the broker starts answers connections, so
// a broker that counted a port that answers as its own would "start" and
// leave its test talking to a stranger.
TEST(Harness, MosquittoGivesUpAPortAnotherProcessTookBeforeItStarted)
{
    MosquittoBroker broker;
    const int taken = broker.port();
    const LoopbackPort stranger(LoopbackPort::Mode::Listening, taken);
    ASSERT_EQ(stranger.port(), taken);
    ASSERT_TRUE(broker.start()) << broker.log();
    EXPECT_NE(broker.port(), taken);
    EXPECT_NE(broker.log().find("Address already in use"), std::string::npos);
    EXPECT_TRUE(broker.publish("a/b", "x")) << broker.log();
}

// A restart keeps its port, since clients reconnect to it: a port held for
// a while by another process is waited for.
TEST(Harness, MosquittoRestartsOnItsPortOnceAnotherProcessLetsItGo)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const int port = broker.port();
    broker.stop();
    std::optional<LoopbackPort> stranger(std::in_place, LoopbackPort::Mode::Listening, port);
    ASSERT_EQ(stranger->port(), port);
    std::thread release([&broker, &stranger] {
        // Let go once the broker has found its port taken.
        for (int i = 0; i < 600 && broker.log().find("Address already in use") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        stranger.reset();
    });
    const bool started = broker.start();
    release.join();
    ASSERT_TRUE(started) << broker.log();
    EXPECT_EQ(broker.port(), port);
    EXPECT_NE(broker.log().find("Address already in use"), std::string::npos);
    EXPECT_TRUE(broker.publish("a/b", "y")) << broker.log();
}
