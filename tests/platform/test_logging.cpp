// Logging: the line format on a fixed clock, thresholds per logger, the Qt
// message road, whole lines from many threads, and the masking of secrets.
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "support/test_env.h"
#include "support/time_zone.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace plog = platform::log;
using plog::Level;

namespace {

// Collects the lines written while it lives; restores everything after.
class Capture {
public:
    Capture()
    {
        plog::set_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~Capture()
    {
        plog::set_sink({});
        plog::set_level(Level::Error);
        for (const char* name : {"websocket", "quotex_client", "quotex_client.api", "a.b"})
            plog::set_logger_level(name, std::nullopt);
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// A local time zone for one scope; the clock a test installed goes with it.
class LocalTime : public test_support::ScopedTimeZone {
public:
    using ScopedTimeZone::ScopedTimeZone;
    ~LocalTime() { platform::Clock::install(nullptr); }
};

platform::Clock::TimePoint at_epoch_ms(long long ms)
{
    return platform::Clock::TimePoint(std::chrono::milliseconds(ms));
}

}  // namespace

TEST(Logging, LineIsLocalAsctimeBlankMessage)
{
    Capture capture;
    struct Case {
        const char* tz;
        long long epoch_us;
        const char* expected;
    };
    // 1772600767 = 2026-03-04 05:06:07 UTC
    const Case cases[] = {
        {"UTC0", 1772600767089123LL, "2026-03-04 05:06:07,089 hello"},
        {"UTC0", 1772600767999999LL, "2026-03-04 05:06:07,999 hello"},  // cut, never rounded up
        {"UTC0", 1772600767000000LL, "2026-03-04 05:06:07,000 hello"},
        {"EET-2", 1772600767500000LL, "2026-03-04 07:06:07,500 hello"},
        {"XST+10", 1772600767001000LL, "2026-03-03 19:06:07,001 hello"},
    };
    for (const Case& c : cases) {
        LocalTime tz(c.tz);
        platform::Clock::install(std::make_shared<platform::FixedClock>(
            platform::Clock::TimePoint(std::chrono::microseconds(c.epoch_us))));
        const std::size_t before = capture.lines().size();
        plog::error("quotex_client.ws.client", "hello");
        ASSERT_EQ(capture.lines().size(), before + 1);
        EXPECT_EQ(capture.lines().back(), std::string(c.expected) + "\n") << c.tz;
    }
}

TEST(Logging, ProcessThresholdDropsLowerRecords)
{
    Capture capture;
    struct Case {
        Level threshold;
        Level record;
        bool written;
    };
    const Case cases[] = {
        {Level::Error, Level::Debug, false},    {Level::Error, Level::Warning, false},
        {Level::Error, Level::Error, true},     {Level::Error, Level::Critical, true},
        {Level::Debug, Level::Debug, true},     {Level::Warning, Level::Info, false},
        {Level::Warning, Level::Warning, true}, {Level::Critical, Level::Error, false},
    };
    for (const Case& c : cases) {
        plog::set_level(c.threshold);
        const std::size_t before = capture.lines().size();
        plog::write("diroderorir.api", c.record, "x");
        EXPECT_EQ(capture.lines().size() - before, c.written ? 1u : 0u)
            << static_cast<int>(c.threshold) << " " << static_cast<int>(c.record);
        EXPECT_EQ(plog::enabled(c.record), c.written);
    }
}

TEST(Logging, LoggerLevelsInheritAlongDottedNames)
{
    Capture capture;
    plog::set_level(Level::Error);
    plog::set_logger_level("websocket", Level::Debug);
    plog::set_logger_level("quotex_client", Level::Info);

    EXPECT_TRUE(plog::enabled("websocket", Level::Debug));
    EXPECT_TRUE(plog::enabled("websocket.frames", Level::Debug));
    EXPECT_FALSE(plog::enabled("websocketx", Level::Debug));  // a name, not a prefix
    EXPECT_TRUE(plog::enabled("quotex_client.api", Level::Info));
    EXPECT_FALSE(plog::enabled("quotex_client.api", Level::Debug));
    EXPECT_FALSE(plog::enabled("diroderorir.api", Level::Warning));
    EXPECT_TRUE(plog::enabled("diroderorir.api", Level::Error));

    plog::set_logger_level("quotex_client.api", Level::Critical);
    EXPECT_FALSE(plog::enabled("quotex_client.api", Level::Error));
    EXPECT_TRUE(plog::enabled("quotex_client.ws.client", Level::Info));

    plog::set_logger_level("quotex_client", std::nullopt);
    EXPECT_FALSE(plog::enabled("quotex_client.ws.client", Level::Info));

    plog::debug("websocket", "frame");
    plog::debug("diroderorir.ws.client", "dropped");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find(" frame\n"), std::string::npos);
}

TEST(Logging, ParsesLevelNames)
{
    struct Case {
        const char* text;
        std::optional<Level> level;
    };
    const Case cases[] = {
        {"DEBUG", Level::Debug},       {"info", Level::Info},       {"Warning", Level::Warning},
        {"WARN", Level::Warning},      {" ERROR ", Level::Error},   {"CRITICAL", Level::Critical},
        {"FATAL", Level::Critical},    {"10", Level::Debug},        {"50", Level::Critical},
        {"", std::nullopt},            {"verbose", std::nullopt},   {"15", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plog::parse_level(c.text), c.level) << c.text;
}

TEST(Logging, InstallTakesTheLevelFromSettingsAndCarriesQtMessages)
{
    test_support::TestEnv env;
    env.set("log/level", "WARNING");
    LocalTime tz("UTC0");
    platform::Clock::install(std::make_shared<platform::FixedClock>(at_epoch_ms(1772600767089)));
    Capture capture;
    plog::install();
    EXPECT_EQ(plog::level(), Level::Warning);

    qDebug("below the threshold");
    qInfo("below too");
    qWarning("a warning with %s", "ssid=abc123");
    qCritical() << "critical";
    QLoggingCategory category("quotex_client.ws.client");
    qCWarning(category) << "from a category";
    plog::set_logger_level("quotex_client", Level::Critical);
    qCWarning(category) << "held back by the category's logger";

    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0], "2026-03-04 05:06:07,089 a warning with ssid=***\n");
    EXPECT_EQ(capture.lines()[1], "2026-03-04 05:06:07,089 critical\n");
    EXPECT_EQ(capture.lines()[2], "2026-03-04 05:06:07,089 from a category\n");

