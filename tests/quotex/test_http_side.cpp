// The HTTP side of the Quotex connection: the web form login on the broker's
// web site of the settings (and only there), a connect that logs in on the
// form when it was given no session, the account settings page, the session
// cache, the HTTP sender and the session presets.
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "quotex_client/api.h"
#include "quotex_client/client_facade.h"
#include "support/http_peer.h"
#include "support/loopback_port.h"
#include "support/network_failure.h"
#include "support/quotex_peer.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

namespace {

using platform::Json;
using namespace std::chrono_literals;

// The sign-in page's hidden input. The login has to read F0rmT0k out of it and post it back as
// `_token`, so a page without this text stands for a login that can't go on.
const std::string kTokenField = R"(<input type="hidden" name="_token" value="F0rmT0k">)";

// Each test lays out the broker's pages with route(), points the quotex/host setting at the local
// HTTP peer, drives a client, and then reads requests() to see what was sent, in order of arrival.
// Tests that also need the socket start a QuotexPeer and give the client its address.
class QuotexFormLogin : public test_support::HttpPeerTest {
protected:
    void SetUp() override
    {
        HttpPeerTest::SetUp();
        host = https_base().substr(std::string("https://").size());
        env_.set("quotex/host", QString::fromStdString(host));
        env_.set("quotex/connect_timeout_seconds", "15");
    }
    // The three pages of a good sign-in; `settings` is the trade page's text
    // after "window.settings = ".
    void site(const std::string& settings = R"({"token":"Tr4deT0k","user":{"id":7}};)")
    {
        // The sign-in page and the form post each set a cookie of a different name, so a test can
        // tell from a later request which reply its cookies came from.
        route({{"method", "GET"}, {"path", "/en/sign-in"},
               {"body", "<form>" + kTokenField + "</form>"},
               {"set_cookies", {"XSRF-TOKEN=x1; Path=/"}}});
        route({{"method", "POST"}, {"path", "/en/sign-in"}, {"body", "welcome"},
               {"set_cookies", {"laravel_session=L4r4v3l; Path=/; HttpOnly"}}});
        // More script follows the settings on the page, so the reader has to find where the object
        // ends instead of taking the rest of the text. The default ends in "};" for that reason.
        route({{"method", "GET"}, {"path", "/en/trade"},
               {"body", "<script>window.settings = " + settings + "\nwindow.x = 1;</script>"}});
        route({{"method", "GET"}, {"path", "/en/settings"},
               {"body", R"(<script>window.settings = {"email":"trader@example.test","currency":"USD"};</script>)"}});
    }
    // The default socket address serves the tests that end before a socket is needed; the others
    // pass the peer's url. The empty second argument gives the client no session, which is what
    // makes connect() log in on the form.
    std::shared_ptr<quotex_client::quotex_client> api(const std::string& wss = "wss://localhost:1/socket.io/")
    {
        quotex_client::ConnectOptions o;
        o.email = "trader@example.test";
        // Holds both kinds of quote, so a password that is cut short or escaped wrongly on its way
        // into the form shows up in the comparison of the posted fields.
        o.password = "pa'ss\"word";
        o.auto_logout = false;
        return quotex_client::quotex_client::create(wss, {}, o);
    }

    std::string host;
};

TEST_F(QuotexFormLogin, TakesTheTradePageSettings)
{
    site();
    auto c = api();
    const auto settings = c->get_websocket_data("trader@example.test", "pa'ss\"word");
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["token"], "Tr4deT0k");
    // Only the cookie of the form post is left: XSRF-TOKEN from the sign-in page was sent with the
    // post, but is neither reported here nor sent to the trade page.
    EXPECT_EQ(c->response_cookies(), (std::map<std::string, std::string>{{"laravel_session", "L4r4v3l"}}));

