// The Pocket Option connection object against the npm socket.io@4 server:
// the engine handshake and the authorization, pings answered as protocol 4
// wants, events and binary attachments, a refused, a silent and a closing
// broker, addresses that refuse, an abrupt drop, close(), the send rules
// and the exit hooks.
#include "po_fixture.h"

#include "platform/exit_hooks.h"
#include "platform/proxy_url.h"
#include "pocketoption_client/ws/client.h"
#include "support/loopback_port.h"
#include "support/tinyproxy.h"

#include <future>
#include <thread>

namespace {

using namespace po_test;
using Connection = ::pocketoption_client::pocketoption_client;
namespace po = ::pocketoption_client;

class PocketOptionConnection : public PocketOptionFixture {};

class PocketOptionPings : public PocketOptionFixture {
protected:
    PocketOptionPings() : PocketOptionFixture({"--ping-interval", "150", "--ping-timeout", "5000"}) {}
};

TEST_F(PocketOptionConnection, HandshakeThenAuthorization)
{
    const auto a = connection(peer.url());
    const auto [ok, reason] = a->connect();
    ASSERT_TRUE(ok) << reason.value_or("");
    // The engine opens, the client connects the namespace ("connection" comes
    // only after its "40"), then sends its authorization frame exactly as stored.
    const auto connection = peer.wait_event("connection");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(peer.wait_frame([](const std::string& t) { return t == auth_frame(); }));
    const auto auth = peer.wait_event("auth");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["session"], kSession);
    EXPECT_EQ((*auth)["isDemo"], 0);
    EXPECT_EQ((*auth)["uid"], kUid);
    EXPECT_EQ((*auth)["platform"], 2);

    const auto st = a->state();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->check_websocket_if_connect(), 1);
    EXPECT_TRUE(st->check_auth_finish());
    EXPECT_EQ(st->auth_send_count(), 1);
    EXPECT_EQ(st->SSID(), auth_frame());
    EXPECT_TRUE(a->websocket_alive());

    // The handshake carries the facade's headers, no cookie.
    const Json& headers = (*connection)["headers"];
    EXPECT_EQ(headers.value("origin", ""), "https://127.0.0.1");
    EXPECT_NE(headers.value("user-agent", "").find("Chrome/91.0.4472.77"), std::string::npos);
    EXPECT_FALSE(headers.contains("cookie"));
    EXPECT_EQ((*connection)["query"]["EIO"], "4");

    // The first balance of the account authorised arrives as an attachment.
    ASSERT_TRUE(st->wait_for([&] { return st->real_balance().has_value(); }, 20s));
    EXPECT_EQ(st->real_balance(), Json(120.5));
    a->close();
}

TEST_F(PocketOptionConnection, RefusedSessionEndsTheStartAtOnce)
{
    peer.set_auth("refuse");
    const auto a = connection(peer.url());
    EXPECT_EQ(a->connect(), po::ConnectResult(false, po::kNotAuthorized));
    EXPECT_TRUE(a->state()->auth_refused());
    a->close();
}

TEST_F(PocketOptionConnection, BrokerThatNeverAnswersGivesConnectError)
{
    peer.set_auth("silent");
    po::global_value::set_wait_connect_sec(1);
    const auto a = connection(peer.url());
    EXPECT_EQ(a->connect(), po::ConnectResult(false, po::kConnectError));
    EXPECT_EQ(a->state()->websocket_error_reason(), po::kConnectError);
    a->close();
}

TEST_F(PocketOptionConnection, BrokerThatClosesBeforeTheAuthorization)
{
    // A clean close gives the closed reason; a drop the transport's error.
    peer.set_auth("disconnect");
    const auto a = connection(peer.url());
    EXPECT_EQ(a->connect(), po::ConnectResult(false, po::kClosedReason));
    a->close();

    peer.set_auth("close");
    const auto b = connection(peer.url());
    const auto [ok, reason] = b->connect();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(b->state()->check_websocket_if_error());
    EXPECT_EQ(reason, b->state()->websocket_error_reason());
    b->close();
}

