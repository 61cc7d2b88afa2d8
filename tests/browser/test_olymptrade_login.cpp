// The Olymp Trade sign-in-by-hand thread in real headless Chromium (legacy
// protocol mode) against a scripted site: the "session" cookie handed out at
// the first poll or once the trader has signed in, a thread that keeps
// polling until it is stopped or its browser is closed, and nothing left
// running; the port probe; and the user-values query against a scripted
// HTTPS peer, byte for byte.
#include "olymptrade_login.h"

#include "browser/browser_fixture.h"
#include "global_value.h"
#include "platform/errors.h"
#include "platform/webdriver.h"
#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/test_env.h"
#include "ui_function.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

using namespace std::chrono_literals;
using olymptrade_login::Login_Olymptrade;
using platform::Json;
using test_support::PeerProcess;
using test_support::TestEnv;

namespace {

// Counts the boxes instead of showing them.
class NoBoxes {
public:
    // Swaps in a presenter that only counts, and keeps the one it replaces so that the destructor
    // can put it back. The lambda holds this object's address, so the object must outlive every
    // box asked for while it is installed.
    NoBoxes()
    {
        previous_ = ui_function::set_presenter([this](const ui_function::MessageBoxRequest&) { ++count; });
    }
    ~NoBoxes() { ui_function::set_presenter(previous_); }
    std::atomic<int> count{0};

private:
    ui_function::Presenter previous_;
};

// Gives each test a marked test browser and a site of its own. TearDown() runs after the locals of
// the test body are destroyed, so the check for leftover processes also covers what the thread's
// destructor does.
class OlympLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser_test::use_test_browser(env_, marker_);
        ASSERT_TRUE(site_.start()) << site_.error();
        env_.set("olymptrade/host", QString("olymp.pexaron.test:%1").arg(site_.port()));
        global_value::state().chrome_path = std::nullopt;
    }
    void TearDown() override { EXPECT_TRUE(browser_test::browser_gone(marker_)) << "a browser was left running"; }

    // Sets what the site answers at "/". It has to run before the thread starts, or the browser
    // could open the address with no route there. The request for this page is what home_opened()
    // waits for.
    void home(const std::string& body, const Json& set_cookies = Json::array())
    {
        ASSERT_TRUE(site_.call({{"cmd", "route"},
                                {"path", "/"},
                                {"host", "olymp.pexaron.test"},
                                {"notify", true},
                                {"headers", {{"Content-Type", "text/html"}}},
                                {"set_cookies", set_cookies},
                                {"body", "<!doctype html><html><body>" + body + "</body></html>"}}));
    }
    // Waits until the browser has opened the site's home page. The bounds
    // here only catch a hang: a browser that starts while a dozen others do
    // (the whole suite at once) can take half a minute before it opens it.
    bool home_opened() { return site_.wait_event("request", kBrowserBound).has_value(); }
    static constexpr std::chrono::seconds kBrowserBound{120};

    TestEnv env_;
    std::string marker_ = browser_test::unique_marker();
    PeerProcess site_{"http_peer.js"};
    NoBoxes boxes_;
};

TEST_F(OlympLoginTest, SessionCookieIsHandedOutAndTheBrowserStaysOpen)
{
    home("Olymp Trade", {"session=abc123; Path=/; Secure; HttpOnly"});
    Login_Olymptrade thread;
    EXPECT_EQ(thread.parent(), nullptr);
    // Attached before start(), so a cookie found at the first poll cannot be missed.
    QSignalSpy spy(&thread, &Login_Olymptrade::send_session);
    thread.start();
    ASSERT_TRUE(spy.wait(static_cast<int>(std::chrono::milliseconds(kBrowserBound).count())));
    // Once the thread has ended no further signal can come, which makes the count of one below
    // final.
    ASSERT_TRUE(thread.wait(10000));
    ASSERT_EQ(spy.count(), 1);
    const QVariantMap cookie = spy.at(0).at(0).toMap();
    EXPECT_EQ(cookie.value("name").toString(), "session");
    EXPECT_EQ(cookie.value("value").toString(), "abc123");
    // The site set no Domain attribute, so this is a host-only cookie: the browser reports the
    // bare host, with no leading dot and no port.
    EXPECT_EQ(cookie.value("domain").toString(), "olymp.pexaron.test");
    EXPECT_EQ(cookie.value("path").toString(), "/");
    EXPECT_TRUE(cookie.value("secure").toBool());
    EXPECT_TRUE(cookie.value("httpOnly").toBool());

    // The thread leaves its browser, in the legacy protocol mode, to the owner.
    const auto browser = thread.browser();
    ASSERT_TRUE(browser);
    EXPECT_TRUE(browser->legacy_protocol());
    EXPECT_FALSE(browser_test::processes_with(marker_).empty());
    thread.close_website();
    EXPECT_FALSE(browser->running());
    EXPECT_EQ(boxes_.count, 0);
}