    const Json all = requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["method"], "GET");
    EXPECT_EQ(all[0]["headers"]["user-agent"],
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.77 "
              "Safari/537.36");
    EXPECT_FALSE(all[0]["headers"].contains("cookie"));
    EXPECT_EQ(all[1]["method"], "POST");
    // The form is compared as a list of pairs, so the order of the fields counts as well as their
    // decoded values.
    EXPECT_EQ(all[1]["form"], Json::parse(R"([["_token", "F0rmT0k"], ["email", "trader@example.test"],
                                               ["password", "pa'ss\"word"]])"));
    EXPECT_EQ(all[1]["cookies"], Json::parse(R"({"XSRF-TOKEN": "x1"})"));
    EXPECT_EQ(all[1]["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(all[2]["path"], "/en/trade");
    EXPECT_EQ(all[2]["cookies"], Json::parse(R"({"laravel_session": "L4r4v3l"})"));
    // The trade page is fetched with GET and still carries the content type of the form post
    // before it.
    EXPECT_EQ(all[2]["headers"]["content-type"], "application/x-www-form-urlencoded");
    for (const Json& r : all)
        EXPECT_EQ(r["host"], host.substr(0, host.find(':'))) << "only the broker's web site of the settings";
}

// A null sign_in_body keeps the good sign-in page of site(), so that only the settings text
// differs from a login that works.
struct FormCase {
    const char* name;
    const char* sign_in_body;
    const char* settings;
};

TEST_F(QuotexFormLogin, PagesOfAnotherShapeGiveNoResult)
{
    // In the second case the first "};" lies inside the note. Cutting there leaves
    // {"token":"T","note":"a}, which is not valid JSON, so no result is expected. The third is
    // valid JSON, but an array has no token to look up.
    const FormCase cases[] = {
        {"no form token", "<form></form>", R"({"token":"T"};)"},
        {"settings end inside a text", nullptr, R"({"token":"T","note":"a};b"};)"},
        {"settings that are no object", nullptr, R"([1, 2];)"},
    };
    for (const auto& c : cases) {
        // Without this the pages routed for the case before would still be there to answer.
        command({{"cmd", "clear_routes"}});
        site(c.settings);
        // Routed after site() because it has to take the place of the good page for the same
        // method and path.
        if (c.sign_in_body)
            route({{"method", "GET"}, {"path", "/en/sign-in"}, {"body", c.sign_in_body}});
        EXPECT_EQ(api()->get_websocket_data("a@b.test", "p"), std::nullopt) << c.name;
    }
    command({{"cmd", "clear_routes"}});
    site();
    route({{"method", "GET"}, {"path", "/en/trade"}, {"body", "<p>no settings</p>"}});
    EXPECT_EQ(api()->get_websocket_data("a@b.test", "p"), std::nullopt) << "no settings";
    // A post whose connection is dropped gives an empty result, unlike a sign-in page that can't
    // be reached, which throws NetworkError in the next test.
    route({{"method", "POST"}, {"path", "/en/sign-in"}, {"close", true}});
    EXPECT_EQ(api()->get_websocket_data("a@b.test", "p"), std::nullopt) << "the form post got no reply";
}

TEST_F(QuotexFormLogin, AnUnreachableSignInPageIsANetworkError)
{
    // The setting has to change before api() builds the client. Nothing listens on the closed
    // port, so the very first request of the login fails.
    env_.set("quotex/host", QString::fromStdString("127.0.0.1:" + std::to_string(test_support::closed_port())));
    EXPECT_THROW(api()->get_websocket_data("a@b.test", "p"), platform::NetworkError);
}

TEST_F(QuotexFormLogin, AConnectWithoutSessionAuthorisesWithTheFormToken)
{
    test_support::QuotexPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    site();
    auto c = api(peer.url());
    EXPECT_EQ(c->connect(1), (quotex_client::ConnectResult{true, std::nullopt}));
    // The whole frame is compared as text, so key order and spacing count too. The session in it
    // is the token of the trade page, not the cookie.
    EXPECT_TRUE(peer.wait_frame([](const Json& e) {
        return e.value("text", "") == R"(42["authorization",{"session":"Tr4deT0k","isDemo":1}])";
    }));
    auto auth = peer.wait_event("authorization");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["session"], "Tr4deT0k");
}

// The close ends the form login a connect is making at once: the site holds
// the sign-in page unanswered, and the connect fails as a login that got no
// answer, with the close's word for it rather than a time-out.
TEST_F(QuotexFormLogin, TheCloseEndsTheFormLoginAConnectIsMaking)
{
    route({{"method", "GET"}, {"path", "/en/sign-in"}, {"hold", true}});
    auto c = api();
    auto connect = test_support::network_failure_of([&c] { c->connect(1); });
    // Waits until the sign-in request has reached the site, so that the close meets a login under
    // way and not one that has yet to start.
    ASSERT_TRUE(QTest::qWaitFor([] { return requests().size() == 1; }, 60000));
    c->close();
    EXPECT_EQ(connect.get(), "the request was ended: its session is closed");
    // Still one request: the ended login neither asks for the page again nor goes on to the form
    // post.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(QuotexFormLogin, AConnectWhoseFormLoginFailsIsALoginError)
{
    test_support::QuotexPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    site();
    // Only the trade page is replaced. The form post still succeeds, but without settings there is
    // no token, and connect() reports that in its result instead of throwing.
    route({{"method", "GET"}, {"path", "/en/trade"}, {"body", "<p>signed out</p>"}});
    auto c = api(peer.url());
    EXPECT_EQ(c->connect(1), (quotex_client::ConnectResult{false, "Login Error"}));
    EXPECT_FALSE(c->websocket_alive());
    // The login comes before the socket, so a failed login must leave the socket peer without a
    // client.
    EXPECT_EQ(peer.client_count(), 0);
}

TEST_F(QuotexFormLogin, TheSettingsPageWithTheFormLoginsCookie)
{
    test_support::QuotexPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    site();
    quotex_client::QuotexOptions o;
    o.email = "trader@example.test";
    o.password = "secret";
    o.host = host;
    o.raw_wss_url = "wss://127.0.0.1:" + std::to_string(peer.port()) + "/socket.io/?EIO=3&transport=websocket";
    o.auto_logout = false;
    quotex_client::Quotex q(o);
    // The connect has to come first: its form login earns the cookie that check_user_data() sends
    // with the settings page below.
    ASSERT_TRUE(q.connect().first);
    const auto settings = q.check_user_data();
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["currency"], "USD");
    const Json last = requests().back();
    EXPECT_EQ(last["path"], "/en/settings");
    EXPECT_EQ(last["cookies"], Json::parse(R"({"laravel_session": "L4r4v3l"})"));
}

