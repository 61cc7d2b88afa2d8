// The WebDriver client driving real headless Chromium through Debian's
// chromedriver against scripted HTTPS and WebSocket peers on loopback, in
// W3C and legacy protocol mode; and a stand-in driver for the roads the real
// one cannot be made to take (browser version mismatch, a driver that never
// listens or dies). Every road must leave no driver and no browser running:
// also a program that is killed or signalled (run as a child in a role),
// whose profiles go at the next start. Neither the driver nor the browser
// follows the environment's proxy variables.
#include "platform/webdriver.h"

#include "browser/browser_fixture.h"
#include "platform/exit_hooks.h"
#include "platform/paths.h"
#include "platform/quit_signals.h"
#include "platform/settings.h"
#include "support/file_system_refusals.h"
#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/role_child.h"
#include "support/scoped_env.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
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

// How a running browser's start locks its profile folder: a file in it, or
// the folder itself, as an older version of the program did.
enum class ProfileLock { File, Folder };

// Makes a profile folder in `cache` and locks it, as a running browser's
// start does; the lock's descriptor, or -1.
int profile_in_use(const QDir& cache, const QString& name, ProfileLock how = ProfileLock::File)
{
    if (!cache.mkpath(name))
        return -1;
    const QString locked = how == ProfileLock::File ? cache.filePath(name + "/pexaron-profile.lock") : cache.filePath(name);
    const int fd = how == ProfileLock::File
                       ? ::open(QFile::encodeName(locked).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                       : ::open(QFile::encodeName(locked).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The data folders (--user-data-dir) the browsers carrying marker were given.
std::set<std::string> browser_data_folders(const std::string& marker)
{
    std::set<std::string> out;
    const std::string option = "--user-data-dir=";
    for (const int pid : browser_test::processes_with(marker)) {
        const std::string cmdline = browser_test::read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
        for (std::size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) {
            const std::string arg = cmdline.c_str() + at;
            if (arg.rfind(option, 0) == 0)
                out.insert(arg.substr(option.size()));
            if (cmdline.find('\0', at) == std::string::npos)
                break;
        }
    }
    return out;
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
    EXPECT_THROW(WebDriver driver(options()), platform::BrowserSettingError);
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(profiles(), 0);
}

// Writes these lines as the settings file and reads it again.
void write_settings(const TestEnv& env, const std::string& lines)
{
    QFile f(env.settings_file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(lines.data(), qint64(lines.size())), qint64(lines.size()));
    f.close();
    platform::settings::reload();
}

// The settings line a text gives as its example: from "browser/extra_args="
// to the end of that line.
std::string extra_args_line(const std::string& text)
{
    const auto at = text.find("browser/extra_args=");
    if (at == std::string::npos)
        return {};
    return text.substr(at, text.find('\n', at) - at);
}

// The README's example settings file: its indented lines that set
// mqtt/host or browser/extra_args.
std::string readme_example()
{
    QFile f(QStringLiteral(PEXARON_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::string example;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("    mqtt/host=") || line.startsWith("    browser/extra_args="))
            example += line.trimmed().toStdString() + "\n";
    }
    return example;
}

// What the Quotex login's browser gets from a settings file: its switches,
// or the refusal that names the setting and the form it needs.
TEST(BrowserExtraArgs, ReadFromTheSettingsFileAsWritten)
{
    TestEnv env;
    using Switches = std::vector<std::string>;
    const std::optional<Switches> refused;
    const Switches no_sandbox{"--no-sandbox"};

    const std::string readme = readme_example();
    ASSERT_NE(readme.find("mqtt/host="), std::string::npos) << "the README shows no mqtt/host line";
    ASSERT_NE(readme.find("browser/extra_args="), std::string::npos) << "the README shows no browser/extra_args line";
    const std::string sandbox_advice = extra_args_line(platform::sandbox_refusal(0, {}).value_or(""));
    ASSERT_FALSE(sandbox_advice.empty());
    std::string refusal;
    write_settings(env, "browser/extra_args=--no-sandbox\n");
    try {
        platform::browser_extra_args();
    } catch (const platform::BrowserSettingError& e) {
        refusal = e.what();
    }
    for (const char* phrase : {"browser/extra_args", "JSON list of texts", "browser/extra_args=[\"--no-sandbox\"]"})
        EXPECT_NE(refusal.find(phrase), std::string::npos) << phrase << " in: " << refusal;

    struct Case {
        std::string file;
        std::optional<Switches> switches;
    };
    const Case cases[] = {
        // As the README, the program's messages and a trader write it.
        {readme, no_sandbox},
        {sandbox_advice + "\n", no_sandbox},
        {extra_args_line(refusal) + "\n", no_sandbox},
        {"browser/extra_args=[\"--no-sandbox\"]\n", no_sandbox},
        {"browser/extra_args = [ \"--no-sandbox\" ] \n", no_sandbox},
        {"; as root\nbrowser/extra_args=[\"--no-sandbox\"]\n", no_sandbox},
        {"mqtt/host=a.test\n[browser]\nextra_args=[\"--no-sandbox\"]\n", no_sandbox},
        {"[mqtt]\nhost=a.test\n[General]\nbrowser\\extra_args=[\"--no-sandbox\"]\n", no_sandbox},
        {"browser/extra_args=[\"--headless=new\", \"--no-sandbox\", \"--window-size=1024,768\", "
         "\"--host-resolver-rules=MAP a.test 127.0.0.1, MAP b.test 127.0.0.1\"]\n",
         Switches{"--headless=new", "--no-sandbox", "--window-size=1024,768",
                  "--host-resolver-rules=MAP a.test 127.0.0.1, MAP b.test 127.0.0.1"}},
        {"browser/extra_args=[\"--headless=new\",\"--no-sandbox\"]\nbrowser/extra_args=[\"--no-sandbox\"]\n", no_sandbox},
        // Read as the INI reader reads the file: a comment after the value or
        // after a section's name, a value continued on the next line, lines
        // that end in CR alone or CR LF, a byte-order mark.
        {"browser/extra_args=[\"--no-sandbox\"] ; as root\n", no_sandbox},
        {"[browser] ; chromium\nextra_args=[\"--no-sandbox\"]\n", no_sandbox},
        {"browser/extra_args=[\"--no-sandbox\", \\\n    \"--headless=new\"]\n", Switches{"--no-sandbox", "--headless=new"}},
        {"browser/extra_args=\\\r\n[\"--no-sandbox\"]\r\n", no_sandbox},
        {"mqtt/host=a.test\r[browser]\rextra_args=[\"--no-sandbox\"]\r", no_sandbox},
        {"\xEF\xBB\xBF[browser]\nextra_args=[\"--no-sandbox\"]\n", no_sandbox},
        // The INI reader takes a mark before the first line's key as part of
        // the key's name: no line sets browser/extra_args.
        {"\xEF\xBB\xBF" "browser/extra_args=[\"--no-sandbox\"]\n", Switches{}},
        // Where both a "[browser]" section and "browser\extra_args" under
        // "[General]" set it, the section wins, even over a later line.
        {"[browser]\nextra_args=[]\n[General]\nbrowser\\extra_args=[\"--no-sandbox\"]\n", Switches{}},
        {"[browser]\nextra_args=[\"--no-sandbox\"]\n[General]\nbrowser\\extra_args=[]\n", no_sandbox},
        // The escaped INI text that always worked.
        {"browser/extra_args=\"[\\\"--no-sandbox\\\"]\"\n", no_sandbox},
        {"browser/extra_args=\"[\\\"--no-sandbox\\\", \\\"--headless=new\\\"]\"\n",
         Switches{"--no-sandbox", "--headless=new"}},
        // None.
        {"", Switches{}},
        {"mqtt/host=a.test\n", Switches{}},
        {"browser/extra_args=\n", Switches{}},
        {"browser/extra_args=\"\"\n", Switches{}},
        {"browser/extra_args=[]\n", Switches{}},
        // Not a list of texts.
        {"browser/extra_args=--no-sandbox\n", refused},
        {"browser/extra_args=[--no-sandbox]\n", refused},
        {"browser/extra_args=\"--no-sandbox\"\n", refused},
        {"browser/extra_args=[\"--no-sandbox\", 1]\n", refused},
        {"browser/extra_args=[\"--no-sandbox\"\n", refused},
        {"browser/extra_args={\"switch\": \"--no-sandbox\"}\n", refused},
        // A list whose line the INI reader reads as another text ("@@" reads
        // as "@"): the line does not hold the setting as written.
        {"browser/extra_args=[\"--no-sandbox\", \"@@--headless=new\"]\n", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_settings(env, c.file);
        std::optional<Switches> read;
        try {
            read = platform::browser_extra_args();
        } catch (const platform::BrowserSettingError& e) {
            EXPECT_EQ(e.what(), refusal);
            EXPECT_EQ(e.code, "setting");
        }
        EXPECT_EQ(read, c.switches);
    }

    // The README's file also names the signal broker.
    write_settings(env, readme);
    const std::string host_line = readme.substr(readme.find("mqtt/host="), readme.find('\n') - readme.find("mqtt/host="));
    EXPECT_EQ(platform::settings::value("mqtt/host").toStdString(), host_line.substr(std::string("mqtt/host=").size()));

    // A list the program wrote itself reads whole.
    const Switches written{"--no-sandbox", "--window-size=1024,768"};
    env.set("browser/extra_args", QString::fromStdString(Json(written).dump()));
    EXPECT_EQ(platform::browser_extra_args(), written);
}

TEST(WebDriverSandbox, AsRootTheBrowserStartsOnlyWithNoSandboxAmongItsSwitches)
{
    struct Case {
        uid_t uid;
        std::vector<std::string> switches;
        bool refused;
    };
    const Case cases[] = {
        {0, {}, true},
        {0, {"--headless=new", "--disable-gpu"}, true},
        {0, {"--no-sandboxes", "no-sandbox", "--disable-setuid-sandbox"}, true},
        {0, {"--headless=new", "--no-sandbox"}, false},
        {0, {"--no-sandbox=1"}, false},
        {1000, {}, false},
        {1000, {"--no-sandbox"}, false},
    };
    for (const Case& c : cases) {
        const Json shown(c.switches);
        EXPECT_EQ(platform::sandbox_refusal(c.uid, c.switches).has_value(), c.refused)
            << "uid " << c.uid << " " << shown.dump();
    }
    // One text that says why and how to run instead.
    const std::string why = platform::sandbox_refusal(0, {}).value_or("");
    for (const char* phrase : {"as root", "sandbox on", "as a normal user", "browser/extra_args", "\"--no-sandbox\""})
        EXPECT_NE(why.find(phrase), std::string::npos) << phrase << " in: " << why;
}

TEST_F(WebDriverTest, AsRootTheBrowserStartsOnlyWhenTheSettingTurnsItsSandboxOff)
{
    browser_test::PlayedUserId root(0);
    browser_test::use_test_browser(env_, marker_, browser_test::Sandbox::On);
    try {
        WebDriver driver(options());
        FAIL() << "a browser was started as root with its sandbox on";
    } catch (const platform::BrowserSandboxError& e) {
        EXPECT_EQ(e.code, "sandbox");
        EXPECT_EQ(std::string(e.what()), platform::sandbox_refusal(0, {}).value_or(""));
    }
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(profiles(), 0);

    // "--no-sandbox" comes only from the trader's setting, never from us.
    browser_test::use_test_browser(env_, marker_, browser_test::Sandbox::Off);
    WebDriver driver(options());
    driver.get(url("/form"));
    EXPECT_EQ(driver.execute_script("return document.title"), "form");
}

TEST_F(WebDriverTest, SwitchesWrittenPlainlyInTheSettingsFileReachTheBrowserWhole)
{
    // The test browser's switches hold commas and blanks (the host mapping
    // and the window size): a list split or unquoted by the INI reader would
    // leave pexaron.test unresolved.
    write_settings(env_, "tls/ca_bundle=" + test_support::TestCa::instance().ca_file() + "\nbrowser/extra_args=" +
                             Json(browser_test::test_browser_args(marker_)).dump() + "\n");
    WebDriver driver(options());
    driver.get(url("/form"));
    EXPECT_EQ(driver.execute_script("return document.title"), "form");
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
    // The stand-in starts no browser: whoever runs the tests, the start
    // gets as far as the driver, as a normal user's does.
    browser_test::PlayedUserId user_{1000};
};

TEST_P(FakeDriverTest, FailsAsExpectedAndLeavesNothingRunning)
{
    const FakeCase& c = GetParam();
    const QString wrapper = browser_test::write_fake_driver(env_.root());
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

// ---- proxies of the environment ----

namespace {

// The proxy variables a browser or a driver would follow, in every case that
// is met, pointing at a port where nothing listens.
void set_dead_proxies(test_support::ScopedEnv& scoped)
{
    const std::string dead = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "ftp_proxy", "auto_proxy", "SOCKS_SERVER"})
        scoped.set(name, dead);
    scoped.set("no_proxy", "nothing.test");
    scoped.set("NO_PROXY", "nothing.test");
}

// The variables of an environment block ("A=b\0C=d\0"), by name.
std::map<std::string, std::string> environment_entries(const std::string& block)
{
    std::map<std::string, std::string> out;
    std::size_t begin = 0;
    while (begin < block.size()) {
        std::size_t end = block.find('\0', begin);
        if (end == std::string::npos)
            end = block.size();
        const std::string entry = block.substr(begin, end - begin);
        const std::size_t equals = entry.find('=');
        out[entry.substr(0, equals)] = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        begin = end + 1;
    }
    return out;
}

// The names of the proxy variables in an environment block.
std::vector<std::string> proxy_names(const std::string& block)
{
    std::vector<std::string> out;
    for (const auto& [name, value] : environment_entries(block)) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("proxy") != std::string::npos || lower.rfind("socks_", 0) == 0)
            out.push_back(name);
    }
    return out;
}

// Starts the browser driver as the stand-in that refuses the session, with
// these options, as a normal user (the stand-in starts no browser); the JSON
// the stand-in wrote to the file that the variable file_variable names.
Json stand_in_record(const TestEnv& env, test_support::ScopedEnv& scoped, const char* file_variable,
                     WebDriver::Options o = {})
{
    browser_test::PlayedUserId user(1000);
    const QString file = env.path(QString::fromLatin1(file_variable));
    scoped.set("FAKE_DRIVER_MODE", "refuse");
    scoped.set(file_variable, file.toStdString());
    o.driver_path = browser_test::write_fake_driver(env.root()).toStdString();
    EXPECT_THROW(WebDriver driver(o), WebDriverError);
    return platform::parse_json(test_support::file_text(file)).value_or(Json());
}

}  // namespace

TEST_F(WebDriverTest, EnvironmentProxiesNeverReachTheDriverOrTheBrowser)
{
    test_support::ScopedEnv scoped;
    set_dead_proxies(scoped);
    scoped.set("PEXARON_KEPT", "kept");
    WebDriver driver(options());
    // Were the proxies followed, nothing would load.
    driver.get(url("/form"));
    EXPECT_NE(driver.page_source().find("Sign in here"), std::string::npos);
    std::vector<int> pids = browser_test::processes_with(marker_);
    ASSERT_FALSE(pids.empty());
    pids.push_back(driver.driver_pid());
    for (int pid : pids) {
        const std::string block = browser_test::read_proc_file("/proc/" + std::to_string(pid) + "/environ");
        if (block.empty())
            continue;  // a helper process that ended meanwhile
        EXPECT_TRUE(proxy_names(block).empty()) << "process " << pid << " got " << proxy_names(block)[0];
        EXPECT_NE(block.find("PEXARON_KEPT=kept"), std::string::npos) << "process " << pid;
    }
}

TEST(WebDriverEnvironment, TheDriverStartsWithoutProxyVariables)
{
    TestEnv env;
    test_support::ScopedEnv scoped;
    set_dead_proxies(scoped);
    scoped.set("PEXARON_KEPT", "kept");
    const Json seen = stand_in_record(env, scoped, "FAKE_DRIVER_ENVFILE");
    ASSERT_TRUE(seen.is_object());
    for (auto it = seen.begin(); it != seen.end(); ++it) {
        std::string block = it.key() + "=";
        EXPECT_TRUE(proxy_names(block).empty()) << it.key();
    }
    EXPECT_EQ(seen.value("PEXARON_KEPT", ""), "kept");
}

// The browser never offers to keep a password typed into a broker's sign-in
// page ("Save password?"), in either protocol, and a caller's own
// preferences stay beside that.
TEST(WebDriverSession, TheBrowserNeverOffersToKeepAPassword)
{
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy protocol" : "W3C protocol");
        TestEnv env;
        test_support::ScopedEnv scoped;
        WebDriver::Options o;
        o.chrome.legacy_protocol = legacy;
        o.chrome.experimental = {{"prefs", {{"intl.accept_languages", "en"}}}};
        Json request = stand_in_record(env, scoped, "FAKE_DRIVER_SESSIONFILE", o);
        Json& capabilities = legacy ? request["desiredCapabilities"] : request["capabilities"]["alwaysMatch"];
        const Json prefs = capabilities["goog:chromeOptions"]["prefs"];
        ASSERT_TRUE(prefs.is_object()) << request.dump();
        for (const char* off :
             {"credentials_enable_service", "profile.password_manager_enabled", "profile.password_manager_leak_detection"})
            EXPECT_EQ(prefs.value(off, Json()), false) << off << " in " << prefs.dump();
        EXPECT_EQ(prefs.value("intl.accept_languages", ""), "en") << prefs.dump();
    }
}

