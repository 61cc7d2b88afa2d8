// The Olymp Trade connection's session cache: the password login caches the
// session the broker's cookie carries, in the per-user cache folder (mode
// 0600) and sealed; e-mails and sessions with quotes come back unchanged; a
// reply without the cookie stores nothing; the next connection object finds
// what the last one stored.
#include "olymptrade_client/api.h"
#include "platform/paths.h"
#include "platform/session_cache.h"
#include "support/olymptrade_peer.h"
#include "support/test_env.h"

#include <QFile>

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