    // A second install changes nothing.
    env.set("log/level", "DEBUG");
    plog::install();
    EXPECT_EQ(plog::level(), Level::Warning);
}

TEST(Logging, LinesFromManyThreadsStayWholeOnStandardError)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    std::fflush(stderr);
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(file.handle(), 2), 0);

    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string payload(200, 'x');
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &payload] {
                for (int i = 0; i < kLines; ++i)
                    plog::error("a.b", "t" + std::to_string(t) + " " + std::to_string(i) + " " + payload);
            });
        }
        for (auto& th : threads)
            th.join();
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);

    QFile read_back(file.fileName());
    ASSERT_TRUE(read_back.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = read_back.readAll().split('\n');
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} t\d+ \d+ x{200})");
    int count = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        ++count;
        EXPECT_TRUE(std::regex_match(line.toStdString(), whole)) << line.toStdString();
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Logging, MessagesAreMaskedOnTheirWayOut)
{
    Capture capture;
    plog::error("diroderorir.api", R"({"name": "ssid", "msg": "s3cr3t"})");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].find("s3cr3t"), std::string::npos);
}

TEST(MaskSecrets, Table)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // JSON members, any case, strings and numbers
        {R"({"ssid": "abc"})", R"({"ssid": "***"})"},
        {R"({"SSID":"abc","x":1})", R"({"SSID":"***","x":1})"},
        {R"({"password" : "p\"w"})", R"({"password" : "***"})"},
        {R"({"token": 123456, "n": 2})", R"({"token": ***, "n": 2})"},
        {R"({"session": -1.5e3})", R"({"session": ***})"},
        {R"({"session": null, "isDemo": true})", R"({"session": null, "isDemo": true})"},
        {R"({"session_id": "a", "access_token": "b", "refresh_token": "c"})",
         R"({"session_id": "***", "access_token": "***", "refresh_token": "***"})"},
        {R"({"secret": "a", "api_secret": "b", "apiKey": "c", "api_key": "d", "key": "e"})",
         R"({"secret": "***", "api_secret": "***", "apiKey": "***", "api_key": "***", "key": "***"})"},
        {R"({"signature": "a", "cookie": "b", "authorization": "c", "captcha": "d", "pass": "e"})",
         R"({"signature": "***", "cookie": "***", "authorization": "***", "captcha": "***", "pass": "***"})"},
        {R"({"X-MBX-APIKEY": "k", "monkey": "m", "keys": 1})", R"({"X-MBX-APIKEY": "***", "monkey": "m", "keys": 1})"},
        {R"({"password": ""})", R"({"password": ""})"},
        {R"({"cookies": [{"a": 1}], "n": 1})", R"({"cookies": ***, "n": 1})"},
        {R"({"session": {"id": "x", "user": {"a": "}"}}, "n": 1})", R"({"session": ***, "n": 1})"},
        {R"({"user_id": 5, "name": "Bob", "email": "a@b.c"})", R"({"user_id": 5, "name": "Bob", "email": "a@b.c"})"},
        {"{'ssid': 'abc', 'x': 'don\\'t'}", "{'ssid': '***', 'x': 'don\\'t'}"},
        // IQ Option frames
        {R"({"name":"ssid","msg":"abc","request_id":""})", R"({"name":"ssid","msg":"***","request_id":""})"},
        {R"({"name":"authenticate","msg":{"ssid":"abc","protocol":3},"request_id":"1"})",
         R"({"name":"authenticate","msg":{"ssid":"***","protocol":3},"request_id":"1"})"},
        {R"({"name":"heartbeat","msg":{"userTime":1}})", R"({"name":"heartbeat","msg":{"userTime":1}})"},
        // browser cookies: the name beside the value, in either order
        {R"([{"name": "ssid", "value": "abc", "domain": ".x"}, {"value": "def", "name": "session"}])",
         R"([{"name": "ssid", "value": "***", "domain": ".x"}, {"value": "***", "name": "session"}])"},
        {R"([{"name": "lang", "value": "en"}])", R"([{"name": "lang", "value": "en"}])"},
        // socket.io frames (not JSON as a whole)
        {R"(42["authorization",{"session":"abc","isDemo":1,"tournamentId":0}])",
         R"(42["authorization",{"session":"***","isDemo":1,"tournamentId":0}])"},
        {R"(42["auth",{"session":"a\"b","isDemo":1,"uid":77}])", R"(42["auth",{"session":"***","isDemo":1,"uid":77}])"},
        {R"(0{"sid":"engineid","upgrades":[],"pingInterval":25000})",
         R"(0{"sid":"engineid","upgrades":[],"pingInterval":25000})"},
        {R"(451-["s_authorization",{"_placeholder":true,"num":0}])",
         R"(451-["s_authorization",{"_placeholder":true,"num":0}])"},
        // JSON inside a JSON string, once and twice
        {R"({"data": "{\"token\":\"abc\",\"n\":1}"})", R"({"data": "{\"token\":\"***\",\"n\":1}"})"},
        {R"({"a": "{\"b\": \"{\\\"password\\\": \\\"pw\\\"}\"}"})", R"({"a": "{\"b\": \"{\\\"password\\\": \\\"***\\\"}\"}"})"},
        {R"({"data": "{\"token\":\"a\\\"b\",\"n\":1}"})", R"({"data": "{\"token\":\"***\",\"n\":1}"})"},
        // cut-off frames: the rest of the text is the secret
        {R"({"ssid": "abcdef)", R"({"ssid": "***)"},
        {R"({"token": 12)", R"({"token": ***)"},
        // form and query text
        {"password=x&a=b", "password=***&a=b"},
        {"identifier=a%40b.c&password=p%26w&token=", "identifier=a%40b.c&password=***&token="},
        {"https://h.test/api?lang=en&access_token=abc#top", "https://h.test/api?lang=en&access_token=***#top"},
        {"key=v&monkey=banana", "key=***&monkey=banana"},
        {"data%5Bpassword%5D=x", "data%5Bpassword%5D=***"},
        {"ssid=abc; lang=en; PHPSESSID=zz", "ssid=***; lang=en; PHPSESSID=***"},
        {"a == b, x=1", "a == b, x=1"},
        {"login(password='pw', user='u')", "login(password='***', user='u')"},
        // header lines
        {"Cookie: ssid=abc; lang=en\r\nHost: x", "Cookie: ***\r\nHost: x"},
        {"Authorization: Bearer abc.def", "Authorization: ***"},
        {"GET / HTTP/1.1\nX-MBX-APIKEY: k123\nUser-Agent: t", "GET / HTTP/1.1\nX-MBX-APIKEY: ***\nUser-Agent: t"},
        {"set-cookie:a=b", "set-cookie:***"},
        {R"({"headers": ["Cookie: ssid=abc", "Origin: x"]})", R"({"headers": ["Cookie: ***", "Origin: x"]})"},
        {"Invalid token: expired", "Invalid token: expired"},
        // proxy addresses
        {"http://user:pw@127.0.0.1:3128", "http://user:***@127.0.0.1:3128"},
        {"https://h.test:443/a@b", "https://h.test:443/a@b"},
        // plain text stays as it is
        {"", ""},
        {"Websocket client connected.", "Websocket client connected."},
        {"can't \"buy\" now: 10:00", "can't \"buy\" now: 10:00"},
        {"non-ASCII: \xc3\xbc \"password\": \"\xc3\xbc\xc3\xbc\"", "non-ASCII: \xc3\xbc \"password\": \"***\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plog::mask_secrets(c.in), c.out) << c.in;
}

TEST(MaskSecrets, CaptchaKeyDerivTokenBotTokenAndTwoFactorCode)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // the captcha service's account key
        {R"({"clientKey": "c0ffee42", "task": {"type": "RecaptchaV2TaskProxyless"}})",
         R"({"clientKey": "***", "task": {"type": "RecaptchaV2TaskProxyless"}})"},
        {R"({"clientKey":"c0ffee42","taskId":12345})", R"({"clientKey":"***","taskId":12345})"},
        {"clientKey=c0ffee42&taskId=7", "clientKey=***&taskId=7"},
        // the Deriv API token; the account the reply describes stays readable
        {R"({"authorize": "a1-Xyz0Token"})", R"({"authorize": "***"})"},
        {R"({"authorize":"a1-Xyz0Token","req_id":3})", R"({"authorize":"***","req_id":3})"},
        {R"({"authorize": {"loginid": "CR90000", "currency": "USD"}, "msg_type": "authorize"})",
         R"({"authorize": {"loginid": "CR90000", "currency": "USD"}, "msg_type": "authorize"})"},
        // a Telegram bot token inside an address
        {"POST https://api.telegram.org/bot123456789:AAH-x_yZ0/sendMessage?chat_id=42",
         "POST https://api.telegram.org/bot***/sendMessage?chat_id=42"},
        {"https://api.telegram.org/bot123:tok", "https://api.telegram.org/bot***"},
        {R"({"url": "https://api.telegram.org/bot77:AbC/getMe"})", R"({"url": "https://api.telegram.org/bot***/getMe"})"},
        {"https://h.test/robot/123:45/x and /bot/7", "https://h.test/robot/123:45/x and /bot/7"},
        // the two-factor code; broker status codes stay readable
        {R"({"method": "sms", "token": "t0k", "code": "123456"})",
         R"({"method": "sms", "token": "***", "code": "***"})"},
        {"/api/v2/verify/2fa?code=654321&x=1", "/api/v2/verify/2fa?code=***&x=1"},
        {R"({"code": "verify", "message": "two-step verification"})",
         R"({"code": "verify", "message": "two-step verification"})"},
        {R"({"error": {"code": "InvalidToken", "message": "x"}, "status": {"code": 200}})",
         R"({"error": {"code": "InvalidToken", "message": "x"}, "status": {"code": 200}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plog::mask_secrets(c.in), c.out) << c.in;
}

TEST(MaskSecrets, SecretsNeverSurviveInGeneratedFrames)
{
    std::mt19937 rng(20260304);
    const char* const shapes[] = {
        R"({"name":"authenticate","msg":{"ssid":"%s","protocol":3,"session_id":%d}})",
        R"(42["authorization",{"session":"%s","isDemo":1,"tournamentId":0}])",
        R"([{"t":2,"e":%d,"d":[{"token":"%s"}]}])",
        R"(identifier=me&password=%s&n=%d)",
        R"(Cookie: ssid=%s; n=%d)",
        R"({"data": "{\"apiKey\":\"%s\",\"n\":%d}"})",
        R"([{"domain":".q","value":"%s","n":%d,"name":"session"}])",
    };
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.%~+/";
    for (int round = 0; round < 2000; ++round) {
        std::string secret = "S";
        for (int i = 0; i < 20; ++i)
            secret += alphabet[rng() % alphabet.size()];
        const std::string shape = shapes[rng() % std::size(shapes)];
        std::string frame;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape.compare(i, 2, "%s") == 0) {
                frame += secret;
                ++i;
            } else if (shape.compare(i, 2, "%d") == 0) {
                frame += std::to_string(rng() % 1000);
                ++i;
            } else {
                frame += shape[i];
            }
        }
        const std::string masked = plog::mask_secrets(frame);
        EXPECT_EQ(masked.find(secret.substr(1)), std::string::npos) << frame << " -> " << masked;
    }
}