// ---- a killed or signalled program ----

namespace {

bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Role: starts a driver that never opens the session, so the program is
// inside the start when it is killed.
TEST(WebDriverRole, StartsAHangingDriver)
{
    if (!test_support::in_role("hanging-driver"))
        GTEST_SKIP() << "a role for another test";
    browser_test::PlayedUserId user(1000);  // the stand-in starts no browser
    WebDriver::Options o;
    o.driver_path = qEnvironmentVariable("FAKE_WRAPPER").toStdString();
    o.start_timeout = std::chrono::minutes(10);
    WebDriver driver(o);
}

// Role: the program with a real browser open, quitting on SIGTERM and SIGINT
// through its exit hooks.
TEST(WebDriverRole, KeepsABrowserOpen)
{
    if (!test_support::in_role("browser"))
        GTEST_SKIP() << "a role for another test";
    platform::ExitHooks::instance().install_on_about_to_quit();
    ASSERT_TRUE(platform::quit_signals::install());
    WebDriver::Options o;
    o.page_load_timeout = 30s;
    WebDriver driver(o);
    driver.get("about:blank");
    test_support::tell_parent("ready " + std::to_string(driver.driver_pid()));
    QCoreApplication::exec();
    test_support::tell_parent("loop ended");
}

// Role: a start that clears the profiles that ended programs left.
TEST(WebDriverRole, ClearsStaleProfiles)
{
    if (!test_support::in_role("clearing start"))
        GTEST_SKIP() << "a role for another test";
    test_support::tell_parent("removed " + std::to_string(WebDriver::remove_stale_profiles()));
}

TEST(WebDriverKilled, ADriverOfAKilledProgramDiesWithIt)
{
    TestEnv env;
    const QString pid_file = env.path("driver.pid"), port_file = env.path("driver.port");
    test_support::RoleChild child("hanging-driver", "WebDriverRole.StartsAHangingDriver",
                                  {"FAKE_WRAPPER=" + browser_test::write_fake_driver(env.root()),
                                   "FAKE_DRIVER_MODE=hang", "FAKE_DRIVER_PIDFILE=" + pid_file,
                                   "FAKE_DRIVER_PORTFILE=" + port_file});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !test_support::file_text(port_file).empty(); }, 60000)) << child.transcript();
    const int driver_pid = std::stoi(test_support::file_text(pid_file));
    const int port = std::stoi(test_support::file_text(port_file));
    ASSERT_TRUE(listening(port));
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
    EXPECT_TRUE(test_support::ends_by_itself(driver_pid)) << "the driver outlived the program";
    // The leader of a killed process with several threads shows as a zombie
    // while its other threads still hold its sockets for a moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listening(port); }, 60000));
}

