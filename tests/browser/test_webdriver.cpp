// The WebDriver client driving real headless Chromium through Debian's
// chromedriver against scripted HTTPS and WebSocket peers on loopback, in
// W3C and legacy protocol mode; and a stand-in driver for the roads the real
// one cannot be made to take (browser version mismatch, a driver that never
// listens or dies). Every road must leave no driver and no browser running.
#include "platform/webdriver.h"

#include "browser/browser_fixture.h"
#include "platform/paths.h"
#include "support/peer_process.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

using namespace std::chrono_literals;
using platform::By;
using platform::Json;
using platform::WebDriver;
using platform::WebDriverError;
using test_support::PeerProcess;
using test_support::TestEnv;

namespace {

const char* kFormPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>form</title></head><body>
<p>Sign in here</p>
<form id="up" action="/signup" method="post"><input name="email"><input name="password" type="password">
<button class="go-btn" type="submit">Up</button></form>
<form id="in" action="/signin" method="post"><input name="email" value="old"><input name="password" type="password">
<button class="go-btn" type="submit">In</button></form>
<button id="clicker" class="odd:class" onclick="document.title='clicked'">c</button>
</body></html>)";

const char* kSocketPage = R"(<!doctype html><html><body><script>
var port = new URLSearchParams(location.search).get('port');
var s = new WebSocket('wss://ws.pexaron.test:' + port + '/chan');
s.onopen = function () { s.send('hello-frame'); };
</script></body></html>)";

// Browser profile folders of ours in the per-user cache folder.
int profiles()
{
    return QDir(platform::paths::cache_dir()).entryList({"browser-profile-*"}, QDir::Dirs).size();
}

bool alive(int pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

// Our own child processes other than the scripted peers: the driver while it runs.
std::vector<int> children()
{
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = browser_test::read_proc_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        const std::string cmdline = browser_test::read_proc_file(entry.path() / "cmdline");
        const bool driver = cmdline.find("/peers/") == std::string::npos;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && driver)
            out.push_back(std::stoi(name));
    }
    return out;
}

class WebDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        browser_test::use_test_browser(env_, marker_);
        ASSERT_TRUE(site_.start()) << site_.error();
        route({{"method", "GET"}, {"path", "/form"}, {"body", kFormPage}, {"headers", {{"Content-Type", "text/html"}}}});
        route({{"method", "POST"}, {"path", "/signin"}, {"redirect", "/done"}, {"status", 303}});
        route({{"method", "GET"}, {"path", "/done"}, {"body", "<html><body>done</body></html>"},
               {"headers", {{"Content-Type", "text/html"}}}});
        route({{"method", "GET"},
               {"path", "/cookies"},
               {"body", "<html><body>cookies</body></html>"},
               {"headers", {{"Content-Type", "text/html"}}},
               {"set_cookies", {"dom=1; Domain=pexaron.test; Path=/; Secure", "host=2; Path=/; Secure"}}});
        route({{"method", "GET"}, {"path", "/echo"}, {"echo", true}});
        route({{"method", "GET"}, {"path", "/ws"}, {"body", kSocketPage}, {"headers", {{"Content-Type", "text/html"}}}});
    }
    void TearDown() override { EXPECT_TRUE(browser_test::browser_gone(marker_)) << "a browser was left running"; }

    void route(Json r)
    {
        r["cmd"] = "route";
        ASSERT_TRUE(site_.call(r)) << site_.error();
    }
    std::string url(const std::string& path) const
    {
        return "https://site.pexaron.test:" + std::to_string(site_.port()) + path;
    }
    Json requests(const std::string& path)
    {
        auto r = site_.call({{"cmd", "requests"}, {"path", path}});
        return r ? (*r)["requests"] : Json::array();
    }
    static WebDriver::Options options(bool legacy = false)
    {
        WebDriver::Options o;
        o.chrome.legacy_protocol = legacy;
        o.chrome.performance_log = true;
        o.page_load_timeout = 30s;
        return o;
    }

    TestEnv env_;
    std::string marker_ = browser_test::unique_marker();
    PeerProcess site_{"http_peer.js"};
};

