// The Pocket Option HTTP side against the scripted HTTPS peer: the password
// login's exact request, replies of any status, cookies of the session and
// of one request, no secret in the log, the logout that sends nothing, and
// the session cache in the per-user cache folder.
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/pytext.h"
#include "pocketoption_client/api.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/network_failure.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::Json;
using Connection = ::pocketoption_client::pocketoption_client;

class PocketOptionHttp : public test_support::HttpPeerTest {
protected:
    void SetUp() override
    {
        HttpPeerTest::SetUp();
        env_.set("pocketoption/api_host", QString::fromStdString(https_base().substr(8)));
        api = Connection::create("wss://127.0.0.1:1/socket.io/?EIO=4&transport=websocket");
    }

    static Json header_pairs(const Json& record)
    {
        Json names = Json::array();
        for (const Json& pair : record["raw_headers"])
            names.push_back(pair[0]);
        return names;
    }

    std::shared_ptr<Connection> api;
};

TEST_F(PocketOptionHttp, PasswordLoginRequest)
{
    route({{"method", "POST"},
           {"path", "/v3/user/login-by-password"},
           {"status", 200},
           {"set_cookies", Json::array({"session=abc%22def; Path=/"})},
           {"json", {{"ok", true}}}});
    const auto reply = api->login()("tr\"ader\\@x.test\x01", "pw'1", std::string("123456"));
    EXPECT_EQ(reply.status_code, 200);
    const Json reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Json& r = reqs[0];
    EXPECT_EQ(r["body"], R"({"data":{"email":"tr\"ader\\@x.test\u0001","password":"pw'1"}})");
    EXPECT_EQ(platform::parse_json(r["body"].get<std::string>()),
              Json::parse(R"({"data":{"email":"tr\"ader\\@x.test\u0001","password":"pw'1"}})"));
    const Json& h = r["headers"];
    EXPECT_EQ(h.value("x-app-name", ""), "app_ios");
    EXPECT_EQ(h.value("x-request-type", ""), "Api-Request");
    EXPECT_EQ(h.value("x-request-project", ""), "bo");
    EXPECT_EQ(h.value("cookie", ""), "guest_id=5353535353535353535353535353535353535353535353535353535353535353");
    EXPECT_FALSE(h.contains("content-type"));
    // The token is never sent.
    EXPECT_EQ(r["body"].get<std::string>().find("123456"), std::string::npos);

    // Headers given to _post are not sent.
    api->login()._post(std::string("{}"), {{"X-Extra", "1"}});
    EXPECT_FALSE(requests()[1]["headers"].contains("x-extra"));
}

TEST_F(PocketOptionHttp, LoginWithoutAnAddressSaysWhichSetting)
{
    env_.set("pocketoption/api_host", "");
    try {
        api->login()("a@b.c", "pw");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("pocketoption/api_host"), std::string::npos);
    }
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(PocketOptionHttp, RepliesOfAnyStatusAndTheirCookies)
{
    route({{"path", "/first"}, {"status", 403}, {"set_cookies", Json::array({"jar=1; Path=/"})}, {"body", "no"}});
    route({{"path", "/second"}, {"status", 500}, {"body", "oops"}});
    const auto first = api->send_http_request(https_base() + "/first", "GET");
    EXPECT_EQ(first.status_code, 403);
    EXPECT_EQ(first.text, "no");
    const auto second =
        api->send_http_request(https_base() + "/second", "POST", std::string("x=1"), {{"q", "2"}}, {}, {{"once", "y"}});
    EXPECT_EQ(second.status_code, 500);
    api->send_http_request(https_base() + "/second", "GET");
    const Json reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The reply's cookie goes with the later requests; the request's own only once.
    EXPECT_EQ(reqs[1]["cookies"], (Json{{"jar", "1"}, {"once", "y"}}));
    EXPECT_EQ(reqs[2]["cookies"], (Json{{"jar", "1"}}));
    EXPECT_EQ(reqs[1]["query_string"], "q=2");
    EXPECT_EQ(reqs[1]["body"], "x=1");

    // No reply at all is a failure.
    EXPECT_THROW(api->send_http_request("https://127.0.0.1:1/x", "GET"), platform::NetworkError);
}