TEST_F(WebDriverTest, ABrowserOfAKilledProgramDiesWithItAndItsProfileGoesAtTheNextStart)
{
    test_support::RoleChild child("browser", "WebDriverRole.KeepsABrowserOpen");
    const auto ready = child.wait_line("ready ");
    ASSERT_TRUE(ready) << child.transcript();
    const int driver_pid = std::stoi(*ready);
    ASSERT_FALSE(browser_test::processes_with(marker_).empty());
    EXPECT_EQ(profiles(), 1);
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
    EXPECT_TRUE(browser_test::browser_gone(marker_, 60s)) << "the browser outlived the program";
    EXPECT_TRUE(test_support::ends_by_itself(driver_pid));
    // The profile is left behind until the next start.
    EXPECT_EQ(profiles(), 1);
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 1);
    EXPECT_EQ(profiles(), 0);
}

namespace {

// What the file system of the programs refuses.
class WebDriverOnAFileSystem : public WebDriverTest, public ::testing::WithParamInterface<const char*> {};

}  // namespace

// As on eCryptfs, NFS, 9p and CephFS (every rename with a flag refused) and
// on NFS (only what is open for writing locked): the profile folder is made
// and locked all the same, so a start meanwhile leaves it, and the next start
// after a kill, on the same file system, takes it away.
TEST_P(WebDriverOnAFileSystem, ABrowserStartsWithItsProfileLockedAndTheNextStartAfterAKillClearsIt)
{
    test_support::RoleChild child("browser", "WebDriverRole.KeepsABrowserOpen", test_support::refusing(GetParam()));
    const auto ready = child.wait_line("ready ");
    ASSERT_TRUE(ready) << child.transcript();
    const int driver_pid = std::stoi(*ready);
    EXPECT_EQ(profiles(), 1);
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 0);
    EXPECT_EQ(profiles(), 1);
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
    EXPECT_TRUE(browser_test::browser_gone(marker_, 60s)) << "the browser outlived the program";
    EXPECT_TRUE(test_support::ends_by_itself(driver_pid));
    test_support::RoleChild next("clearing start", "WebDriverRole.ClearsStaleProfiles",
                                 test_support::refusing(GetParam()));
    EXPECT_EQ(next.wait_line("removed "), "1") << next.transcript();
    EXPECT_EQ(profiles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusing, WebDriverOnAFileSystem, ::testing::Values("rename-flags", "locks-need-writing"),
                         [](const auto& info) {
                             return std::string(info.param) == "rename-flags" ? "RenameFlags" : "LocksNeedWriting";
                         });