TEST_F(WebDriverTest, NavigatesAndReadsThePage)
{
    WebDriver driver(options());
    EXPECT_FALSE(driver.legacy_protocol());
    EXPECT_FALSE(driver.session_id().empty());
    driver.get(url("/form"));
    EXPECT_EQ(driver.current_url(), url("/form"));
    EXPECT_NE(driver.page_source().find("Sign in here"), std::string::npos);
    EXPECT_EQ(driver.execute_script("return document.title"), "form");
    EXPECT_EQ(driver.execute_script("return arguments[0] + arguments[1]", Json::array({2, 3})), 5);
    driver.refresh();
    EXPECT_EQ(driver.current_url(), url("/form"));
    EXPECT_EQ(requests("/form").size(), 2u);
}

TEST_F(WebDriverTest, FindsElementsByNameClassAndCss)
{
    WebDriver driver(options());
    driver.get(url("/form"));
    EXPECT_EQ(driver.find_elements(By::Name, "email").size(), 2u);
    EXPECT_EQ(driver.find_elements(By::Name, "password").size(), 2u);
    EXPECT_EQ(driver.find_elements(By::ClassName, "go-btn").size(), 2u);
    EXPECT_EQ(driver.find_elements(By::ClassName, "odd:class").size(), 1u);
    EXPECT_EQ(driver.find_elements(By::CssSelector, "#in input").size(), 2u);
    EXPECT_EQ(driver.find_elements(By::TagName, "form").size(), 2u);
    EXPECT_TRUE(driver.find_elements(By::Name, "missing\"]").empty());
}

TEST_F(WebDriverTest, TypesClearsClicksAndSubmitsTheRightForm)
{
    WebDriver driver(options());
    driver.get(url("/form"));
    const auto emails = driver.find_elements(By::Name, "email");
    const auto passwords = driver.find_elements(By::Name, "password");
    ASSERT_EQ(emails.size(), 2u);
    ASSERT_EQ(passwords.size(), 2u);
    driver.clear(emails[1]);
    driver.send_keys(emails[1], "trader@example.com");
    driver.send_keys(passwords[1], "p\xC3\xA4ss \"w\"");
    EXPECT_EQ(driver.execute_script("return arguments[0].value", Json::array({emails[1].reference})),
              "trader@example.com");
    driver.click(driver.find_elements(By::CssSelector, "#clicker").at(0));
    EXPECT_EQ(driver.execute_script("return document.title"), "clicked");

    driver.submit(driver.find_elements(By::ClassName, "go-btn").at(1));
    const Json posted = requests("/signin");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["form"], Json::parse(R"([["email", "trader@example.com"], ["password", "p\u00e4ss \"w\""]])"));
    EXPECT_EQ(driver.current_url(), url("/done"));
    EXPECT_TRUE(requests("/signup").empty());
}

TEST_F(WebDriverTest, SubmitOutsideAFormFails)
{
    WebDriver driver(options());
    driver.get(url("/form"));
    const auto clicker = driver.find_elements(By::CssSelector, "#clicker");
    ASSERT_EQ(clicker.size(), 1u);
    EXPECT_THROW(driver.submit(clicker[0]), WebDriverError);
}

TEST_F(WebDriverTest, ReadsAddsAndDeletesCookies)
{
    WebDriver driver(options());
    driver.get(url("/cookies"));
    std::map<std::string, Json> by_name;
    for (const Json& c : driver.get_cookies())
        by_name[c.value("name", "")] = c;
    ASSERT_EQ(by_name.size(), 2u);
    EXPECT_EQ(by_name["dom"]["value"], "1");
    EXPECT_EQ(by_name["dom"]["domain"], ".pexaron.test");
    EXPECT_EQ(by_name["host"]["domain"], "site.pexaron.test");
    EXPECT_EQ(by_name["host"]["secure"], true);

    const auto host = driver.get_cookie("host");
    ASSERT_TRUE(host);
    EXPECT_EQ((*host)["value"], "2");
    EXPECT_FALSE(driver.get_cookie("nope"));

    driver.add_cookie({{"name", "added"}, {"value", "3"}});
    driver.get(url("/echo"));
    const Json echoed = requests("/echo");
    ASSERT_EQ(echoed.size(), 1u);
    EXPECT_EQ(echoed[0]["cookies"]["added"], "3");
    EXPECT_EQ(echoed[0]["cookies"]["dom"], "1");

    driver.delete_all_cookies();
    EXPECT_TRUE(driver.get_cookies().empty());
}