TEST_F(OlympLoginTest, CookieSetLaterByTheSiteIsHandedOutThen)
{
    // The page opens without the cookie and its script adds it 1.2 s later, so the thread has to
    // keep polling after an empty answer.
    home("<script>setTimeout(function () { document.cookie = 'session=late; path=/; secure'; }, 1200);</script>");
    Login_Olymptrade thread;
    QSignalSpy spy(&thread, &Login_Olymptrade::send_session);
    thread.start();
    ASSERT_TRUE(spy.wait(static_cast<int>(std::chrono::milliseconds(kBrowserBound).count())));
    EXPECT_EQ(spy.at(0).at(0).toMap().value("value").toString(), "late");
    ASSERT_TRUE(thread.wait(10000));
    thread.close_website();
}

TEST_F(OlympLoginTest, WithoutSignInItPollsUntilStopped)
{
    home("no sign-in");
    Login_Olymptrade thread;
    QSignalSpy spy(&thread, &Login_Olymptrade::send_session);
    thread.start();
    // Waiting for the page first makes the 1.5 s below measure polling and not the start of the
    // browser.
    ASSERT_TRUE(home_opened()) << site_.error();
    EXPECT_FALSE(thread.wait(1500)) << "the thread ended without a cookie";
    thread.stop();
    EXPECT_TRUE(thread.wait(10000));
    EXPECT_EQ(spy.count(), 0);
    thread.close_website();
    EXPECT_EQ(boxes_.count, 0);
}

TEST_F(OlympLoginTest, ClosingTheBrowserEndsTheThreadQuietly)
{
    home("no sign-in");
    Login_Olymptrade thread;
    QSignalSpy spy(&thread, &Login_Olymptrade::send_session);
    thread.start();
    ASSERT_TRUE(home_opened()) << site_.error();
    // Called from the test's thread while the other one is still polling, so the browser
    // disappears under it. That must count as the trader giving up: the thread ends with no cookie
    // and no box.
    thread.close_website();
    EXPECT_TRUE(thread.wait(20000));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(boxes_.count, 0);
}

TEST_F(OlympLoginTest, DestroyingARunningThreadStopsItAndQuitsTheBrowser)
{
    home("no sign-in");
    auto thread = std::make_unique<Login_Olymptrade>();
    thread->start();
    ASSERT_TRUE(home_opened()) << site_.error();
    // Qt does not allow a running QThread to be destroyed, so the destructor has to stop the
    // thread and wait for its end first. TearDown() then checks that the browser went too.
    thread.reset();
    EXPECT_EQ(boxes_.count, 0);
}

TEST(OlympLogin, CloseBeforeSetupFailsAndSleepEndsOnStop)
{
    Login_Olymptrade thread;
    EXPECT_THROW(thread.close_website(), std::logic_error);
    // Before stop() a sleep returns normally; after it the request stays set, so both check_exit()
    // and a new sleep throw. The thread is never started: these calls run on the test's own
    // thread.
    thread._sleep(0);
    thread.stop();
    EXPECT_THROW(thread.check_exit(), platform::ThreadClosed);
    EXPECT_THROW(thread._sleep(3), platform::ThreadClosed);
}

TEST(OlympLogin, PortProbe)
{
    // Port 0 lets the system pick a free port. Nothing has to accept the probe's connection, since
    // the system completes it for a listening socket.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int open = server.serverPort();
    const int closed = test_support::closed_port();
    EXPECT_TRUE(Login_Olymptrade::isOpen("127.0.0.1", open));
    EXPECT_TRUE(Login_Olymptrade::isOpen("127.0.0.1", std::to_string(open)));
    EXPECT_TRUE(Login_Olymptrade::isOpen("localhost", " " + std::to_string(open) + " "));
    EXPECT_FALSE(Login_Olymptrade::isOpen("127.0.0.1", closed));
    EXPECT_FALSE(Login_Olymptrade::isOpen("127.0.0.1", "port"));
    // Above the highest port, 65535. Cut to 16 bits it would become 4464, so the number has to be
    // refused and not shortened.
    EXPECT_FALSE(Login_Olymptrade::isOpen("127.0.0.1", 70000));
    EXPECT_FALSE(Login_Olymptrade::isOpen("no such host.invalid", open));
}