// A start clearing stale profiles takes the new profile folder away after it
// was made and before it was locked: the browser then runs on another one,
// the one named and locked, which a start meanwhile leaves.
TEST_F(WebDriverTest, AProfileTakenAwayBeforeItWasLockedIsNotTheOneInUse)
{
    test_support::RoleChild child("browser", "WebDriverRole.KeepsABrowserOpen",
                                  test_support::refusing("taken-before-locked"));
    const auto ready = child.wait_line("ready ");
    ASSERT_TRUE(ready) << child.transcript();
    const int driver_pid = std::stoi(*ready);
    const QDir cache(platform::paths::cache_dir());
    const QStringList made = cache.entryList({"browser-profile-*"}, QDir::Dirs);
    ASSERT_EQ(made.size(), 1) << made.join(' ').toStdString();
    const std::string in_use = cache.filePath(made.front()).toStdString();
    EXPECT_EQ(browser_data_folders(marker_), std::set<std::string>{in_use});
    EXPECT_TRUE(QFile::exists(cache.filePath(made.front() + "/pexaron-profile.lock")));
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 0);
    EXPECT_TRUE(cache.exists(made.front()));
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
    EXPECT_TRUE(browser_test::browser_gone(marker_, 60s)) << "the browser outlived the program";
    EXPECT_TRUE(test_support::ends_by_itself(driver_pid));
    // The race did happen, to another folder.
    const std::string said = child.transcript();
    const std::string prefix = "taken away before it was locked: ";
    const auto at = said.find(prefix);
    ASSERT_NE(at, std::string::npos) << said;
    const std::string taken = said.substr(at + prefix.size(), said.find('\n', at) - at - prefix.size());
    EXPECT_TRUE(QString::fromStdString(taken).startsWith(cache.filePath("browser-profile-"))) << taken;
    EXPECT_NE(taken, in_use);
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 1);
    EXPECT_EQ(profiles(), 0);
}

