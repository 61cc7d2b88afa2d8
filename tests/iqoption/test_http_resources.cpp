// The IQ Option HTTP layer against the scripted broker: each resource's
// address, method and body, status errors only under the API base URL,
// per-request cookies, query strings, the session set-up and its proxy.
#include "diroderorir/api.h"
#include "platform/errors.h"
#include "support/iqoption_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

using diroderorir::ConnectOptions;
using diroderorir::DIRoderoRIR;
using platform::Json;
using namespace std::chrono_literals;

// Each test gets its own scripted broker and a client created against that broker's host. A test
// makes a call on the client, then reads back through request() what the broker recorded for the
// path, so it checks what went over the wire as well as what the call returned. A rule that
// scripts a reply has to be set before the call it answers.
class HttpResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and gtest then skips the test body, so no test
        // dereferences an unset api.
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
        ConnectOptions o;
        o.auto_logout = false;
        api = DIRoderoRIR::create(peer.host(), "trader@example.test", "pw", o);
    }
    // Gives a null Json when the broker reports no request for the path. Tests that call one path
    // twice rely on each read giving the next request, not the first one again.
    Json request(const std::string& path)
    {
        auto e = peer.wait_http(path);
        return e ? *e : Json();
    }

    // Members are destroyed in reverse order, so the fixture lets go of the client before the
    // broker stops and the environment goes.
    test_support::TestEnv env;
    test_support::IqOptionPeer peer;
    std::shared_ptr<DIRoderoRIR> api;
};

TEST_F(HttpResources, AddressesFollowTheHost)
{
    const std::string host = peer.host();
    EXPECT_EQ(api->https_url, "https://" + host + "/api");
    EXPECT_EQ(api->wss_url, "wss://" + host + "/echo/websocket");
    EXPECT_EQ(api->prepare_http_url(api->appinit()), "https://" + host + "/api/appinit");
    EXPECT_EQ(api->prepare_http_url(api->token()), "https://" + host + "/api/auth/token");
    EXPECT_EQ(api->prepare_http_url(api->buyback()), "https://" + host + "/api/billing/buyback");
    EXPECT_EQ(api->prepare_http_url(api->changebalance()), "https://" + host + "/api/profile/changebalance");
    // A bare resource adds no path of its own, which leaves the base address with its joining
    // slash.
    EXPECT_EQ(api->prepare_http_url(diroderorir::http::Resource(*api)), "https://" + host + "/api/");
}

TEST_F(HttpResources, LoginFormCarriesTheTokenOnlyWhenGiven)
{
    // login() gives the resource and the second pair of parentheses sends the request. The whole
    // form is compared, so even an empty token field would fail here.
    EXPECT_EQ(api->login()("a@b.c", "pw").status_code, 200);
    EXPECT_EQ(request("/api/v2/login")["form"], (Json{{"identifier", "a@b.c"}, {"password", "pw"}}));
    EXPECT_EQ(api->loginv2()("a@b.c", "pw", std::string("T")).status_code, 200);
    EXPECT_EQ(request("/api/v2/login")["form"], (Json{{"identifier", "a@b.c"}, {"password", "pw"}, {"token", "T"}}));
}

TEST_F(HttpResources, TwoFactorSendsJsonWithNulls)
{
    const auto reply = api->TWO_FA()("T1");
    EXPECT_EQ(reply.status_code, 401);  // returned, not raised
    const Json r = request("/api/v2/verify/2fa");
    // Compared as text, so key order and spacing count too, and arguments not given must appear as
    // null instead of being left out.
    EXPECT_EQ(r["body"], "{\"method\": null, \"token\": \"T1\", \"code\": null}");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    EXPECT_EQ(r["method"], "POST");
}

TEST_F(HttpResources, LogoutWithoutSessionIsAnEmptyPost)
{
    EXPECT_EQ(api->logout()().status_code, 200);
    const Json r = request("/api/v1.0/logout");
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["body"], "");
    EXPECT_TRUE(r["cookies"].empty());
}

