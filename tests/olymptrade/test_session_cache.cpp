// The Olymp Trade connection's session cache: the password login caches the
// session the broker's cookie carries, in the per-user cache folder (mode
// 0600) and sealed; e-mails and sessions with quotes come back unchanged; a
// reply without the cookie stores nothing; the next connection object finds
// what the last one stored. A close ends a password login in flight.
#include "olymptrade_client/api.h"
#include "platform/paths.h"
#include "platform/session_cache.h"
#include "support/http_peer.h"
#include "support/olymptrade_peer.h"
#include "support/test_env.h"

#include <QFile>
#include <QTest>

#include <future>

#include <gtest/gtest.h>

using namespace olymptrade_client;
using platform::Json;
using test_support::permission_bits;

namespace {

class OlymptradeSessionCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
    }
    std::shared_ptr<Connection> connection(const std::string& email = "trader@example.test")
    {
        return Connection::create("wss://127.0.0.1:9/otp", email, "pw", ConnectOptions{});
    }
    static QString file() { return platform::paths::cache_dir() + "/" + platform::SessionCache::kOlympTrade; }

    test_support::TestEnv env;
    test_support::OlymptradePeer peer;
};

}  // namespace

TEST_F(OlymptradeSessionCache, ThePasswordLoginCachesTheSessionSealedInThePrivateCacheFile)
{
    peer.call(Json{{"cmd", "login"}, {"mode", "accept"}, {"session", "sess-4f1c9e"}});
    auto api = connection();
    EXPECT_EQ(api->_get_session("trader@example.test"), std::nullopt);
    const auto reply = api->get_ssid();
    EXPECT_EQ(reply.status_code, 200);
    EXPECT_EQ(api->_get_session("trader@example.test"), "sess-4f1c9e");

    EXPECT_EQ(permission_bits(file()), 0600u);
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("sess-4f1c9e"));

    // A later connection object reads it from the same file.
    EXPECT_EQ(connection()->_get_session("trader@example.test"), "sess-4f1c9e");
}

TEST_F(OlymptradeSessionCache, RowsAreReplacedAndQuotesSurvive)
{
    auto api = connection();
    api->_input_session("o'brien@example.test", "first");
    api->_input_session("o'brien@example.test", "se\"cond'");
    EXPECT_EQ(api->_get_session("o'brien@example.test"), "se\"cond'");
    EXPECT_EQ(api->_get_session("O'BRIEN@example.test"), std::nullopt);
}

TEST_F(OlymptradeSessionCache, AReplyWithoutTheCookieStoresNothing)
{
    peer.call(Json{{"cmd", "login"}, {"mode", "refuse"}, {"status", 401}});
    auto api = connection();
    EXPECT_EQ(api->get_ssid().status_code, 401);
    EXPECT_EQ(api->_get_session("trader@example.test"), std::nullopt);
}

namespace {

// The broker's API host is a scripted site that holds the login unanswered.
class OlymptradeLoginClose : public test_support::HttpPeerTest {
protected:
    void SetUp() override
    {
        HttpPeerTest::SetUp();
        env_.set("olymptrade/api_host", QString::fromStdString(https_base().substr(std::string("https://").size())));
    }
};

}  // namespace

// The close ends the password login in flight at once, as a login that got
// no answer, and caches nothing; the session then takes no request until the
// next connect.
TEST_F(OlymptradeLoginClose, TheCloseEndsThePasswordLoginInFlight)
{
    route({{"method", "POST"}, {"path", "/v3/user/login-by-password"}, {"hold", true}});
    auto api = Connection::create("wss://127.0.0.1:9/otp", "closing@example.test", "pw", ConnectOptions{});
    auto login = std::async(std::launch::async, [&api] { return api->get_ssid(); });
    ASSERT_TRUE(QTest::qWaitFor([] { return requests().size() == 1; }, 60000));
    api->close();
    const platform::HttpResponse reply = login.get();
    EXPECT_EQ(reply.status_code, 0);
    EXPECT_EQ(reply.error, "the request was ended: its session is closed");
    EXPECT_EQ(api->_get_session("closing@example.test"), std::nullopt);
    EXPECT_EQ(api->get_ssid().error, "the request was ended: its session is closed");
    EXPECT_EQ(requests().size(), 1u);
}