TEST_F(WebDriverTest, TermAndIntQuitTheBrowserAndTheDriverThroughTheExitHooks)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        test_support::RoleChild child("browser", "WebDriverRole.KeepsABrowserOpen");
        const auto ready = child.wait_line("ready ");
        ASSERT_TRUE(ready) << child.transcript();
        const int driver_pid = std::stoi(*ready);
        ASSERT_FALSE(browser_test::processes_with(marker_).empty());
        ASSERT_EQ(::kill(child.pid(), sig), 0);
        ASSERT_TRUE(child.wait_end()) << child.transcript();
        EXPECT_TRUE(child.ended_normally()) << child.transcript();
        EXPECT_EQ(child.exit_code(), 0) << child.transcript();
        EXPECT_NE(child.transcript().find("loop ended"), std::string::npos) << child.transcript();
        EXPECT_TRUE(test_support::process_gone(driver_pid));
        EXPECT_TRUE(browser_test::browser_gone(marker_));
        EXPECT_EQ(profiles(), 0);
    }
}

// Left: a profile in use (locked through its file, or, by an older version
// of the program, itself), a link, anything not named as ours. Cleared: a
// profile an older run left without a lock file.
TEST_F(WebDriverTest, ProfilesInUseOrNotOursAreLeftAtStart)
{
    const QDir cache(platform::paths::cache_dir());
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(outside.path()).mkpath("keep/me"));
    ASSERT_TRUE(QFile::link(outside.path(), cache.filePath("browser-profile-link")));
    ASSERT_TRUE(cache.mkpath("browser-profile-old/Default"));
    const int locked = profile_in_use(cache, "browser-profile-locked");
    ASSERT_GE(locked, 0);
    const int older = profile_in_use(cache, "browser-profile-older", ProfileLock::Folder);
    ASSERT_GE(older, 0);
    WebDriver driver(options());
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 1);
    ::close(locked);
    ::close(older);
    EXPECT_FALSE(cache.exists("browser-profile-old"));
    EXPECT_TRUE(cache.exists("browser-profile-locked"));
    EXPECT_TRUE(cache.exists("browser-profile-older"));
    EXPECT_TRUE(QDir(outside.path()).exists("keep/me"));
    // The running browser's own profile stays, and the browser works on.
    driver.get(url("/form"));
    EXPECT_NE(driver.page_source().find("Sign in here"), std::string::npos);
    QFile::remove(cache.filePath("browser-profile-link"));
    QDir(cache.filePath("browser-profile-locked")).removeRecursively();
    QDir(cache.filePath("browser-profile-older")).removeRecursively();
}