TEST_F(PocketOptionConnection, AddressesThatRefuseReportTheTransportError)
{
    test_support::LoopbackPort closed(test_support::LoopbackPort::Mode::Bound);
    const std::string urls[] = {
        po::global_value::endpoint_url("127.0.0.1:" + std::to_string(closed.port())),
        po::global_value::endpoint_url(peer.refusing_host()),
    };
    for (const std::string& url : urls) {
        const auto a = connection(url);
        const auto [ok, reason] = a->connect();
        EXPECT_FALSE(ok) << url;
        ASSERT_TRUE(reason) << url;
        EXPECT_NE(*reason, po::kConnectError) << url;
        EXPECT_NE(*reason, po::kClosedReason) << url;
        EXPECT_TRUE(a->state()->check_websocket_if_error()) << url;
        a->close();
        EXPECT_FALSE(a->websocket_alive()) << url;
    }
}

TEST_F(PocketOptionConnection, AbruptDropMarksTheLinkClosedAndEndsWaits)
{
    const auto a = connection(peer.url());
    ASSERT_TRUE(a->connect().first);
    const auto st = a->state();
    a->request_data.expect("never");
    auto waiting = std::async(std::launch::async, [&] { return a->request_data.wait_for("never", 60s); });
    ASSERT_EQ(peer.drop_clients(), 1);
    EXPECT_FALSE(waiting.get());
    ASSERT_TRUE(st->wait_for([&] { return st->check_websocket_if_connect() == 0; }, 20s));
    EXPECT_FALSE(a->link_up());
    // A send on the closed link is dropped without a word.
    EXPECT_NO_THROW(a->send_websocket_request(R"(42["ps"])"));
    a->close();
    EXPECT_FALSE(a->websocket_alive());
}

TEST_F(PocketOptionConnection, CloseEndsTheReceiveThreadAndWaits)
{
    const auto a = connection(peer.url());
    ASSERT_TRUE(a->connect().first);
    a->request_data.expect("never");
    auto waiting = std::async(std::launch::async, [&] { return a->request_data.wait_for("never", 60s); });
    a->close();
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(a->websocket_alive());
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_TRUE(a->state()->closed());
    EXPECT_NO_THROW(a->send_websocket_request(R"(42["ps"])"));
    // Nothing reconnects.
    EXPECT_EQ(peer.client_count(), 0);
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(PocketOptionConnection, FramesGoOutOnlyWhileAuthorised)
{
    peer.set_auth("silent");
    const auto a = connection(peer.url());
    auto started = std::async(std::launch::async, [&] { return a->connect(); });
    ASSERT_TRUE(peer.wait_event("auth"));
    // Not yet authorised: dropped.
    a->send_websocket_request(R"(42["subfor", "early"])");
    peer.emit("successauth", Json::array({Json::object()}));
    ASSERT_TRUE(started.get().first);
    a->send_websocket_request(R"(42["subfor", "late"])");
    const auto frame = peer.wait_frame([](const std::string& t) { return t.rfind("42[\"subfor\"", 0) == 0; });
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["text"], R"(42["subfor", "late"])");
    // Without the lock (the receive thread's own answers) the frame goes out
    // even while another thread holds the send lock.
    {
        std::lock_guard held(a->state()->ssl_Mutex);
        a->send_websocket_request(R"(42["subfor", "unlocked"])", false);
        EXPECT_TRUE(peer.wait_frame([](const std::string& t) { return t == R"(42["subfor", "unlocked"])"; }));
    }
    // A request record is no frame of this link.
    EXPECT_THROW(a->Get_Balance()("balance"), std::invalid_argument);
    a->close();
}

TEST_F(PocketOptionConnection, SessionNeverReachesTheLog)
{
    const auto a = connection(peer.url());
    ASSERT_TRUE(a->connect().first);
    a->Auth_Mode()("PRACTICE");
    ASSERT_TRUE(peer.wait_frame([](const std::string& t) { return t == auth_frame(1); }));
    a->close();
    EXPECT_TRUE(log_lines_with("5e3b").empty());
    EXPECT_FALSE(log_lines_with("auth").empty());
}

