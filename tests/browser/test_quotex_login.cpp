// The Quotex browser login in real headless Chromium against the scripted
// Quotex site (tests/peers/quotex_site.js): the six values of a good sign-in,
// a wrong password, a sign-in page that never moves on, WebSockets and hosts
// outside the broker domain, a page that never sends its session, a stop
// request, and the error-recording wrapper's Chrome road. Every road must
// leave no browser running. Also the web-host lookup against a scripted
// HTTPS peer, and the pure pieces (addresses, domain test, cookie string).
#include "robot/quotex_login.h"

#include "browser/browser_fixture.h"
#include "global_value.h"
#include "platform/errors.h"
#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "ui_function.hpp"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::Json;
using robot::QuotexLogin;
using robot::QuotexLoginLimits;
using test_support::PeerProcess;
using test_support::TestEnv;

namespace {

// A good login has to hand this frame back whole as its ssid, so it must match character for
// character what the site script sends.
const std::string kFrame = R"(42["authorization",{"session":"S3ss10n","isDemo":1,"tournamentId":0}])";

// Keeps the pauses short, so a good login is quick, and the time-outs long, so a slow machine does
// not run into them. A case that waits for a time-out to pass shortens that one itself.
QuotexLoginLimits fast_limits()
{
    QuotexLoginLimits l;
    l.signin_timeout = 60s;
    l.reload_after = 30s;
    l.session_timeout = 60s;
    l.pass_pause = 200ms;
    l.capture_pause = 100ms;
    return l;
}

class QuotexLoginTest : public ::testing::Test {
protected:
    // The state is shared by the whole process, so the values the tests read back are reset here.
    // The host starts as the sign-in host: a good login moves it to the trading host, while a
    // refused one has to leave it, which expect_refused() checks.
    void SetUp() override
    {
        browser_test::use_test_browser(env_, marker_);
        ASSERT_TRUE(site_.start()) << site_.error();
        sign_in_host_ = "pexaron.test:" + std::to_string(site_.port());
        env_.set("quotex/host", QString::fromStdString(sign_in_host_));
        auto& gv = global_value::state();
        gv.quotex_host = sign_in_host_;
        gv.chrome_path = std::nullopt;  // the driver on PATH
        gv.return_message = "";
        gv.quotex_cookies_dict = std::map<std::string, std::string>();
        gv.quotex_recaptcha = std::nullopt;
        gv.raw_Quotex_check_user_data = std::nullopt;
    }
    void TearDown() override { EXPECT_TRUE(browser_test::browser_gone(marker_)) << "a browser was left running"; }

    void configure(Json c)
    {
        c["cmd"] = "configure";
        ASSERT_TRUE(site_.call(c)) << site_.error();
    }
    Json signins()
    {
        auto r = site_.call({{"cmd", "signins"}});
        return r ? *r : Json();
    }
    std::string socket(const std::string& host, const std::string& path = "/socket.io/?EIO=3&transport=websocket")
    {
        return "wss://" + host + ":" + std::to_string(site_.port("wss_port")) + path;
    }
    QuotexLogin login(const std::string& password = "right-password", QuotexLoginLimits limits = fast_limits())
    {
        return robot::quotex_browser_login("trader@example.com", password, limits);
    }
    // The shared state is untouched by a refused login, but for its message.
    void expect_refused(const QuotexLogin& r, std::string_view message)
    {
        EXPECT_TRUE(r.all_null());
        auto& gv = global_value::state();
        EXPECT_EQ(gv.return_message.get(), message);
        EXPECT_EQ(gv.quotex_host.get(), sign_in_host_);
        EXPECT_TRUE(gv.quotex_cookies_dict.get().empty());
        EXPECT_FALSE(gv.raw_Quotex_check_user_data.get());
    }