// Where the browser would keep its disk cache of a profile of ours when the
// per-user config folder holds the cache folder (XDG_CONFIG_HOME set to the
// home folder): the cache folder mirrors the profile's path below the
// config folder.
QString mirrored_cache(const QString& config_home)
{
    const QString cache = QDir::cleanPath(platform::paths::cache_dir());
    const QString cache_home = QDir::cleanPath(qEnvironmentVariable("XDG_CACHE_HOME"));
    return cache_home + "/" + QDir(config_home).relativeFilePath(cache);
}

// With the cache folder below the config folder, the browser keeps its cache
// inside the profile folder it is given, which goes when the browser does.
TEST_F(WebDriverTest, TheBrowsersCacheLiesInItsProfileAndGoesWithIt)
{
    test_support::ScopedEnv config_home;
    config_home.set("XDG_CONFIG_HOME", env_.root().toStdString());
    const QString mirror = mirrored_cache(env_.root());
    route({{"method", "GET"},
           {"path", "/cached"},
           {"body", "<html><body><img src='/cached.png'>cached</body></html>"},
           {"headers", {{"Content-Type", "text/html"}, {"Cache-Control", "max-age=3600"}}}});
    route({{"method", "GET"},
           {"path", "/cached.png"},
           {"body", std::string(4096, 'x')},
           {"headers", {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}}}});
    WebDriver driver(options());
    driver.get(url("/cached"));
    driver.get(url("/form"));
    driver.get(url("/cached"));
    EXPECT_EQ(profiles(), 1);
    // The browser may make empty folders there, but keeps nothing in them.
    std::vector<std::string> outside;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mirror.toStdString(), ec))
        if (!entry.is_directory())
            outside.push_back(entry.path().string());
    EXPECT_TRUE(outside.empty()) << outside.size() << " files of the browser's beside its profile, among them "
                                 << outside.front();
    driver.quit();
    EXPECT_EQ(profiles(), 0);
    EXPECT_FALSE(QDir(mirror).exists()) << mirror.toStdString() << " is left";
}