TEST_F(PocketOptionConnection, ExitHookOncePerLiveConnectionObject)
{
    auto& hooks = platform::ExitHooks::instance();
    const std::size_t before = hooks.size();
    {
        const auto a = connection(peer.url());
        ASSERT_TRUE(a->connect().first);
        a->close();
        ASSERT_TRUE(a->connect().first);  // the same object again: still one hook
        EXPECT_EQ(hooks.size(), before + 1);
        const auto b = Connection::create(peer.url(), {}, std::nullopt, auth_frame(), false);
        ASSERT_TRUE(b->connect().first);  // built without auto_logout: none
        EXPECT_EQ(hooks.size(), before + 1);
        a->close();
        b->close();
    }
    EXPECT_EQ(hooks.size(), before);
}

TEST_F(PocketOptionConnection, ProxyAddressWithCredentials)
{
    // The proxy of the WebSocket comes from the "http" entry; its user is
    // never taken for the host.
    struct Case {
        const char* address;
        const char* host;
        int port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", "proxy.example", 3128, "", ""},
        {"proxy.example", "proxy.example", 0, "", ""},
        {"http://alice:s3cret@proxy.example:8080", "proxy.example", 8080, "alice", "s3cret"},
        {"alice:p%40ss@10.0.0.2:3128/", "10.0.0.2", 3128, "alice", "p@ss"},
        {"http://alice@[::1]:9000", "::1", 9000, "alice", ""},
    };
    for (const auto& c : cases) {
        const auto proxy = platform::parse_proxy_url(c.address);
        ASSERT_TRUE(proxy) << c.address;
        EXPECT_EQ(proxy->host, c.host) << c.address;
        EXPECT_EQ(proxy->port, c.port) << c.address;
        EXPECT_EQ(proxy->user, c.user) << c.address;
        EXPECT_EQ(proxy->password, c.password) << c.address;
    }
    for (const char* bad : {"", "http://", "http://host:port", "http://host:70000", "user:pw@"})
        EXPECT_FALSE(platform::parse_proxy_url(bad)) << bad;
}

TEST_F(PocketOptionConnection, ThroughAProxyWithCredentials)
{
    test_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    const std::string address =
        "http://" + proxy.user() + ":" + proxy.password() + "@127.0.0.1:" + std::to_string(proxy.port());
    PocketOption client(auth_frame(), po::Proxies{{"http", address}}, true, peer.url(), 10);
    const auto [ok, reason] = client.connect();
    ASSERT_TRUE(ok) << reason << proxy.log();
    EXPECT_TRUE(proxy.wait_request("CONNECT 127.0.0.1:" + std::to_string(peer.port())));
    client.close();

    // A wrong password is the proxy's refusal, not a user taken for a host.
    PocketOption refused(auth_frame(),
                         po::Proxies{{"http", "http://" + proxy.user() + ":wrong@127.0.0.1:" +
                                                  std::to_string(proxy.port())}},
                         true, peer.url(), 10);
    EXPECT_FALSE(refused.connect().first);
}

TEST_F(PocketOptionConnection, FramesAreSentAsWritten)
{
    const auto a = connection(peer.url());
    ASSERT_TRUE(a->connect().first);
    // No quote or backslash is rewritten on the way out.
    const std::string frame = R"(42["subfor", "O'Neil \\ "x""])";
    a->send_websocket_request(frame);
    EXPECT_TRUE(peer.wait_frame([&](const std::string& t) { return t == frame; }));
    a->close();
}

TEST_F(PocketOptionPings, ServerPingsAreAnsweredAlsoBeforeTheAuthorization)
{
    peer.set_auth("silent");
    const auto a = connection(peer.url());
    auto started = std::async(std::launch::async, [&] { return a->connect(); });
    ASSERT_TRUE(peer.wait_event("auth"));
    // Not authorised yet, and the server's pings are answered all the same.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peer.wait_frame([](const std::string& t) { return t == "3"; })) << i;
    EXPECT_FALSE(a->state()->check_websocket_if_connect().has_value());
    peer.emit("successauth", Json::array({Json::object()}));
    ASSERT_TRUE(started.get().first);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(peer.wait_frame([](const std::string& t) { return t == "3"; })) << i;
    EXPECT_EQ(peer.client_count(), 1);
    EXPECT_EQ(a->state()->check_websocket_if_connect(), 1);
    a->close();
}

}  // namespace