    TestEnv env_;
    std::string marker_ = browser_test::unique_marker();
    PeerProcess site_{"quotex_site.js"};
    std::string sign_in_host_;
};

TEST_F(QuotexLoginTest, GoodSignInYieldsTheSixValues)
{
    // Two sockets before the frame, which goes on the first: the address of
    // the last one created is the one handed on.
    configure({{"sockets", {socket("ws.pexaron.test", "/first"), socket("ws2.pexaron.test")}}, {"auth_socket", 0}});
    const QuotexLogin r = login();
    const std::string trade_host = "trade.pexaron.test:" + std::to_string(site_.port());

    ASSERT_FALSE(r.all_null()) << global_value::state().return_message.get();
    EXPECT_EQ(r.laravel_session, "L4r4v3l");
    EXPECT_EQ(r.ssid, kFrame);
    // The two cookies of ".trade.pexaron.test", in the order the browser
    // lists them; not the host-only one nor the one of ".pexaron.test".
    const std::string head(robot::kQuotexRefererCookie), tail(robot::kQuotexCookieTail);
    EXPECT_TRUE(r.weboscket_cookie == head + "; laravel_session=L4r4v3l; recaptcha-ca-e=R3c4p" + tail ||
                r.weboscket_cookie == head + "; recaptcha-ca-e=R3c4p; laravel_session=L4r4v3l" + tail)
        << r.weboscket_cookie.value_or("null");
    EXPECT_EQ(r.domain, trade_host);
    ASSERT_TRUE(r.userAgent);
    EXPECT_NE(r.userAgent->find("Chrome/"), std::string::npos) << *r.userAgent;
    EXPECT_EQ(r.websocket_url, socket("ws2.pexaron.test"));

    auto& gv = global_value::state();
    EXPECT_EQ(gv.quotex_host.get(), trade_host);
    // Unlike the cookie text above, the jar also holds the host-only cookie and the one of the
    // parent domain. A map sorts by name, so the browser's order does not matter here.
    const auto jar = gv.quotex_cookies_dict.get();
    EXPECT_EQ(jar, (std::map<std::string, std::string>{
                       {"hostonly", "H0st"}, {"lang", "en"}, {"laravel_session", "L4r4v3l"}, {"recaptcha-ca-e", "R3c4p"}}));
    EXPECT_EQ(gv.quotex_recaptcha.get(), "R3c4p");
    EXPECT_EQ(gv.return_message.get(), "");
    const auto user = global_value::Quotex_check_user_data();
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["user_id"], 4242);
    EXPECT_EQ(signins(), Json::parse(R"({"count": 1, "good": 1})"));
    // The settings page was read from the host reached after sign-in.
    const auto pages = site_.call({{"cmd", "pages"}});
    ASSERT_TRUE(pages);
    EXPECT_NE((*pages)["pages"].dump().find(R"(["trade.pexaron.test","/en/settings"])"), std::string::npos)
        << (*pages)["pages"].dump();
}

TEST_F(QuotexLoginTest, ASocketOutsideTheDomainNeverBecomesTheAddress)
{
    // The foreign socket is created last, so simply taking the last address would hand on
    // localhost. The frame goes over the first socket, so the login is still a good one.
    configure({{"sockets", {socket("ws.pexaron.test"), socket("localhost")}}, {"auth_socket", 0}});
    const QuotexLogin r = login();
    ASSERT_FALSE(r.all_null()) << global_value::state().return_message.get();
    EXPECT_EQ(r.ssid, kFrame);
    EXPECT_EQ(r.websocket_url, socket("ws.pexaron.test"));
}

// One way for a login to be refused. The limits come last and have defaults, so a case names them
// only up to the last one it changes; their order is sign-in, session, reload.
struct RefusalCase {
    const char* name;
    Json site;             // site configuration
    const char* password;  // typed password
    std::string_view message;
    int max_signins;
    // Limits: short only where the case waits for them to run out, so a
    // slow machine does not turn another road into a time-out.
    std::chrono::seconds signin_timeout = 60s;
    std::chrono::seconds session_timeout = 60s;
    std::chrono::milliseconds reload_after = 30s;
};