TEST_F(PocketOptionHttp, LogLinesCarryNoSecrets)
{
    test_support::LogCapture log;
    route({{"path", "/v3/user/login-by-password"}, {"set_cookies", Json::array({"session=sEcReT-value; Path=/"})}});
    api->set_session({{"sid", "cookie-value-1"}}, {{"Cookie", "raw-cookie-2"}});
    api->session.update_default_headers({});
    api->login()("trader@example.test", "pAsSwOrD-9");
    EXPECT_FALSE(log.lines_with("login-by-password").empty());
    for (const char* secret : {"sEcReT-value", "pAsSwOrD-9", "cookie-value-1", "raw-cookie-2", "trader@example"})
        EXPECT_TRUE(log.lines_with(secret).empty()) << secret;
}

// The close ends the password login in flight at once (the broker holds its
// answer back) as a login that got no answer; the session then takes no
// request until the next connect.
TEST_F(PocketOptionHttp, TheCloseEndsTheLoginInFlightAndTheNextConnectOpensTheSessionAgain)
{
    route({{"method", "POST"}, {"path", "/v3/user/login-by-password"}, {"hold", true}});
    route({{"method", "GET"}, {"path", "/after"}});
    auto login = test_support::network_failure_of([this] { api->login()("trader@example.test", "pw"); });
    ASSERT_TRUE(QTest::qWaitFor([] { return requests().size() == 1; }, 60000));
    api->close();
    EXPECT_EQ(login.get(), "the request was ended: its session is closed");
    EXPECT_THROW(api->send_http_request(https_base() + "/after", "GET"), platform::NetworkError);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_FALSE(api->connect().first);  // nothing listens for the socket
    EXPECT_EQ(api->send_http_request(https_base() + "/after", "GET").status_code, 200);
}

TEST_F(PocketOptionHttp, LogoutSendsNothing)
{
    EXPECT_EQ(api->logout()(), std::nullopt);
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(PocketOptionHttp, GetSsidKeepsTheSessionInTheCache)
{
    route({{"path", "/v3/user/login-by-password"}, {"set_cookies", Json::array({"session=s'1\"x; Path=/"})}});
    api->username = "O'Brien@example.test";
    api->password = "pw";
    api->get_ssid();
    EXPECT_EQ(api->_get_session("O'Brien@example.test"), "s'1\"x");
    EXPECT_EQ(api->_get_session("o'brien@example.test"), std::nullopt);
    // Another connection object finds it too.
    EXPECT_EQ(Connection::create("wss://x")->_get_session("O'Brien@example.test"), "s'1\"x");
    api->_input_session("O'Brien@example.test", "second");
    EXPECT_EQ(api->_get_session("O'Brien@example.test"), "second");

    // The cache lives in the per-user cache folder, readable by the user alone,
    // and holds no session in clear.
    const QString file = api->session_cache().path();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(platform::paths::cache_dir()).absoluteFilePath());
    EXPECT_EQ(QFileInfo(file).fileName(), ".pocketoption_client");
    EXPECT_EQ(test_support::permission_bits(file), 0600u);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("second"));

    Connection nameless("wss://x");
    EXPECT_THROW(nameless.get_ssid(), std::logic_error);
}

TEST_F(PocketOptionHttp, PlantedCacheFileIsLeftAlone)
{
    const QString file = platform::paths::cache_dir() + "/.pocketoption_client";
    QFile planted(file);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("not a database");
    planted.close();
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const auto other = Connection::create("wss://x");
    EXPECT_FALSE(other->session_cache().active());
    EXPECT_EQ(other->_get_session("a@b.c"), std::nullopt);
    other->_input_session("a@b.c", "s");
    ASSERT_TRUE(planted.open(QIODevice::ReadOnly));
    EXPECT_EQ(planted.readAll(), "not a database");
}

}  // namespace