TEST_F(HttpResources, ResourcesUnderTheApiBase)
{
    peer.call(Json{{"cmd", "http_rule"}, {"method", "POST"}, {"path", "/api/billing/buyback"}, {"status", 200}});
    EXPECT_EQ(api->buyback()("5").status_code, 200);
    const Json buyback = request("/api/billing/buyback");
    EXPECT_EQ(buyback["form"], (Json{{"option_id", "5"}}));
    EXPECT_EQ(buyback["body"], "option_id=5");

    peer.call(Json{{"cmd", "http_rule"}, {"method", "GET"}, {"path", "/api/appinit"}, {"status", 200}, {"body", "ok"}});
    EXPECT_EQ(api->appinit()().text, "ok");
    EXPECT_EQ(request("/api/appinit")["query"], Json::object());

    peer.call(Json{{"cmd", "http_rule"}, {"method", "POST"}, {"path", "/api/profile/changebalance"}, {"status", 400}});
    // A plain EXPECT_THROW could not look at the response the exception carries; ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        api->changebalance()("77");
        ADD_FAILURE() << "a status of 400 is raised";
    } catch (const diroderorir::http::HttpStatusError& e) {
        EXPECT_EQ(e.response.status_code, 400);
    }
    // The request reached the broker although the call threw, so its form can still be read.
    EXPECT_EQ(request("/api/profile/changebalance")["form"], (Json{{"balance_id", "77"}}));
    // No rule was set for this address or the next.
    EXPECT_THROW(api->getprofile()(), diroderorir::http::HttpStatusError);  // 404
    EXPECT_THROW(api->token()(), diroderorir::http::HttpStatusError);
}

TEST_F(HttpResources, EventsGoToTheEventsHost)
{
    // A 500 shows the difference from changebalance above: here the status comes back to the
    // caller.
    peer.call(Json{{"cmd", "http_rule"}, {"method", "POST"}, {"path", "/api/v1/events"}, {"status", 500}});
    EXPECT_EQ(api->events()("POST", std::string("{\"a\": 1}")).status_code, 500);
    EXPECT_EQ(request("/api/v1/events")["body"], "{\"a\": 1}");
}

TEST_F(HttpResources, PerRequestCookiesStayOutOfTheJarAndQueryStrings)
{
    peer.call(Json{{"cmd", "http_rule"}, {"method", "GET"}, {"path", "/x"}, {"status", 200},
                   {"set_cookies", Json::array({"from_reply=1; Path=/"})}});
    const std::string url = "https://" + peer.host() + "/x";
    // The query and the cookie belong to this call alone. The reply sets from_reply=1, so the
    // second request must carry that cookie but neither once nor q.
    api->send_http_request_v2(url, "GET", {}, {{"q", "a b"}}, {}, {{"once", "yes"}});
    const Json first = request("/x");
    EXPECT_EQ(first["cookies"]["once"], "yes");
    EXPECT_EQ(first["query"]["q"], "a b");
    api->send_http_request_v2(url, "GET");
    const Json second = request("/x");
    EXPECT_FALSE(second["cookies"].contains("once"));
    EXPECT_EQ(second["cookies"]["from_reply"], "1");
    EXPECT_EQ(second["query"], Json::object());
}

TEST_F(HttpResources, SessionSetUpMergesHeadersAndReplacesSessionCookies)
{
    // Put in the jar first so that replacing can be told from merging: the exact comparison below
    // fails if old is still sent.
    api->session.set_cookie("old", "1");
    api->set_session({{"fresh", "2"}}, {{"User-Agent", "Desk/1.0"}});
    // Logout serves only as a request that shows the session's headers and cookies.
    api->logout()();
    const Json r = request("/api/v1.0/logout");
    EXPECT_EQ(r["headers"]["user-agent"], "Desk/1.0");
    EXPECT_EQ(r["cookies"], (Json{{"fresh", "2"}}));
}

TEST_F(HttpResources, NoReplyIsANetworkError)
{
    // Relies on nothing listening on this local port. The failure is checked both through a
    // resource and through a direct send.
    auto closed = DIRoderoRIR::create("127.0.0.1:9", "u", "p");
    EXPECT_THROW(closed->appinit()(), platform::NetworkError);
    EXPECT_THROW(closed->send_http_request_v2("https://127.0.0.1:9/x", "GET"), platform::NetworkError);
}

TEST(HttpSessionProxy, TheOnlyProxyIsTheOneGiven)
{
    test_support::TestEnv env;
    EXPECT_FALSE(DIRoderoRIR::create("h", "u", "p")->session.proxy().enabled());

    // Credentials without a host are kept but do not switch the proxy on.
    ConnectOptions auth_only;
    auth_only.http_proxy_auth = std::make_pair(std::string("pu"), std::string("pp"));
    const auto a = DIRoderoRIR::create("h", "u", "p", auth_only)->session.proxy();
    EXPECT_FALSE(a.enabled());
    EXPECT_EQ(a.user, "pu");

    ConnectOptions full;
    full.http_proxy_host = "10.0.0.1";
    // Given as text and held as a number: "3128" reads back as 3128.
    full.http_proxy_port = "3128";
    const auto f = DIRoderoRIR::create("h", "u", "p", full)->session.proxy();
    EXPECT_EQ(f.host, "10.0.0.1");
    EXPECT_EQ(f.port, 3128);
}

}  // namespace