// A cache that an earlier run's browser kept outside its profile goes with
// the profile at the next start: the one of a profile still in use stays, and
// so does anything else in that folder.
TEST_F(WebDriverTest, ACacheLeftOutsideItsProfileGoesAtTheNextStart)
{
    test_support::ScopedEnv config_home;
    config_home.set("XDG_CONFIG_HOME", env_.root().toStdString());
    const QDir cache(platform::paths::cache_dir());
    const QString mirror = mirrored_cache(env_.root());
    ASSERT_TRUE(QDir(mirror).mkpath("browser-profile-old/Cache/Cache_Data"));
    ASSERT_TRUE(QDir(mirror).mkpath("browser-profile-gone/Cache"));
    ASSERT_TRUE(QDir(mirror).mkpath("browser-profile-locked/Cache"));
    ASSERT_TRUE(cache.mkpath("browser-profile-old/Default"));
    const int locked = profile_in_use(cache, "browser-profile-locked");
    ASSERT_GE(locked, 0);
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 1);
    ::close(locked);
    EXPECT_FALSE(QDir(mirror).exists("browser-profile-old"));
    EXPECT_FALSE(QDir(mirror).exists("browser-profile-gone"));
    EXPECT_TRUE(QDir(mirror).exists("browser-profile-locked"));
    QDir(cache.filePath("browser-profile-locked")).removeRecursively();
    QDir(mirror + "/browser-profile-locked").removeRecursively();

    // Once nothing is left in it, the folder the browser made for our caches
    // goes too, with the empty folders above it that bear our names. The one
    // that mirrors the cache folder itself stays: every browser whose profile
    // lies in the cache folder keeps its caches there. So does the cache
    // folder.
    const QString cache_home = QDir::cleanPath(qEnvironmentVariable("XDG_CACHE_HOME"));
    const QString shared = cache_home + "/" + QDir(env_.root()).relativeFilePath(cache_home);
    ASSERT_TRUE(QDir(mirror).mkpath("browser-profile-old/Cache"));
    EXPECT_EQ(WebDriver::remove_stale_profiles(), 0);
    EXPECT_FALSE(QDir(mirror).exists());
    EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_TRUE(QDir(shared).exists());
    EXPECT_TRUE(QDir(cache_home).exists());
    EXPECT_TRUE(cache.exists());
}

// ---- the trader's own folders ----

namespace {

// What each path below `home` is (a folder; a link and its target; a file,
// its size, its time of change and its bytes), but below the folders in
// `skipped`, which are listed themselves.
std::map<std::string, std::string> tree(const std::filesystem::path& home,
                                        const std::vector<std::filesystem::path>& skipped)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::string& state = out[path.string()];
        struct stat st {};
        if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
            it.disable_recursion_pending();
            state = "ours";
        } else if (::lstat(path.c_str(), &st) != 0) {
            state = "gone";
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code unread;
            state = "link to " + std::filesystem::read_symlink(path, unread).string();
        } else if (S_ISDIR(st.st_mode)) {
            state = "folder";
        } else {
            state = "file of " + std::to_string(st.st_size) + " bytes changed at " + std::to_string(st.st_mtim.tv_sec) +
                    "." + std::to_string(st.st_mtim.tv_nsec) + ": " +
                    test_support::file_text(QString::fromStdString(path.string()));
        }
    }
    return out;
}

// The paths whose entry differs between two trees, each with what became of it.
std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after)
{
    std::string out;
    for (const auto& [path, state] : after) {
        const auto was = before.find(path);
        if (was == before.end())
            out += "\nnew: " + path;
        else if (was->second != state)
            out += "\nchanged: " + path;
    }
    for (const auto& [path, state] : before)
        if (!after.count(path))
            out += "\ngone: " + path;
    return out;
}

// The files that these processes hold open.
std::set<std::string> open_files(const std::vector<int>& pids)
{
    std::set<std::string> out;
    for (const int pid : pids) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
             it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code gone;  // the descriptor was closed meanwhile
            const std::filesystem::path target = std::filesystem::read_symlink(it->path(), gone);
            if (!gone && target.is_absolute())
                out.insert(target.string());
        }
    }
    return out;
}

// Whether a path lies below `home` but outside the folders in `ours`.
bool below_home_but_not_ours(const std::string& path, const std::filesystem::path& home,
                             const std::vector<std::filesystem::path>& ours)
{
    const auto below = [&](const std::filesystem::path& folder) { return path.rfind(folder.string() + "/", 0) == 0; };
    return below(home) && std::none_of(ours.begin(), ours.end(), below);
}

}  // namespace