TEST_F(QuotexFormLogin, SettingsPageNeedsTheFormLoginsCookie)
{
    test_support::QuotexPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    quotex_client::QuotexOptions o;
    o.host = host;
    // A session given up front lets connect() succeed without the form login, so there is no
    // cookie. check_user_data() then has to throw before it sends anything, hence the zero
    // requests.
    o.set_ssid = R"(42["authorization",{"session":"S","isDemo":1}])";
    o.raw_wss_url = "wss://127.0.0.1:" + std::to_string(peer.port()) + "/socket.io/?EIO=3&transport=websocket";
    o.auto_logout = false;
    quotex_client::Quotex q(o);
    ASSERT_TRUE(q.connect().first);
    EXPECT_THROW(q.check_user_data(), std::runtime_error);
    EXPECT_EQ(requests().size(), 0u);
}

TEST_F(QuotexFormLogin, SessionCacheKeepsOneSealedRowPerEmail)
{
    auto c = api();
    EXPECT_EQ(c->_get_session("trader@example.test"), std::nullopt);
    c->_input_session("trader@example.test", "s1'\"x");
    // The second value replaces the first for the same email. The quotes in both would break a
    // statement put together as plain text.
    c->_input_session("trader@example.test", "s2'\"x");
    EXPECT_EQ(c->_get_session("trader@example.test"), "s2'\"x");
    // Emails are matched with their case: a capital T is another account.
    EXPECT_EQ(c->_get_session("Trader@example.test"), std::nullopt);
    // A second connection object reads the same per-user file.
    EXPECT_EQ(api()->_get_session("trader@example.test"), "s2'\"x");
    const QString file = platform::SessionCache(platform::SessionCache::kQuotex).path();
    EXPECT_TRUE(file.startsWith(platform::paths::cache_dir())) << file.toStdString();
    // 0600 lets the owner read and write the file and gives nobody else access.
    EXPECT_EQ(test_support::permission_bits(file), 0600u);
}

TEST_F(QuotexFormLogin, PasswordLoginSendsNothingAndCachesNothing)
{
    auto c = api();
    const auto reply = c->get_ssid();
    // Status 0 goes with a reply that no server gave: no request was made, and the cache stays
    // empty.
    EXPECT_EQ(reply.status_code, 0);
    EXPECT_EQ(requests().size(), 0u);
    EXPECT_EQ(c->_get_session("trader@example.test"), std::nullopt);
}

TEST_F(QuotexFormLogin, SenderReturnsEveryStatusAndSessionPresetsApply)
{
    route({{"path", "/missing"}, {"status", 404}, {"body", "gone"}});
    auto c = api();
    c->session.set_cookie(platform::Cookie{"kept", "1", "", "/", false, 4102444800LL, false});
    c->set_session({{"sid", "abc"}}, {{"X-Test", "yes"}});
    const auto reply = c->send_http_request(https_base() + "/missing", "GET");
    // An error status comes back as an ordinary reply and does not throw.
    EXPECT_EQ(reply.status_code, 404);
    const Json last = requests().back();
    EXPECT_EQ(last["headers"]["x-test"], "yes");
    EXPECT_EQ(last["cookies"], Json::parse(R"({"kept": "1", "sid": "abc"})"));
    // Empty presets take the place of the earlier ones, so "sid" is gone, while the cookie set
    // directly on the session stays.
    c->set_session({}, {});
    c->send_http_request(https_base() + "/missing", "GET");
    EXPECT_EQ(requests().back()["cookies"], Json::parse(R"({"kept": "1"})"));
}

}  // namespace
