// The PocketOption facade's session side against the scripted broker: the
// regional endpoints tried in order (each failed one closed before the next),
// a refused session, the demo account after connect, the account switch and
// its bound, balances, the keep-alive, close() and a second connect.
#include "po_fixture.h"

#include "support/loopback_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace {

using namespace po_test;
namespace po = ::pocketoption_client;

class PocketOptionSession : public PocketOptionFixture {
protected:
    // A facade over the regional list of the settings. Its wait for each
    // region is the time a silent one costs, and also all that a working one
    // has for its TLS handshake and authorization on a loaded machine: so it
    // is a generous one, also in the tests that let it run out.
    std::unique_ptr<PocketOption> regional()
    {
        constexpr double kWaitConnectSeconds = 10;
        return std::make_unique<PocketOption>(auth_frame(), std::nullopt, true, std::nullopt, kWaitConnectSeconds);
    }
    static std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }
};

// Reads what a client sent on an accepted socket until it closes it; true
// when it closed within the deadline.
bool closed_by_peer(int listening_fd, std::chrono::milliseconds deadline)
{
    pollfd p{listening_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(deadline.count())) != 1)
        return false;
    const int fd = accept(listening_fd, nullptr, nullptr);
    if (fd < 0)
        return false;
    bool closed = false;
    char buf[4096];
    while (true) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, static_cast<int>(deadline.count())) != 1)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
    }
    ::close(fd);
    return closed;
}

TEST_F(PocketOptionSession, RegionsAreTriedInOrderAndFailedOnesClosed)
{
    test_support::LoopbackPort refusing(test_support::LoopbackPort::Mode::Bound);
    test_support::LoopbackPort silent(test_support::LoopbackPort::Mode::Listening);
    peer.apply_settings(env, {loopback(refusing.port()), peer.refusing_host(), loopback(silent.port()), peer.host()});
    auto client = regional();
    const auto [ok, reason] = client->connect();
    ASSERT_TRUE(ok) << reason;
    EXPECT_EQ(client->api()->wss_url, peer.url());
    EXPECT_TRUE(peer.wait_event("refused"));
    // The region that accepted TCP but never answered was closed before the
    // next one was tried.
    EXPECT_TRUE(closed_by_peer(silent.fd(), 20s));
    // Only the connection in use is alive: the failed ones left no state.
    EXPECT_EQ(po::global_value::ids(), std::vector<std::uint64_t>{*client->api()->object_id()});
    EXPECT_EQ(peer.connections(), 1);
    client->close();
}

TEST_F(PocketOptionSession, EveryRegionFailing)
{
    test_support::LoopbackPort refusing(test_support::LoopbackPort::Mode::Bound);
    peer.set_auth("silent");
    peer.apply_settings(env, {loopback(refusing.port()), peer.host()});
    auto client = regional();
    EXPECT_EQ(client->connect(), std::make_pair(false, std::string(po::kConnectError)));
    EXPECT_FALSE(client->check_connect());
    // The socket of the region that did not authorise was closed.
    EXPECT_TRUE(peer.wait_event("disconnect"));

    // No region set up: a clear failure, nothing dialled.
    peer.apply_settings(env, {"", "", "", "", "", ""});
    peer.set_auth("check");
    const auto [ok, reason] = regional()->connect();
    EXPECT_FALSE(ok);
    EXPECT_NE(reason.find("pocketoption/ws_host_"), std::string::npos) << reason;
}

TEST_F(PocketOptionSession, RefusedSessionIsNotOfferedToOtherRegions)
{
    peer.set_auth("refuse");
    peer.apply_settings(env, {peer.host(), peer.host(), peer.host()});
    auto client = regional();
    EXPECT_EQ(client->connect(), std::make_pair(false, std::string(po::kNotAuthorized)));
    EXPECT_EQ(peer.auths(), 1);
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(PocketOptionSession, FixedEndpointIsTheOnlyAttempt)
{
    peer.apply_settings(env, {peer.refusing_host(), peer.refusing_host()});
    auto client = facade();
    ASSERT_TRUE(client->connect().first);
    EXPECT_EQ(client->api()->wss_url, peer.url());
    client->close();
}

TEST_F(PocketOptionSession, ConnectSelectsTheDemoAccount)
{
    auto client = connected(auth_frame(0));
    // The session was authorised as it came, then again on the demo account.
    const auto first = peer.wait_event("auth");
    const auto second = peer.wait_event("auth");
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["isDemo"], 0);
    EXPECT_EQ((*second)["isDemo"], 1);
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 1);
    EXPECT_EQ(client->get_ssid(), auth_frame(1));
    EXPECT_EQ(client->get_balance(), 50000.0);
    EXPECT_TRUE(client->check_connect());
    client->close();
}

TEST_F(PocketOptionSession, SwitchToTheRealAccountAndBack)
{
    auto client = connected();
    ASSERT_TRUE(client->change_balance("REAL"));
    EXPECT_EQ(client->get_ssid(), auth_frame(0));
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 0);
    EXPECT_EQ(client->get_balance(), 120.5);
    ASSERT_TRUE(peer.wait_frame([](const std::string& t) { return t == auth_frame(0); }));

    ASSERT_TRUE(client->change_balance("PRACTICE"));
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 1);
    EXPECT_EQ(client->get_balance(), 50000.0);

    // Any other word: nothing sent, nothing changed.
    EXPECT_FALSE(client->change_balance("Demo"));
    EXPECT_EQ(client->get_ssid(), auth_frame(1));
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 1);
    EXPECT_FALSE(log_lines_with("**warning** change_balance() need input \"REAL\"/\"PRACTICE\" ").empty());
    client->close();
}