TEST(MaskSecrets, GarbageNeverThrows)
{
    std::mt19937 rng(7);
    const std::string pieces[] = {"\"", "\\", "'", "{", "}", "[", "]", ":", ",", "=", "&", ";", " ", "\n",
                                  "ssid", "name", "value", "Cookie", "://", "@", "x", "\xff", std::string(1, '\0')};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        std::string out;
        EXPECT_NO_THROW(out = plog::mask_secrets(text)) << text;
        EXPECT_NO_THROW(plog::debug("a.b", text));
    }
}

TEST(MaskSecrets, LongCookieListsAreMaskedCookieByCookie)
{
    std::string frame = "[";
    for (int i = 0; i < 10000; ++i) {
        frame += R"({"domain": ".q.test", "name": "session", "value": "S)" + std::to_string(i) + R"(X", "path": "/"}, )";
        frame += R"({"domain": ".q.test", "name": "lang", "value": "en", "path": "/"}, )";
    }
    frame += "{}]";
    const std::string masked = plog::mask_secrets(frame);
    EXPECT_EQ(masked.find("X\""), std::string::npos);
    std::size_t kept = 0;
    for (std::size_t p = masked.find(R"("value": "en")"); p != std::string::npos;
         p = masked.find(R"("value": "en")", p + 1))
        ++kept;
    EXPECT_EQ(kept, 10000u);
}

TEST(MaskSecrets, HostileNestingIsHiddenWhole)
{
    // Objects that never close, each naming a secret: looking around every
    // name would take quadratic time, so past its budget the mask hides all.
    std::string frame;
    for (int i = 0; i < 50000; ++i)
        frame += R"({"name":"ssid","value":"S3CRET","a":)";
    const std::string masked = plog::mask_secrets(frame);
    EXPECT_EQ(masked.find("S3CRET"), std::string::npos);
}
