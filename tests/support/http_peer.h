#pragma once
// The scripted HTTP(S) peer (tests/peers/http_peer.js) shared by the tests of
// one suite: started once for the suite, its routes and records cleared and
// TLS pointed at the test CA before each test.
//
//   class MyTest : public test_support::HttpPeerTest {};
//   route({{"path", "/x"}, {"json", {...}}});  ...  requests().back()["query_string"]
#include "platform/json.h"
#include "support/peer_process.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <string>

namespace test_support {

class HttpPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // A command with its reply (null when none came).
    static platform::Json command(const platform::Json& c);
    // Adds a route (see http_peer.js); fails the test when refused.
    static void route(platform::Json r);
    // The requests recorded since the test began, in arrival order.
    static platform::Json requests();
    // "https://127.0.0.1:<port>" of the peer.
    static std::string https_base();

    TestEnv env_;

private:
    static PeerProcess* peer_;
};

}  // namespace test_support
