/*
 * Shares one peer process among the tests of a suite, since starting it for each test would cost
 * time. SetUp clears routes and recorded requests, so tests do not see each other's traffic. The
 * helpers all go through command(), which fails the test when no reply comes.
 */
#include "support/http_peer.h"

#include "support/test_ca.h"

namespace test_support {

PeerProcess* HttpPeerTest::peer_ = nullptr;

void HttpPeerTest::SetUpTestSuite()
{
    peer_ = new PeerProcess("http_peer.js");
    ASSERT_TRUE(peer_->start()) << peer_->error();
}

void HttpPeerTest::TearDownTestSuite()
{
    delete peer_;
    // Reset so that SetUp's null check holds after the suite.
    peer_ = nullptr;
}

void HttpPeerTest::SetUp()
{
    ASSERT_NE(peer_, nullptr);
    env_.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
    command({{"cmd", "clear_routes"}});
    command({{"cmd", "clear_requests"}});
}

platform::Json HttpPeerTest::command(const platform::Json& c)
{
    auto reply = peer_->call(c);
    EXPECT_TRUE(reply.has_value()) << peer_->error();
    return reply.value_or(platform::Json());
}

void HttpPeerTest::route(platform::Json r)
{
    r["cmd"] = "route";
    // ASSERT_EQ leaves only this function: after a refused route the test body goes on, already
    // marked as failed.
    ASSERT_EQ(command(r).value("ok", false), true) << r.dump();
}

platform::Json HttpPeerTest::requests()
{
    return command({{"cmd", "requests"}}).value("requests", platform::Json::array());
}

std::string HttpPeerTest::https_base()
{
    return "https://127.0.0.1:" + std::to_string(peer_->port("https_port"));
}

}  // namespace test_support
