// The test harness itself: the child process plumbing, the Node peer protocol,
// the test CA and a real mosquitto broker.
#include "support/mosquitto.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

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