// ---- the user-values query ----

class UserValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.start()) << peer_.error();
        env_.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
        env_.set("olymptrade/api_host", QString("127.0.0.1:%1").arg(peer_.port()));
    }
    // Gives the recorded request only if there was exactly one. After none, two or a failed call
    // it gives a null value, which fails the callers' checks, so a repeated query is noticed as
    // well.
    Json only_request()
    {
        auto r = peer_.call({{"cmd", "requests"}});
        if (!r || (*r)["requests"].size() != 1)
            return Json();
        return (*r)["requests"][0];
    }
    TestEnv env_;
    PeerProcess peer_{"http_peer.js"};
};

TEST_F(UserValuesTest, SendsTheFixedRequestAndReturnsTheReplyText)
{
    ASSERT_TRUE(peer_.call({{"cmd", "route"}, {"method", "POST"}, {"path", "/v1/user/values"},
                            {"json", {{"data", {{"ftt_pairs", {{{"id", "EURUSD"}, {"winperc", 82}}}}}}}}}));
    const std::string reply = olymptrade_login::OLYM_check_user_data("sess-1");
    EXPECT_EQ(Json::parse(reply)["data"]["ftt_pairs"][0]["winperc"], 82);

    const Json rec = only_request();
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec["method"], "POST");
    EXPECT_EQ(rec["query_string"], "");
    EXPECT_EQ(rec["body"], olymptrade_login::kUserValuesBody);
    // Comparing with the constant alone would not notice a change to the constant, so its
    // beginning, its end and its 31 entries are pinned too.
    const std::string body = rec["body"];
    EXPECT_EQ(body.rfind(R"({"list":["analytics","avatar",)", 0), 0u);
    // The last match lies 21 characters before the end only if the body ends with this text. With
    // no match the subtraction wraps round to the body's size plus one, which is not 21 for a body
    // this long.
    EXPECT_EQ(body.size() - body.rfind(R"("spt_pairs_default"]})"), std::string(R"("spt_pairs_default"]})").size());
    EXPECT_EQ(Json::parse(body)["list"].size(), 31u);
    EXPECT_EQ(rec["cookie_pairs"], Json::parse(R"([["session", "sess-1"]])"));

    const Json expected = {
        {"sec-ch-ua", R"(" Not;A Brand";v="99", "Google Chrome";v="91", "Chromium";v="91")"},
        {"x-request-type", "Api-Request"},
        {"x-app-version", "2636"},
        {"sec-ch-ua-mobile", "?0"},
        {"user-agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/91.0.4472.77 Safari/537.36"},
        {"content-type", "application/json"},
        {"x-request-project", "otp"},
        {"accept", "application/json, text/plain, */*"},
        {"x-requested-with", "XMLHttpRequest"},
        {"cache-control", "no-cache"},
    };
    Json others = Json::object();
    for (const auto& [name, value] : rec["headers"].items()) {
        if (expected.contains(name))
            EXPECT_EQ(value, expected[name]) << name;
        else
            others[name] = value;
    }
    // The loop above compares only headers that arrived, so a missing one shows up only here.
    for (const auto& [name, value] : expected.items())
        EXPECT_TRUE(rec["headers"].contains(name)) << name;
    // Only the transport's own headers besides the ten.
    for (const auto& [name, value] : others.items())
        EXPECT_TRUE(name == "host" || name == "content-length" || name == "cookie" || name == "accept-encoding")
            << name;
}

TEST_F(UserValuesTest, AnErrorReplyIsReturnedAsTextAndAnEmptySessionIsStillSent)
{
    // The status 401 is not an error for the caller: the reply's text comes back just as it does
    // after a success.
    ASSERT_TRUE(peer_.call({{"cmd", "route"}, {"method", "POST"}, {"path", "/v1/user/values"}, {"status", 401},
                            {"json", {{"error", "unauthorized"}}}}));
    EXPECT_EQ(Json::parse(olymptrade_login::OLYM_check_user_data("")), Json::parse(R"({"error": "unauthorized"})"));
    EXPECT_EQ(only_request()["headers"]["cookie"], "session=");
}

TEST(UserValues, ATransportFailureThrows)
{
    TestEnv env;
    env.set("olymptrade/api_host", QString("127.0.0.1:%1").arg(test_support::closed_port()));
    EXPECT_THROW(olymptrade_login::OLYM_check_user_data("x"), platform::NetworkError);
}

}  // namespace