// The browser keeps its own per-user folders (its crash reports, dconf's
// cache, its certificate store) in private folders inside the profile it is
// given, with a home folder of its own there, and they go with it: a session
// leaves the home folder as it was, file by file, but for the program's own
// folders, with the per-user folders left to their defaults below the home
// folder or the config folder set there, and with or without a certificate
// store of the trader's own Chromium in it, which the browser never opens.
// The browser checks the certificate of the page it visits, so it does open
// a certificate store. The program's own folders stay where they are, and the
// browser still finds the X authority file of the trader's own.
TEST_F(WebDriverTest, TheBrowserWritesNothingInTheHomeFolder)
{
    std::vector<std::string> args = browser_test::test_browser_args(marker_);
    args.erase(std::remove_if(args.begin(), args.end(),
                              [](const std::string& a) {
                                  return a.rfind("--ignore-certificate-errors-spki-list", 0) == 0;
                              }),
               args.end());
    env_.set("browser/extra_args", QString::fromStdString(Json(args).dump()));
    // A copy of the store the browser makes, as the trader's own Chromium
    // keeps it in ~/.pki/nssdb.
    const std::filesystem::path made_store = env_.path("made-store").toStdString();
    for (const bool own_store : {false, true}) {
        for (const bool config_set : {false, true}) {
            SCOPED_TRACE(std::string(config_set ? "XDG_CONFIG_HOME=$HOME/.config" : "no XDG_ variable") +
                         (own_store ? ", ~/.pki/nssdb" : ", no certificate store"));
            const std::filesystem::path home =
                env_.path(QStringLiteral("home-%1-%2").arg(int(own_store)).arg(int(config_set))).toStdString();
            ASSERT_TRUE(std::filesystem::create_directory(home));
            if (own_store) {
                ASSERT_TRUE(std::filesystem::exists(made_store / "cert9.db")) << "no certificate store to copy";
                std::filesystem::create_directory(home / ".pki");
                std::filesystem::copy(made_store, home / ".pki/nssdb", std::filesystem::copy_options::recursive);
            }
            test_support::ScopedEnv scoped;
            scoped.set("HOME", home.string());
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
                scoped.unset(name);
            // An X authority file set elsewhere stays; one left to its
            // default is the one in the trader's home folder.
            const std::string xauthority =
                config_set ? env_.path("display/.Xauthority").toStdString() : (home / ".Xauthority").string();
            if (config_set) {
                scoped.set("XDG_CONFIG_HOME", (home / ".config").string());
                scoped.set("XAUTHORITY", xauthority);
            } else {
                scoped.unset("XAUTHORITY");
            }
            const QString cache = platform::paths::cache_dir();
            const std::vector<std::filesystem::path> ours{cache.toStdString(),
                                                          platform::paths::app_data_dir().toStdString()};
            const std::map<std::string, std::string> before = tree(home, ours);
            {
                WebDriver driver(options());
                driver.get(url("/form"));
                // The page's certificate was refused: its request never came.
                EXPECT_TRUE(requests("/form").empty());
                const std::vector<int> pids = browser_test::processes_with(marker_);
                ASSERT_FALSE(pids.empty());
                for (const int pid : pids) {
                    const auto seen = environment_entries(
                        browser_test::read_proc_file("/proc/" + std::to_string(pid) + "/environ"));
                    if (seen.empty())
                        continue;  // a helper process that ended meanwhile
                    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
                        const auto it = seen.find(name);
                        const QString folder = it == seen.end() ? QString() : QString::fromStdString(it->second);
                        EXPECT_TRUE(folder.startsWith(cache + "/browser-profile-"))
                            << name << " of process " << pid << ": " << folder.toStdString();
                        EXPECT_EQ(test_support::permission_bits(folder), 0700u) << name << "=" << folder.toStdString();
                    }
                    const auto it = seen.find("XAUTHORITY");
                    EXPECT_EQ(it == seen.end() ? std::string("(none)") : it->second, xauthority)
                        << "XAUTHORITY of process " << pid;
                }
                std::string store;
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] {
                        for (const std::string& file : open_files(browser_test::processes_with(marker_)))
                            if (QString::fromStdString(file).endsWith("/nssdb/cert9.db"))
                                store = file;
                        return !store.empty();
                    },
                    20000))
                    << "the browser opened no certificate store";
                for (const std::string& file : open_files(browser_test::processes_with(marker_)))
                    EXPECT_FALSE(below_home_but_not_ours(file, home, ours)) << "the browser holds open " << file;
                if (!store.empty() && !std::filesystem::exists(made_store))
                    std::filesystem::copy(std::filesystem::path(store).parent_path(), made_store,
                                          std::filesystem::copy_options::recursive);
                EXPECT_EQ(qEnvironmentVariable("XDG_CONFIG_HOME"),
                          config_set ? QString::fromStdString((home / ".config").string()) : QString());
                EXPECT_EQ(platform::paths::cache_dir(), cache);
            }
            EXPECT_EQ(profiles(), 0);
            const std::string changed = differences(before, tree(home, ours));
            EXPECT_TRUE(changed.empty()) << "in the home folder:" << changed;
        }
    }
}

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