// Reads the performance log until a WebSocket frame with this payload shows.
std::vector<Json> log_until_frame(WebDriver& driver, const std::string& payload)
{
    std::vector<Json> messages;
    (void)QTest::qWaitFor(
        [&] {
            for (const Json& entry : driver.log_entries("performance")) {
                auto m = platform::parse_json(entry.value("message", ""));
                if (m)
                    messages.push_back((*m)["message"]);
            }
            for (const Json& m : messages)
                if (m.value("method", "") == "Network.webSocketFrameSent" &&
                    m["params"]["response"].value("payloadData", "") == payload)
                    return true;
            return false;
        },
        20000);
    return messages;
}

TEST_F(WebDriverTest, PerformanceLogShowsWebSocketsAndTheirFrames)
{
    PeerProcess ws("ws_peer.js");
    ASSERT_TRUE(ws.start()) << ws.error();
    WebDriver driver(options());
    driver.get(url("/ws?port=" + std::to_string(ws.port())));
    ASSERT_TRUE(ws.wait_event("message", 20s, [](const Json& e) { return e["text"] == "hello-frame"; }))
        << ws.error();
    const std::vector<Json> messages = log_until_frame(driver, "hello-frame");
    std::string created, created_id, frame_id;
    for (const Json& m : messages) {
        if (m.value("method", "") == "Network.webSocketCreated") {
            created = m["params"].value("url", "");
            created_id = m["params"].value("requestId", "");
        }
        if (m.value("method", "") == "Network.webSocketFrameSent")
            frame_id = m["params"].value("requestId", "");
    }
    EXPECT_EQ(created, "wss://ws.pexaron.test:" + std::to_string(ws.port()) + "/chan");
    EXPECT_FALSE(frame_id.empty());
    EXPECT_EQ(frame_id, created_id);
    // The log hands out each entry once.
    for (const Json& entry : driver.log_entries("performance"))
        EXPECT_EQ(entry.value("message", "").find("hello-frame"), std::string::npos);
}

TEST_F(WebDriverTest, LegacyProtocolModeDrivesTheSameCommands)
{
    WebDriver driver(options(true));
    EXPECT_TRUE(driver.legacy_protocol());
    driver.get(url("/cookies"));
    EXPECT_EQ(driver.current_url(), url("/cookies"));
    const auto dom = driver.get_cookie("dom");
    ASSERT_TRUE(dom);
    EXPECT_EQ((*dom)["value"], "1");
    EXPECT_FALSE(driver.get_cookie("nope"));
    EXPECT_FALSE(driver.log_entries("performance").empty());
    driver.get(url("/form"));
    const auto emails = driver.find_elements(By::Name, "email");
    ASSERT_EQ(emails.size(), 2u);
    driver.clear(emails[0]);
    driver.send_keys(emails[0], "legacy@example.com");
    EXPECT_EQ(driver.execute_script("return arguments[0].value", Json::array({emails[0].reference})),
              "legacy@example.com");
    driver.delete_all_cookies();
    EXPECT_FALSE(driver.get_cookie("dom"));
}

TEST_F(WebDriverTest, HidesAutomationOnlyWhenAsked)
{
    for (bool hide : {false, true}) {
        WebDriver::Options o = options();
        o.chrome.hide_automation = hide;
        WebDriver driver(o);
        driver.get(url("/form"));
        EXPECT_EQ(driver.execute_script("return navigator.webdriver === true"), !hide) << hide;
    }
}

TEST_F(WebDriverTest, QuitEndsDriverAndBrowserAndLaterCommandsFail)
{
    WebDriver driver(options());
    driver.get(url("/form"));
    const int pid = driver.driver_pid();
    ASSERT_TRUE(alive(pid));
    ASSERT_FALSE(browser_test::processes_with(marker_).empty());
    EXPECT_EQ(profiles(), 1);
    driver.quit();
    EXPECT_EQ(profiles(), 0);
    EXPECT_FALSE(driver.running());
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(browser_test::browser_gone(marker_));
    EXPECT_THROW(driver.current_url(), WebDriverError);
    driver.quit();  // again: nothing happens
}

TEST_F(WebDriverTest, DestructionQuits)
{
    int pid = -1;
    {
        WebDriver driver(options());
        pid = driver.driver_pid();
        driver.get(url("/form"));
    }
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(browser_test::browser_gone(marker_));
}