// googletest finds this by the argument's type and prints the case's name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuotexRefusalTest : public QuotexLoginTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QuotexRefusalTest, EndsWithSixNullsAndTheBrowserQuit)
{
    const RefusalCase& c = GetParam();
    // A copy, as the parameter is const. The cases are built before any site runs, so they name
    // sockets by bare host; each becomes a full address here, where the port is known.
    Json site = c.site;
    // "{wss}" in socket addresses is the site's socket port.
    if (site.contains("sockets"))
        for (Json& s : site["sockets"])
            s = socket(s.get<std::string>());
    configure(site);
    QuotexLoginLimits limits = fast_limits();
    limits.signin_timeout = c.signin_timeout;
    limits.reload_after = c.reload_after;
    limits.session_timeout = c.session_timeout;
    const QuotexLogin r = login(c.password, limits);
    expect_refused(r, c.message);
    const Json s = signins();
    EXPECT_GE(s["count"].get<int>(), 1);
    EXPECT_LE(s["count"].get<int>(), c.max_signins) << "the form was sent again and again";
}

// In the case that never moves on, reloads can fall at about 1.5, 3 and 4.5 s within the 5 s
// limit. With the first load that makes four page loads, so at most four submissions, and the
// bound of 5 leaves one spare. The case without a frame shortens only the session limit, to 4 s.
INSTANTIATE_TEST_SUITE_P(
    Roads, QuotexRefusalTest,
    ::testing::Values(
        RefusalCase{"WrongPasswordOnTheSameAddress", {{"refusal", "same"}}, "wrong", robot::kQuotexWrongPassword, 1},
        RefusalCase{"WrongPasswordOnAnotherAddress", {{"refusal", "moved"}}, "wrong", robot::kQuotexWrongPassword, 1},
        // 5 s with a reload every 1.5 s: at most one submission per page load,
        // and a reload never sends the form again.
        RefusalCase{"PageNeverMovesOn", {{"on_submit", "stay"}}, "right-password", robot::kQuotexSigninTimedOut, 5,
                    5s, 60s, 1500ms},
        RefusalCase{"SessionOnAForeignSocket", {{"sockets", {"localhost"}}}, "right-password",
                    robot::kQuotexForeignHost, 1},
        RefusalCase{"SignedInOnAForeignHost", {{"trade_host", "localhost"}}, "right-password",
                    robot::kQuotexForeignHost, 1},
        RefusalCase{"NoSessionFrame", {{"auth_socket", -1}}, "right-password", robot::kQuotexSessionTimedOut, 1, 60s,
                    4s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuotexLoginTest, AStopRequestEndsTheLogin)
{
    configure({{"on_submit", "stay"}});
    std::stop_source stop;
    // The login blocks the test's thread, so the stop has to come from another one. It waits for
    // the submitted form, so that the request arrives in the middle of the login; if no form comes
    // within 30 s it asks anyway.
    std::thread stopper([&] {
        site_.wait_event("signin", 30s);
        stop.request_stop();
    });
    QuotexLoginLimits limits = fast_limits();
    // Longer than the stopper's 30 s wait, so the stop request ends the login before the time-out
    // can.
    limits.signin_timeout = 60s;
    EXPECT_THROW(robot::quotex_browser_login("trader@example.com", "right-password", limits, stop.get_token()),
                 platform::ThreadClosed);
    // Reached even if the expectation fails, since EXPECT_THROW does not leave the test. A
    // std::thread destroyed without being joined would end the whole program.
    stopper.join();
}

// Records the boxes instead of showing them.
class Boxes {
public:
    // The lambda takes the lock for each title, as titles() does for its copy, so a box may be
    // asked for on another thread than the test's.
    Boxes()
    {
        previous_ = ui_function::set_presenter([this](const ui_function::MessageBoxRequest& r) {
            std::lock_guard lock(mutex_);
            titles_.push_back(r.title.toStdString());
        });
    }
    ~Boxes() { ui_function::set_presenter(previous_); }
    std::vector<std::string> titles()
    {
        std::lock_guard lock(mutex_);
        return titles_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> titles_;
    ui_function::Presenter previous_;
};

TEST_F(QuotexLoginTest, WrappedLoginPassesTheResultOn)
{
    Boxes boxes;
    const auto r = robot::quotex_login_by_email("trader@example.com", "right-password");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ssid, kFrame);
    EXPECT_TRUE(boxes.titles().empty());
}

TEST_F(QuotexLoginTest, BrowserOfAnotherVersionGivesSixNullsAndTheChromeBox)
{
    const QString wrapper = env_.path("fake-chromedriver");
    {
        // The inner scope closes the file, and so writes it out, before the login runs it.
        QFile f(wrapper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The mode is set inside the script, so it holds for this driver alone and leaves nothing
        // to clean up in the test's environment. exec puts node in the shell's place, so no shell
        // stays between the login and the driver.
        f.write(QByteArray("#!/bin/sh\nFAKE_DRIVER_MODE=version exec node '") + PEXARON_TESTS_DIR +
                "/browser/fake_chromedriver.js' \"$@\"\n");
    }
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    global_value::state().chrome_path = wrapper.toStdString();
    Boxes boxes;
    const auto r = robot::quotex_login_by_email("trader@example.com", "right-password");
    // A browser error caught by the wrapper still gives a result, with its six values null, and
    // exactly one box is shown for it.
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->all_null());
    EXPECT_EQ(boxes.titles(), std::vector<std::string>{"Please Update Your Chrome"});
    EXPECT_EQ(signins()["count"], 0);
}

// ---- the web-host lookup ----

TEST(QuotexWebHost, FollowsRedirectsToTheLastHostWithTheBrowserHeaders)
{
    TestEnv env;
    PeerProcess peer("http_peer.js");
    ASSERT_TRUE(peer.start()) << peer.error();
    const std::string port = std::to_string(peer.port());
    env.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
    env.set("quotex/host", QString::fromStdString("127.0.0.1:" + port));
    // The same peer answers under two names, so the result shows whether the host asked first or
    // the one reached last is returned. The port belongs to the answer.
    ASSERT_TRUE(peer.call({{"cmd", "route"}, {"path", "/"}, {"host", "127.0.0.1"},
                           {"redirect", "https://localhost:" + port + "/en"}}));
    ASSERT_TRUE(peer.call({{"cmd", "route"}, {"path", "/en"}, {"host", "localhost"}, {"body", "home"}}));
    EXPECT_EQ(robot::get_quotex_net(), "localhost:" + port);

    const auto seen = peer.call({{"cmd", "requests"}, {"path", "/"}});
    ASSERT_TRUE(seen);
    ASSERT_EQ((*seen)["requests"].size(), 1u);
    const Json& first = (*seen)["requests"][0];
    EXPECT_EQ(first["method"], "HEAD");
    const Json& h = first["headers"];
    EXPECT_EQ(h["sec-ch-ua"], R"(" Not A;Brand";v="99", "Chromium";v="102", "Google Chrome";v="102")");
    EXPECT_EQ(h["sec-ch-ua-platform"], "\"Android\"");
    EXPECT_EQ(h["sec-ch-ua-mobile"], "?1");
    EXPECT_EQ(h["accept-encoding"], "gzip, deflate, br");
    EXPECT_EQ(h["upgrade-insecure-requests"], "1");
    EXPECT_EQ(h["user-agent"],
              "Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/102.0.0.0 Mobile Safari/537.36");
}

TEST(QuotexWebHost, AFailedRequestThrows)
{
    TestEnv env;
    env.set("quotex/host", QString("127.0.0.1:%1").arg(test_support::closed_port()));
    EXPECT_THROW(robot::get_quotex_net(), platform::NetworkError);
}

// ---- pure pieces ----

TEST(QuotexPieces, AddressesAndTheBrokerDomain)
{
    // url_netloc() takes what stands between "//" and the next "/", "?" or "#", with any user part
    // and port; without "//" it gives an empty text. netloc_host() then drops the user part, the
    // port and the brackets of an IPv6 address.
    EXPECT_EQ(robot::url_netloc("https://qxbroker.com/en/sign-in/"), "qxbroker.com");
    EXPECT_EQ(robot::url_netloc("wss://ws2.qxbroker.com:8443/socket.io/?EIO=3"), "ws2.qxbroker.com:8443");
    EXPECT_EQ(robot::url_netloc("https://u:p@a.b?x#y"), "u:p@a.b");
    EXPECT_EQ(robot::url_netloc("no address"), "");
    EXPECT_EQ(robot::netloc_host("u:p@a.b:99"), "a.b");
    EXPECT_EQ(robot::netloc_host("[::1]:443"), "::1");

    struct Case {
        const char* host;
        const char* configured;
        bool on;
    };
    // A host counts if it equals the configured one or ends with a dot and that name; ports and
    // letter case play no part. "ws2.qxbroker.com" ends with ".qxbroker.com", but
    // "evilqxbroker.com" has no dot before the name. What stands before an "@" is not the host,
    // and an empty text on either side gives false.
    const Case cases[] = {
        {"qxbroker.com", "qxbroker.com", true},
        {"ws2.qxbroker.com", "qxbroker.com", true},
        {"WS2.QXBroker.com:443", "qxbroker.com", true},
        {"trade.pexaron.test:4431", "pexaron.test:4431", true},
        {"trade.pexaron.test:9999", "pexaron.test:4431", true},
        {"evilqxbroker.com", "qxbroker.com", false},
        {"qxbroker.com.evil.test", "qxbroker.com", false},
        {"localhost", "qxbroker.com", false},
        {"", "qxbroker.com", false},
        {"qxbroker.com", "", false},
        {"attacker.test@qxbroker.com", "qxbroker.com", true},
        {"qxbroker.com@attacker.test", "qxbroker.com", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(robot::on_broker_domain(c.host, c.configured), c.on) << c.host << " / " << c.configured;
}

TEST(QuotexPieces, CookieStringTakesOnlyCookiesOfTheDottedHost)
{
    // The lengths pin both constants. The comparisons below are built from the same constants, so
    // they would not notice a character lost from either.
    EXPECT_EQ(robot::kQuotexRefererCookie.size(), 8u + 31u);
    EXPECT_EQ(robot::kQuotexCookieTail.size(), 64u);
    const std::string head(robot::kQuotexRefererCookie), tail(robot::kQuotexCookieTail);
    EXPECT_EQ(robot::quotex_cookie_string({}, "qxbroker.com"), head + tail);
    // Only a domain equal to a dot and the host is taken, which leaves a and d: b has no dot and c
    // is of another host. With no cookie taken, the head and the tail join without a separator.
    const std::vector<Json> cookies = {
        {{"name", "a"}, {"value", "1"}, {"domain", ".qxbroker.com"}},
        {{"name", "b"}, {"value", "2"}, {"domain", "qxbroker.com"}},
        {{"name", "c"}, {"value", "3"}, {"domain", ".other.com"}},
        {{"name", "d"}, {"value", "4"}, {"domain", ".qxbroker.com"}},
    };
    EXPECT_EQ(robot::quotex_cookie_string(cookies, "qxbroker.com"), head + "; a=1; d=4" + tail);
    EXPECT_EQ(robot::quotex_cookie_string(cookies, "qxbroker.com:8443"), head + "; a=1; d=4" + tail);
    // The host is now a subdomain, so ".qxbroker.com" no longer equals a dot and the host, and the
    // parent's cookies are left out.
    EXPECT_EQ(robot::quotex_cookie_string(cookies, "market.qxbroker.com"), head + tail);
}

}  // namespace