TEST_F(PocketOptionSession, SwitchTheBrokerNeverConfirmsEndsAfterItsBound)
{
    env.set("pocketoption/auth_timeout_seconds", "2");
    auto client = connected();
    const int auths_before = peer.auths();
    peer.set_auth("silent");
    EXPECT_FALSE(client->change_balance("REAL"));
    // The frame went out again while it waited, then everything stayed as it was.
    EXPECT_GE(peer.auths() - auths_before, 2);
    EXPECT_EQ(client->get_ssid(), auth_frame(1));
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 1);
    EXPECT_FALSE(log_lines_with("did not confirm the switch to the REAL account").empty());

    // A refusal ends the switch at once, also without a bound to wait for.
    env.set("pocketoption/auth_timeout_seconds", "600");
    peer.set_auth("refuse");
    EXPECT_FALSE(client->change_balance("REAL"));
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 1);
    client->close();
}

TEST_F(PocketOptionSession, SwitchEndsWhenTheLinkGoesDown)
{
    env.set("pocketoption/auth_timeout_seconds", "600");
    auto client = connected();
    peer.set_auth("silent");
    auto switching = std::async(std::launch::async, [&] { return client->change_balance("REAL"); });
    ASSERT_TRUE(peer.wait_event("auth", [](const Json& e) { return e["isDemo"] == 0; }));
    peer.drop_clients();
    EXPECT_FALSE(switching.get());
    client->close();
}

TEST_F(PocketOptionSession, BalanceWaitsForTheFirstReport)
{
    peer.set_balances(50000, 120.5, true);
    auto client = connected();
    auto balance = std::async(std::launch::async, [&] { return client->get_balance(); });
    peer.push_binary("successupdateBalance", Json{{"isDemo", 1}, {"balance", 777.25}});
    EXPECT_EQ(balance.get(), 777.25);

    // No report at all: none after the bound.
    env.set("pocketoption/reply_timeout_seconds", "1");
    ASSERT_TRUE(client->change_balance("REAL"));
    EXPECT_EQ(client->get_balance(), std::nullopt);
    client->close();
}

TEST_F(PocketOptionSession, KeepAliveThenClose)
{
    env.set("pocketoption/keepalive_seconds", "1");
    auto client = connected();
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(peer.wait_frame([](const std::string& t) { return t == R"(42["ps"])"; })) << i;
    client->close();
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_FALSE(client->check_connect());
    EXPECT_FALSE(client->api()->websocket_alive());
    // Nothing reconnects after close.
    EXPECT_EQ(peer.client_count(), 0);
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(PocketOptionSession, CloseDuringConnectEndsItAtOnce)
{
    peer.set_auth("silent");
    auto client = facade();
    po::global_value::set_wait_connect_sec(600);
    auto connecting = std::async(std::launch::async, [&] { return client->connect(); });
    ASSERT_TRUE(peer.wait_event("auth"));
    client->close();
    EXPECT_EQ(connecting.get(), std::make_pair(false, std::string(po::kClosedReason)));
    EXPECT_TRUE(peer.wait_event("disconnect"));
}

TEST_F(PocketOptionSession, SecondConnectKeepsTheLastAccount)
{
    auto client = connected();
    ASSERT_TRUE(client->change_balance("REAL"));
    const auto [ok, reason] = client->connect();
    ASSERT_TRUE(ok) << reason;
    // The new link is first authorised on the real account, then on the demo one.
    const auto first = peer.wait_event("auth", [](const Json& e) { return e["client"] == 2; });
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["isDemo"], 0);
    EXPECT_EQ(client->api()->state()->account_mode_isDemo(), 1);
    EXPECT_EQ(peer.client_count(), 1);
    client->close();
}

TEST_F(PocketOptionSession, LinkDropIsSeenByTheFacade)
{
    auto client = connected();
    EXPECT_TRUE(client->check_connect());
    peer.drop_clients();
    const auto st = client->api()->state();
    ASSERT_TRUE(st->wait_for([&] { return st->check_websocket_if_connect() == 0; }, 20s));
    EXPECT_FALSE(client->check_connect());
    client->close();
}

TEST_F(PocketOptionSession, SecondFactorIsNoRequestOfThisClient)
{
    auto client = connected();
    EXPECT_THROW(client->TWO_FA("token", std::string("sms"), std::string("123456")), po::NotSupported);
    EXPECT_THROW(client->TWO_FA("token"), po::NotSupported);
    // Nothing went out: the next event the broker sees after the
    // authorizations is the keep-alive sent after it.
    client->ping_server_go();
    const auto next = peer.wait_frame(
        [](const std::string& t) { return t.rfind("42[", 0) == 0 && t.rfind("42[\"auth\"", 0) != 0; });
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["text"], R"(42["ps"])");
    client->close();
}

}  // namespace