TEST_F(WebDriverTest, QuitFromAnotherThreadEndsAPollingLoop)
{
    WebDriver driver(options(true));
    driver.get(url("/form"));
    std::atomic<int> polls{0};
    std::atomic<bool> failed{false};
    std::thread poller([&] {
        try {
            for (;;) {
                driver.get_cookie("session");
                ++polls;
            }
        } catch (const WebDriverError&) {
            failed = true;
        }
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return polls.load() > 2; }, 20000));
    driver.quit();
    poller.join();
    EXPECT_TRUE(failed);
    EXPECT_TRUE(children().empty());
}

TEST_F(WebDriverTest, BrowserBinaryComesFromTheSetting)
{
    env_.set("browser/chrome", "/nonexistent/chromium");
    try {
        WebDriver driver(options());
        FAIL() << "a browser that does not exist started";
    } catch (const WebDriverError& e) {
        EXPECT_EQ(e.code, "session not created") << e.what();
    }
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(profiles(), 0);
}

TEST_F(WebDriverTest, MalformedExtraArgumentsStartNothing)
{
    env_.set("browser/extra_args", "--headless=new");
    EXPECT_THROW(WebDriver driver(options()), WebDriverError);
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(profiles(), 0);
}

TEST_F(WebDriverTest, MissingDriverExecutableFails)
{
    WebDriver::Options o = options();
    o.driver_path = env_.path("no-such-chromedriver").toStdString();
    try {
        WebDriver driver(o);
        FAIL();
    } catch (const WebDriverError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot start the browser driver"), std::string::npos) << e.what();
    }
}

// ---- a stand-in driver ----

struct FakeCase {
    const char* mode;
    bool version_error;
    const char* text;
};

void PrintTo(const FakeCase& c, std::ostream* os)
{
    *os << c.mode;
}

class FakeDriverTest : public ::testing::TestWithParam<FakeCase> {
protected:
    TestEnv env_;
};

TEST_P(FakeDriverTest, FailsAsExpectedAndLeavesNothingRunning)
{
    const FakeCase& c = GetParam();
    const QString wrapper = env_.path("fake-chromedriver");
    {
        QFile f(wrapper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\nexec node '") + PEXARON_TESTS_DIR + "/browser/fake_chromedriver.js' \"$@\"\n");
    }
    QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string pidfile = env_.path("fake.pid").toStdString();
    setenv("FAKE_DRIVER_MODE", c.mode, 1);
    setenv("FAKE_DRIVER_PIDFILE", pidfile.c_str(), 1);

    WebDriver::Options o;
    o.driver_path = wrapper.toStdString();
    o.start_timeout = 3s;
    std::string what;
    bool version_error = false;
    try {
        WebDriver driver(o);
    } catch (const platform::BrowserVersionError& e) {
        version_error = true;
        what = e.what();
    } catch (const WebDriverError& e) {
        what = e.what();
    }
    unsetenv("FAKE_DRIVER_MODE");
    unsetenv("FAKE_DRIVER_PIDFILE");
    EXPECT_EQ(version_error, c.version_error) << what;
    EXPECT_NE(what.find(c.text), std::string::npos) << what;
    std::ifstream in(pidfile);
    int pid = -1;
    in >> pid;
    EXPECT_GT(pid, 0);
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(children().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FakeDriverTest,
    ::testing::Values(FakeCase{"version", true, "Current browser version is 120"},
                      FakeCase{"refuse", false, "Chrome failed to start"},
                      FakeCase{"silent", false, "did not start in time"},
                      FakeCase{"exit", false, "ended before it listened"}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST(WebDriverCss, LookupsBecomeEscapedSelectors)
{
    struct Case {
        By by;
        const char* value;
        const char* css;
    };
    const Case cases[] = {
        {By::Name, "email", "[name=\"email\"]"},
        {By::Name, "a\"b\\c", "[name=\"a\\\"b\\\\c\"]"},
        {By::ClassName, "modal-sign__block-button", ".modal-sign__block-button"},
        {By::ClassName, "odd:class", ".odd\\:class"},
        {By::ClassName, "1st", ".\\31 st"},
        {By::CssSelector, "#in input", "#in input"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebDriver::css_for(c.by, c.value), c.css) << c.value;
}

}  // namespace
