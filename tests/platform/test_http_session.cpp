// HttpSession against a scripted HTTPS/HTTP peer on loopback, a real
// tinyproxy and the test CA: bodies, headers, cookies, redirects, failures
// as values, requests given up, verified TLS and proxies that come only from
// the session.
#include "platform/http_session.h"

#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/tinyproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Set only in a build with AddressSanitizer. RequestsLeaveNothingBehindWhenTheSessionEnds uses it
// to choose between its real body and a skip, since the leak check function exists only there.
#define PEXARON_LEAK_CHECK 1
#endif

using namespace std::chrono_literals;
using platform::Form;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpSession;
using platform::Json;
using test_support::PeerProcess;
using test_support::ScopedEnv;
using test_support::TestCa;
using test_support::TestEnv;
using test_support::Tinyproxy;

namespace {

// The cookies a recorded request carried, compared without regard to order
// (the jar orders them by path length, not by name).
::testing::AssertionResult sent_cookies(const Json& request, const char* expected)
{
    Json want = Json::parse(expected);
    // An object holds one value for each name, so a cookie sent twice would not show in this
    // comparison. RequestCookiesGoOnceAndStayOutOfTheJar counts cookie_pairs for that reason.
    const Json& got = request["cookies"];
    if (platform::py_equal(got, want))
        return ::testing::AssertionSuccess();
    // Both sides go into the message because EXPECT_TRUE on its own could not show which cookie
    // was missing, extra or changed.
    return ::testing::AssertionFailure() << "sent " << got.dump() << ", expected " << want.dump();
}

// The time limit covers the whole request, and the error names the step it
// cut short: "Operation timed out after ..." while the reply was awaited, or
// "SSL connection timeout" while a busy machine was still shaking hands.
bool names_a_time_out(const std::string& error)
{
    return error.find("timed out") != std::string::npos || error.find("timeout") != std::string::npos;
}

// One peer process serves the whole suite and is reached in two ways: call() sends it commands
// that script replies and read back what arrived, while the HttpSession under test sends it real
// requests. A test therefore checks both the response the session returns and the request the peer
// recorded. SetUp clears the peer's state, so request counts start from zero in each test.
class HttpSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The pointer is stored before the start is attempted, so a peer that fails to start can
        // still give its error text and is still deleted in TearDownTestSuite.
        peer_ = new PeerProcess("http_peer.js");
        ASSERT_TRUE(peer_->start()) << peer_->error();
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        // HttpTlsTest and HttpProxyTest inherit these static functions and this pointer, but run
        // as suites of their own. Each suite starts a new peer, and the null keeps a deleted one
        // from being used in between.
        peer_ = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so call() does not
        // dereference a null peer.
        ASSERT_NE(peer_, nullptr);
        // A session without a bundle of its own reads this setting when it makes a request. With
        // the test CA in it, the tests can use HTTPS to the peer without setting up each session.
        env_.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
        // Routes and recorded requests live in the peer process and outlast a test. A leftover
        // record for /ok, for example, would break the tests that expect that list to be empty.
        call({{"cmd", "clear_routes"}});
        call({{"cmd", "clear_requests"}});
    }

    // A command without an answer is reported as a test failure, but not a fatal one; the caller
    // then goes on with a null Json.
    static Json call(const Json& command)
    {
        auto reply = peer_->call(command);
        EXPECT_TRUE(reply.has_value()) << peer_->error();
        return reply.value_or(Json());
    }
    // The route is taken by value because the command name is added to it before it is sent.
    static void route(Json r)
    {
        r["cmd"] = "route";
        Json reply = call(r);
        // A fatal assertion leaves only the function it stands in. A rejected route marks the test
        // as failed, but the calling test still continues with its next line.
        ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    }
    static Json requests(const std::string& path = {})
    {
        // An empty path asks for all recorded requests; otherwise the peer is asked for those to
        // that path. A reply without the list counts as no requests.
        Json cmd = {{"cmd", "requests"}};
        if (!path.empty())
            cmd["path"] = path;
        return call(cmd).value("requests", Json::array());
    }
    static Json last_request()
    {
        // This relies on the peer listing its requests oldest first. It is meant for tests that
        // send one request at a time; with several in flight, the last one could be any of them.
        // Without a record the result is null.
        Json all = requests();
        return all.empty() ? Json() : all.back();
    }
    static std::string url(const std::string& path, const std::string& host = "127.0.0.1")
    {
        return "https://" + host + ":" + std::to_string(peer_->port("https_port")) + path;
    }
    static std::string plain_url(const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(peer_->port("http_port")) + path;
    }

    TestEnv env_;
    static PeerProcess* peer_;
};

PeerProcess* HttpSessionTest::peer_ = nullptr;

// ------------------------------------------------------------ encoding ---

TEST(HttpEncoding, QuotePlusAsPython)
{
    // Frozen from urllib.parse.quote_plus(text).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abcXYZ019", "abcXYZ019"},
        {"a b", "a+b"},
        {"_.-~", "_.-~"},
        {"*'()!", "%2A%27%28%29%21"},
        {"&=+/?#%", "%26%3D%2B%2F%3F%23%25"},
        {"\xc3\xbc", "%C3%BC"},             // ü
        {"\xf0\x9f\x98\x80", "%F0%9F%98%80"},  // an emoji
        {std::string("a\0b", 3), "a%00b"},
        {"\r\n", "%0D%0A"},
    };
    // Quoting works on bytes, not characters: ü is the two bytes C3 BC and becomes %C3%BC. The
    // zero byte case passes its length of 3 explicitly, since a plain literal would end at the
    // zero; it must come out as a%00b.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::quote_plus(in), out) << in;
}

TEST(HttpEncoding, FormAsRequestsWritesIt)
{
    struct Case {
        Form form;
        std::string body;
    };
    // A null field and an empty list both vanish, while an empty string keeps its name as "a=".
    // Separators stand only between fields that are written: with "skip" null between a and b, the
    // result is a=1&b=x+y and not a=1&&b=x+y.
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"a", std::string("1")}}, "a=1"},
        {{{"a", std::monostate{}}}, ""},
        {{{"a", std::string("1")}, {"skip", std::monostate{}}, {"b", std::string("x y")}}, "a=1&b=x+y"},
        {{{"list", std::vector<std::string>{"1", "2", "3"}}}, "list=1&list=2&list=3"},
        {{{"empty", std::vector<std::string>{}}, {"a", std::string("")}}, "a="},
        {{{"k y", std::string("v&=")}}, "k+y=v%26%3D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::urlencode(c.form), c.body) << c.body;
}

// -------------------------------------------------------------- bodies ---

TEST_F(HttpSessionTest, GetGivesStatusHeadersBodyAndUrl)
{
    // The status is 203 and not 200 so that the test shows two things: the status is taken from
    // the reply, and ok() accepts other success codes too.
    route({{"method", "GET"},
           {"path", "/hello"},
           {"status", 203},
           {"headers", {{"X-Reply", "yes"}}},
           {"body", "hi there"}});
    HttpSession s;
    HttpResponse r = s.get(url("/hello"));
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status_code, 203);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.text, "hi there");
    EXPECT_EQ(r.header("x-reply"), "yes");
    EXPECT_EQ(r.header("X-REPLY"), "yes");
    // A header that is absent gives nullopt, which keeps it apart from one that was sent with an
    // empty value.
    EXPECT_EQ(r.header("X-Absent"), std::nullopt);
    EXPECT_EQ(r.url, url("/hello"));
    Json req = last_request();
    EXPECT_EQ(req["method"], "GET");
    EXPECT_EQ(req["body_length"], 0);
}

TEST_F(HttpSessionTest, ReplyJsonIsParsed)
{
    route({{"path", "/j"}, {"json", {{"b", 1}, {"a", {1.5, "x"}}}}});
    HttpSession s;
    auto j = s.get(url("/j")).json();
    ASSERT_TRUE(j.has_value());
    // The members come out in the order of the reply, b before a, so Json keeps the order of
    // insertion and does not sort its keys.
    EXPECT_EQ(j->dump(), R"({"b":1,"a":[1.5,"x"]})");
}

TEST_F(HttpSessionTest, FormBodyRepeatsListsAndLeavesOutNulls)
{
    route({{"method", "POST"}, {"path", "/form"}, {"body", "ok"}});
    HttpSession s;
    Form form = {{"user", std::string("a b@c.d")},
                 {"none", std::monostate{}},
                 {"ids", std::vector<std::string>{"1", "2"}},
                 {"sym", std::string("&=\xc3\xbc")}};
    HttpResponse r = s.post_form(url("/form"), form);
    ASSERT_EQ(r.status_code, 200) << r.error;
    Json req = last_request();
    EXPECT_EQ(req["method"], "POST");
    // The null field leaves no trace, the list becomes two ids fields in their order, and reserved
    // or non-ASCII bytes are quoted: "&=ü" turns into %26%3D%C3%BC.
    EXPECT_EQ(req["body"], "user=a+b%40c.d&ids=1&ids=2&sym=%26%3D%C3%BC");
    EXPECT_EQ(req["headers"]["content-type"], "application/x-www-form-urlencoded");
    // The peer decodes the body again, which shows that the quoting can be undone: the & inside
    // sym did not split the field.
    EXPECT_EQ(req["form"], Json::parse(R"([["user","a b@c.d"],["ids","1"],["ids","2"],["sym","&=ü"]])"));
    // An Expect header would ask the server for an interim 100 reply before the body is sent,
    // which costs a wait with servers that do not answer it.
    EXPECT_FALSE(req["headers"].contains("expect"));
}

TEST_F(HttpSessionTest, EmptyFormSendsAnEmptyBodyWithoutType)
{
    route({{"method", "POST"}, {"path", "/form"}});
    HttpSession s;
    // The only field is null, so the form encodes to nothing. The request still has to state a
    // length of 0, but gets no form content type because there is no form to describe.
    ASSERT_EQ(s.post_form(url("/form"), {{"only", std::monostate{}}}).status_code, 200);
    Json req = last_request();
    EXPECT_EQ(req["headers"]["content-length"], "0");
    EXPECT_FALSE(req["headers"].contains("content-type"));
}

TEST_F(HttpSessionTest, JsonBodyIsWrittenAsPython)
{
    route({{"method", "POST"}, {"path", "/json"}});
    HttpSession s;
    Json body = Json::object();
    body["z"] = 1;
    body["a"] = "\xc3\xa9";
    body["f"] = 1.0;
    body["l"] = {true, nullptr};
    ASSERT_EQ(s.post_json(url("/json"), body).status_code, 200);
    Json req = last_request();
    EXPECT_EQ(req["body"], R"({"z": 1, "a": "\u00e9", "f": 1.0, "l": [true, null]})");
    EXPECT_EQ(req["headers"]["content-type"], "application/json");
}

TEST_F(HttpSessionTest, RawBodyIsSentExactlyWithAnyMethod)
{
    route({{"method", "*"}, {"path", "/raw"}});
    HttpSession s;
    struct Case {
        std::string method;
        std::optional<std::string> body;
        platform::Headers headers;
        std::string sent;
        std::string type;  // empty: no Content-Type
    };
    // The first body has an explicit length of 14: five letters, a line break, "line2 " with its
    // space, and the bytes 01 and FF, which are not valid text. A raw body gets no content type
    // unless the request names one, unlike post_form and post_json. The lower-case method must
    // reach the peer as PATCH.
    const std::vector<Case> cases = {
        {"PUT", std::string("line1\nline2 \x01\xff", 14), {}, std::string("line1\nline2 \x01\xff", 14), ""},
        {"POST", std::string("<x/>"), {{"Content-Type", "text/xml"}}, "<x/>", "text/xml"},
        {"DELETE", std::nullopt, {}, "", ""},
        {"patch", std::string("p"), {}, "p", ""},
    };
    for (const auto& c : cases) {
        HttpRequest req;
        req.method = c.method;
        req.url = url("/raw");
        req.body = c.body;
        req.headers = c.headers;
        HttpResponse r = s.request(req);
        ASSERT_EQ(r.status_code, 200) << c.method << " " << r.error;
        Json got = last_request();
        std::string upper = c.method;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(got["method"], upper);
        EXPECT_EQ(got["body_length"], c.sent.size()) << c.method;
        // For the DELETE without a body the expected text is "0": the request states an empty
        // length and does not leave the header out.
        EXPECT_EQ(got["headers"].value("content-length", ""), std::to_string(c.sent.size())) << c.method;
        EXPECT_EQ(got["headers"].value("content-type", ""), c.type) << c.method;
    }
}

TEST_F(HttpSessionTest, QueryParametersAreAppended)
{
    route({{"path", "/q"}});
    HttpSession s;
    struct Case {
        std::string path;
        std::vector<std::pair<std::string, std::string>> params;
        std::string query;
    };
    // The joint depends on what the address already has: "?" when there is no query, "&" after
    // x=1, and nothing after a bare "?". Parameters go in front of a fragment, so /q?x=1#frag with
    // t gives x=1&t=~ and the fragment is not sent. They are a list of pairs, so a repeated name
    // is kept in order.
    const std::vector<Case> cases = {
        {"/q", {{"a", "1 2"}, {"b", "&/"}}, "a=1+2&b=%26%2F"},
        {"/q?x=1", {{"a", "2"}}, "x=1&a=2"},
        {"/q?", {{"a", "2"}}, "a=2"},
        {"/q?x=1#frag", {{"t", "~"}}, "x=1&t=~"},
        {"/q?x=1", {}, "x=1"},
        {"/q", {{"k", "v1"}, {"k", "v2"}}, "k=v1&k=v2"},
    };
    for (const auto& c : cases) {
        HttpRequest req;
        req.url = url(c.path);
        req.params = c.params;
        ASSERT_EQ(s.request(req).status_code, 200) << c.path;
        EXPECT_EQ(last_request()["query_string"], c.query) << c.path;
    }
}

// ------------------------------------------------------------- headers ---

TEST_F(HttpSessionTest, DefaultHeadersGoWithEveryRequestAndGiveWayByName)
{
    route({{"path", "/h"}});
    HttpSession s;
    s.set_default_header("User-Agent", "Agent/1");
    s.update_default_headers({{"X-Default", "d"}, {"X-Other", "o"}});
    s.update_default_headers({{"x-other", "o2"}});  // same name, another case: replaced in place
    // Three names were set and one of them twice. The second update reuses the slot of X-Other, so
    // the size stays 3 and index 2 holds the new spelling together with the new value.
    ASSERT_EQ(s.default_headers().size(), 3u);
    EXPECT_EQ(s.default_headers()[2], (platform::Header{"x-other", "o2"}));

    ASSERT_EQ(s.get(url("/h")).status_code, 200);
    Json req = last_request();
    EXPECT_EQ(req["headers"]["user-agent"], "Agent/1");
    EXPECT_EQ(req["headers"]["x-default"], "d");
    EXPECT_EQ(req["headers"]["x-other"], "o2");

    ASSERT_EQ(s.get(url("/h"), {{"user-agent", "Own/2"}, {"X-Extra", "e"}}).status_code, 200);
    req = last_request();
    int agents = 0;
    // The agents are counted in the raw list because an object keyed by name would hide a header
    // sent twice. Each comparison adds 1 or 0, so the sum must be exactly 1.
    for (const auto& h : req["raw_headers"])
        agents += QString::fromStdString(h[0].get<std::string>()).compare("User-Agent", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(req["headers"]["user-agent"], "Own/2");
    EXPECT_EQ(req["headers"]["x-extra"], "e");
    EXPECT_EQ(req["headers"]["x-default"], "d");

    // The override was for that request only.
    ASSERT_EQ(s.get(url("/h")).status_code, 200);
    EXPECT_EQ(last_request()["headers"]["user-agent"], "Agent/1");
}

TEST_F(HttpSessionTest, HeaderWithLineBreakIsRefusedAndNothingIsSent)
{
    route({{"path", "/h"}});
    HttpSession s;
    // Written out as it stands, this value would end its own header line and begin a second one
    // named X-Injected. The request as a whole is refused and the value is not trimmed.
    HttpResponse r = s.get(url("/h"), {{"X-Bad", "a\r\nX-Injected: 1"}});
    EXPECT_TRUE(r.transport_failed());
    EXPECT_EQ(r.status_code, 0);
    EXPECT_TRUE(requests().empty());
    // The refusal concerns that one request; the same session must still work afterwards.
    EXPECT_EQ(s.get(url("/h")).status_code, 200);
}

// ------------------------------------------------------------- cookies ---

// Every request starts from a reset handle while the jar lives on; nothing a
// request sets may be lost at that reset. Only the sanitized build can tell.
TEST_F(HttpSessionTest, RequestsLeaveNothingBehindWhenTheSessionEnds)
{
#ifndef PEXARON_LEAK_CHECK
    // GTEST_SKIP returns from the test, so a build without the leak check reports it as skipped
    // and not as passed.
    GTEST_SKIP() << "needs LeakSanitizer (the sanitized build)";
#else
    route({{"path", "/login"}, {"set_cookies", {"ssid=abc123; Path=/", "pref=dark; Max-Age=3600; Path=/"}}});
    route({{"path", "/next"}});
    {
        // The inner block ends the session before the leak check runs. What the session still owns
        // until then is released by its destructor, and only memory that nobody released is left
        // to report.
        HttpSession s;
        ASSERT_TRUE(s.set_cookie({"kept", "1", "127.0.0.1"}));
        ASSERT_EQ(s.get(url("/login")).status_code, 200);
        // A refused request is placed between two that succeed, so the reset that follows a
        // failure is covered as well. The cookies checked two lines on must have survived it.
        EXPECT_TRUE(s.get(url("/next"), {{"X-Bad", "a\r\nb"}}).transport_failed());
        ASSERT_EQ(s.get(url("/next")).status_code, 200);
        EXPECT_TRUE(sent_cookies(last_request(), R"({"ssid":"abc123","pref":"dark","kept":"1"})"));
    }
    // The recoverable form reports leaks and returns a nonzero value without ending the process,
    // so a leak becomes an ordinary test failure and the other tests still run.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the report above names what was lost";
#endif
}

TEST_F(HttpSessionTest, CookiesSetByAReplyAreKeptAndSentNext)
{
    route({{"path", "/login"},
           {"set_cookies", {"ssid=abc123; Path=/; HttpOnly", "pref=dark; Max-Age=3600; Path=/", "gone=x; Max-Age=0"}},
           {"body", "ok"}});
    route({{"path", "/next"}});
    HttpSession s;
    HttpResponse login = s.get(url("/login"));
    ASSERT_EQ(login.status_code, 200) << login.error;
    // "gone" arrives with Max-Age=0, which means it has expired on arrival. It must show up
    // neither in the cookies of the reply nor in the jar.
    EXPECT_EQ(login.cookies, (std::map<std::string, std::string>{{"ssid", "abc123"}, {"pref", "dark"}}));
    EXPECT_EQ(s.cookie("ssid"), "abc123");
    EXPECT_EQ(s.cookie("pref"), "dark");
    EXPECT_EQ(s.cookie("gone"), std::nullopt);

    HttpResponse next = s.get(url("/next"));
    ASSERT_EQ(next.status_code, 200);
    // The cookies of a response are those its own reply set, not the contents of the jar. This
    // reply set none, although the request carried two.
    EXPECT_TRUE(next.cookies.empty());
    Json req = last_request();
    EXPECT_TRUE(sent_cookies(req, R"({"ssid":"abc123","pref":"dark"})"));
}

TEST_F(HttpSessionTest, AReplyCanReplaceAndExpireJarCookies)
{
    route({{"path", "/set"}, {"set_cookies", {"a=1; Path=/", "b=2; Path=/"}}, {"times", 1}});
    route({{"path", "/change"},
           {"set_cookies", {"a=new; Path=/", "b=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}},
           {"times", 1}});
    route({{"path", "/look"}});
    HttpSession s;
    ASSERT_EQ(s.get(url("/set")).status_code, 200);
    HttpResponse change = s.get(url("/change"));
    // Expiring a cookie by a past date removes it from the jar, and the reply does not list it as
    // set. Only "a" with its new value remains.
    EXPECT_EQ(change.cookies, (std::map<std::string, std::string>{{"a", "new"}}));
    ASSERT_EQ(s.get(url("/look")).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"a":"new"})"));
    EXPECT_EQ(s.cookie("b"), std::nullopt);
}

TEST_F(HttpSessionTest, RequestCookiesGoOnceAndStayOutOfTheJar)
{
    route({{"path", "/c"}});
    HttpSession s;
    s.set_cookie("every", "1");
    HttpRequest req;
    req.url = url("/c");
    // "every" is also in the jar with the value 1. For this request the given value wins, while
    // the jar must keep its own for the next one.
    req.cookies = {{"once", "x"}, {"every", "override"}};
    ASSERT_EQ(s.request(req).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"every":"override","once":"x"})"));
    EXPECT_EQ(last_request()["cookie_pairs"].size(), 2u) << "the jar's cookie of that name is replaced, not doubled";
    EXPECT_EQ(s.cookie("once"), std::nullopt);
    EXPECT_EQ(s.cookie("every"), "1");

    ASSERT_EQ(s.get(url("/c")).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"every":"1"})"));
}

TEST_F(HttpSessionTest, CookieWithoutDomainReachesEveryHost)
{
    route({{"path", "/set"}, {"set_cookies", {"hostonly=h; Path=/"}}});
    route({{"path", "/c"}});
    HttpSession s;
    ASSERT_EQ(s.get(url("/set")).status_code, 200);  // host-only cookie of 127.0.0.1
    EXPECT_TRUE(s.set_cookie("everywhere", "e"));
    platform::Cookie scoped;
    scoped.name = "scoped";
    scoped.value = "s";
    scoped.domain = "localhost";
    EXPECT_TRUE(s.set_cookie(scoped));

    ASSERT_EQ(s.get(url("/c", "127.0.0.1")).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"hostonly":"h","everywhere":"e"})"));
    ASSERT_EQ(s.get(url("/c", "localhost")).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"scoped":"s","everywhere":"e"})"));
    ASSERT_EQ(s.get(plain_url("/c")).status_code, 200);
    EXPECT_EQ(last_request()["scheme"], "http");
    EXPECT_EQ(last_request()["cookies"]["everywhere"], "e");

    // A secure cookie for every host stays off plain HTTP.
    platform::Cookie secure;
    secure.name = "sec";
    secure.value = "1";
    secure.secure = true;
    EXPECT_TRUE(s.set_cookie(secure));
    ASSERT_EQ(s.get(plain_url("/c")).status_code, 200);
    EXPECT_FALSE(last_request()["cookies"].contains("sec"));
    ASSERT_EQ(s.get(url("/c")).status_code, 200);
    // The cookie does go out over HTTPS, so its absence on the plain request came from the secure
    // flag and not from a cookie that was lost or refused.
    EXPECT_EQ(last_request()["cookies"]["sec"], "1");
}

TEST_F(HttpSessionTest, ClearSessionCookiesKeepsThoseWithAnExpiry)
{
    route({{"path", "/set"}, {"set_cookies", {"sess=1; Path=/", "kept=2; Max-Age=3600; Path=/"}}});
    route({{"path", "/c"}});
    HttpSession s;
    ASSERT_EQ(s.get(url("/set")).status_code, 200);
    s.set_cookie("every_sess", "3");
    platform::Cookie lasting;
    lasting.name = "every_kept";
    lasting.value = "4";
    lasting.expires = 4102444800;  // 2100-01-01
    s.set_cookie(lasting);
    // There are two pairs, one from the reply and one set by hand. Each pair has one cookie with
    // an expiry and one without, so the clearing below is checked for both origins.
    EXPECT_EQ(s.cookies().size(), 4u);

    s.clear_session_cookies();
    EXPECT_EQ(s.cookie("sess"), std::nullopt);
    EXPECT_EQ(s.cookie("every_sess"), std::nullopt);
    EXPECT_EQ(s.cookie("kept"), "2");
    EXPECT_EQ(s.cookie("every_kept"), "4");
    ASSERT_EQ(s.get(url("/c")).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"kept":"2","every_kept":"4"})"));

    // Unlike clear_session_cookies, this also removes the cookies that have an expiry.
    s.clear_cookies();
    EXPECT_TRUE(s.cookies().empty());
    ASSERT_EQ(s.get(url("/c")).status_code, 200);
    EXPECT_TRUE(last_request()["cookies"].empty());
}

TEST_F(HttpSessionTest, CookiesListsTheJarWithDomains)
{
    // Neither cookie takes its path from the request to /set: "a" names /sub itself. The two
    // differ in the Domain attribute, which decides whether a cookie is host-only.
    route({{"path", "/set"}, {"set_cookies", {"a=1; Path=/sub", "b=2; Domain=localhost; Secure"}}});
    HttpSession s;
    ASSERT_EQ(s.get(url("/set", "localhost")).status_code, 200);
    std::map<std::string, platform::Cookie> by_name;
    // The list is turned into a map by name so that the checks do not depend on the order in which
    // the jar lists its cookies.
    for (const auto& c : s.cookies())
        by_name[c.name] = c;
    ASSERT_EQ(by_name.size(), 2u);
    // Without a Domain attribute the cookie takes the host of the request and is host-only. "b"
    // names the same host explicitly and so is not host-only, although both show the domain
    // localhost.
    EXPECT_EQ(by_name["a"].domain, "localhost");
    EXPECT_TRUE(by_name["a"].host_only);
    EXPECT_EQ(by_name["a"].path, "/sub");
    EXPECT_EQ(by_name["b"].domain, "localhost");
    EXPECT_FALSE(by_name["b"].host_only);
    EXPECT_TRUE(by_name["b"].secure);
}

TEST_F(HttpSessionTest, OwnCookieHeaderReplacesTheJarForThatRequestOnly)
{
    route({{"path", "/set"}, {"set_cookies", {"jar=1; Path=/", "old=2; Path=/"}}, {"times", 1}});
    route({{"path", "/own"}, {"set_cookies", {"fromown=3; Path=/", "old=; Max-Age=0; Path=/"}}});
    route({{"path", "/c"}});
    HttpSession s;
    ASSERT_EQ(s.get(url("/set")).status_code, 200);
    s.set_cookie("every", "e");
    HttpRequest req;
    req.url = url("/own");
    // The request's own Cookie header is sent exactly as given. Neither the jar nor the cookies
    // field of the same request adds to it, so "ignored" must not appear on the wire.
    req.headers = {{"Cookie", "mine=1; theirs=2"}};
    req.cookies = {{"ignored", "x"}};
    ASSERT_EQ(s.request(req).status_code, 200);
    EXPECT_EQ(last_request()["headers"]["cookie"], "mine=1; theirs=2");

    // The jar is back, with what that reply set and without what it expired.
    EXPECT_EQ(s.cookie("jar"), "1");
    // The jar is left out of sending only, not of receiving: it still takes in what this reply
    // sets and removes what it expires.
    EXPECT_EQ(s.cookie("fromown"), "3");
    EXPECT_EQ(s.cookie("old"), std::nullopt);
    ASSERT_EQ(s.get(url("/c")).status_code, 200);
    EXPECT_TRUE(sent_cookies(last_request(), R"({"jar":"1","fromown":"3","every":"e"})"));
}

TEST_F(HttpSessionTest, CookiesThatWouldBreakTheHeaderAreRefused)
{
    HttpSession s;
    // Each pair would change the meaning of the Cookie header: a semicolon starts another cookie,
    // an equals sign in the name moves the split, and a line break starts another header. A
    // refusal returns false and stores nothing, which the check of the jar after the loop
    // confirms.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"", "v"}, {"a;b", "v"}, {"a=b", "v"}, {"a b", "v"}, {"a", "v;w"}, {"a", "v\r\nX: y"}, {"a\n", "v"}})
        EXPECT_FALSE(s.set_cookie(name, value)) << name << "=" << value;
    EXPECT_TRUE(s.cookies().empty());
    // An equals sign is refused in a name but allowed in a value, because only the first one in a
    // pair separates the two. Tokens that end in padding therefore pass.
    EXPECT_TRUE(s.set_cookie("token", "abc+/=="));
}

// --------------------------------------------------- redirects and HEAD ---

TEST_F(HttpSessionTest, HeadFollowsRedirectsAcrossHostsAndGivesTheFinalUrl)
{
    route({{"path", "/start"}, {"redirect", "/middle"}});
    route({{"path", "/middle"}, {"status", 301}, {"redirect", url("/final", "localhost")}});
    route({{"path", "/final"}, {"headers", {{"X-Final", "1"}}}, {"body", "not sent for HEAD"}});
    HttpSession s;
    // head() follows redirects without being asked, whereas request() with the method HEAD stops
    // at the first reply unless follow_redirects is set; RedirectsAreFollowedOnlyWhenAsked checks
    // the latter.
    HttpResponse r = s.head(url("/start"), {{"X-Probe", "p"}});
    ASSERT_EQ(r.status_code, 200) << r.error;
    EXPECT_EQ(r.url, url("/final", "localhost"));
    EXPECT_EQ(r.header("X-Final"), "1");
    EXPECT_EQ(r.header("Location"), std::nullopt);  // headers of the last reply only
    EXPECT_TRUE(r.text.empty());
    Json all = requests();
    // There is one record for each step: /start, /middle and /final. The method stays HEAD
    // throughout, and the caller's header goes along even when the third step changes the host.
    ASSERT_EQ(all.size(), 3u);
    for (const auto& req : all) {
        EXPECT_EQ(req["method"], "HEAD");
        EXPECT_EQ(req["headers"]["x-probe"], "p");
    }
    EXPECT_EQ(all[2]["host"], "localhost");
}

TEST_F(HttpSessionTest, RedirectsAreFollowedOnlyWhenAsked)
{
    route({{"path", "/start"}, {"redirect", "/final"}, {"set_cookies", {"hop=1; Path=/"}}});
    route({{"path", "/final"}, {"body", "arrived"}});
    HttpSession s;
    // Without following, the redirect is itself the result: its own status, its Location and its
    // cookies are returned, and the address is still the one that was asked for.
    HttpResponse stay = s.get(url("/start"));
    EXPECT_EQ(stay.status_code, 302);
    EXPECT_EQ(stay.header("location"), "/final");
    EXPECT_EQ(stay.url, url("/start"));
    EXPECT_EQ(stay.cookies.at("hop"), "1");
    HttpRequest head_here;
    head_here.method = "HEAD";
    head_here.url = url("/start");
    EXPECT_EQ(s.request(head_here).status_code, 302);

    HttpRequest req;
    req.url = url("/start");
    req.follow_redirects = true;
    HttpResponse go = s.request(req);
    EXPECT_EQ(go.status_code, 200);
    EXPECT_EQ(go.text, "arrived");
    EXPECT_EQ(go.url, url("/final"));
    // The jar received "hop" with the first reply from /start, so the request that follows the
    // redirect to /final carries it.
    EXPECT_EQ(requests("/final").back()["cookies"]["hop"], "1");
}

TEST_F(HttpSessionTest, HttpsNeverFollowsARedirectToPlainHttp)
{
    route({{"path", "/down"}, {"redirect", plain_url("/landing")}, {"status", 301}});
    route({{"path", "/landing"}, {"body", "in the clear"}});
    route({{"path", "/up"}, {"redirect", url("/secure")}});
    route({{"path", "/secure"}, {"body", "sealed"}});
    HttpSession s;
    // The rule must hold whatever the method, since clients may treat a 301 differently for POST
    // than for GET or HEAD.
    for (const char* method : {"GET", "POST", "HEAD"}) {
        SCOPED_TRACE(method);
        HttpRequest req;
        req.method = method;
        req.url = url("/down");
        req.follow_redirects = true;
        const HttpResponse r = s.request(req);
        EXPECT_TRUE(r.transport_failed());
        // The error has to name the reason. A check for failure alone would also pass if the plain
        // address were simply out of reach.
        EXPECT_NE(r.error.find("plain HTTP"), std::string::npos) << r.error;
        EXPECT_TRUE(r.text.empty());
    }
    // head() needs no flag to follow redirects, so it is tested separately against the same rule.
    EXPECT_TRUE(s.head(url("/down")).transport_failed());
    // The peer's own record is what proves the rule: the session could report an error and still
    // have sent the request in the clear first.
    EXPECT_TRUE(requests("/landing").empty()) << "nothing may reach the plain address";

    // Plain HTTP may still move up to HTTPS.
    HttpRequest up;
    up.url = plain_url("/up");
    up.follow_redirects = true;
    const HttpResponse r = s.request(up);
    EXPECT_EQ(r.status_code, 200) << r.error;
    EXPECT_EQ(r.text, "sealed");
}

// ------------------------------------------------- failures are values ---

TEST_F(HttpSessionTest, ErrorStatusIsAValue)
{
    route({{"path", "/secret"}, {"status", 401}, {"json", {{"message", "unauthorized"}}}});
    HttpSession s;
    HttpResponse r = s.get(url("/secret"));
    // A reply with an error status is still a reply: ok() is false, but transport_failed() is
    // false as well and the error text is empty. Status 0 with a text in error is kept for
    // requests that got no usable answer.
    EXPECT_EQ(r.status_code, 401);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.transport_failed());
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.json().value()["message"], "unauthorized");
}

TEST_F(HttpSessionTest, TimeOutIsAnErrorValueAndTheSessionStaysUsable)
{
    route({{"path", "/slow"}, {"delay_ms", 5000}});
    route({{"path", "/fast"}, {"body", "quick"}});
    HttpSession s;
    HttpRequest req;
    req.url = url("/slow");
    // The peer waits 5000 ms and the limit is 300 ms, so the limit decides the outcome even on a
    // slow machine. It is first set on the request and below on the session, because get() takes
    // no limit of its own.
    req.timeout = 300ms;
    HttpResponse r = s.request(req);
    EXPECT_EQ(r.status_code, 0);
    EXPECT_TRUE(r.transport_failed());
    EXPECT_TRUE(names_a_time_out(r.error)) << r.error;

    s.set_timeout(300ms);
    r = s.get(url("/slow"));
    EXPECT_TRUE(r.transport_failed());
    EXPECT_TRUE(names_a_time_out(r.error)) << r.error;

    // The limit is raised so that a busy machine cannot fail the last step, which checks that the
    // session still works after two requests were cut short.
    s.set_timeout(60s);
    r = s.get(url("/fast"));
    EXPECT_EQ(r.status_code, 200) << r.error;
    EXPECT_EQ(r.text, "quick");
}

TEST_F(HttpSessionTest, RefusedConnectionAndBadAddressesAreErrorValues)
{
    const int dead = test_support::closed_port();
    HttpSession s;
    const std::vector<std::string> urls = {
        "https://127.0.0.1:" + std::to_string(dead) + "/",
        "http://127.0.0.1:" + std::to_string(dead) + "/",
        "not a url",
        "ftp://127.0.0.1:" + std::to_string(dead) + "/file",
        "",
    };
    // These fail for different reasons, from a port nobody listens on to text that is no address
    // at all, yet all take the same form: status 0 and a non-empty error. The request after the
    // loop shows that the session can still be used.
    for (const auto& u : urls) {
        HttpResponse r = s.get(u);
        EXPECT_EQ(r.status_code, 0) << u;
        EXPECT_TRUE(r.transport_failed()) << u;
        EXPECT_FALSE(r.error.empty()) << u;
    }
    route({{"path", "/ok"}});
    EXPECT_EQ(s.get(url("/ok")).status_code, 200);
}

TEST_F(HttpSessionTest, DroppedConnectionIsAnErrorValue)
{
    route({{"path", "/drop"}, {"close", true}});
    HttpSession s;
    HttpResponse r = s.get(url("/drop"));
    EXPECT_EQ(r.status_code, 0);
    EXPECT_TRUE(r.transport_failed());
}

TEST_F(HttpSessionTest, AGivenUpRequestEndsWhileItsAnswerIsAwaited)
{
    route({{"path", "/held"}, {"hold", true}, {"notify", true}});
    route({{"path", "/ok"}});
    // The flag is atomic because this thread writes it while the request reads it on another. It
    // is declared before the session and the future that depend on it, so it outlives both.
    std::atomic<bool> given_up{false};
    HttpSession s;
    s.set_timeout(10min);  // only the check can end the request in time
    s.set_abandon_check([&] { return given_up.load(); });
    auto held = std::async(std::launch::async, [&] { return s.get(url("/held")); });
    // Waiting for the peer's event makes sure the request is in flight before the flag is raised.
    // Raised earlier, it would stop the request from being sent, which is the separate case
    // further down.
    ASSERT_TRUE(peer_->wait_event("request", 60s, [](const Json& r) { return r.value("path", "") == "/held"; }));
    given_up = true;
    const HttpResponse r = held.get();
    EXPECT_EQ(r.status_code, 0);
    EXPECT_EQ(r.error, "the request was given up");

    // A request given up before it starts is not sent at all.
    EXPECT_TRUE(s.get(url("/ok")).transport_failed());
    EXPECT_TRUE(requests("/ok").empty());
    given_up = false;
    // The check is asked again for each request, so lowering the flag is enough to make the
    // session usable again.
    EXPECT_EQ(s.get(url("/ok")).status_code, 200);
}

// A request on `session` on a thread of its own, and whether it has returned.
struct Pending {
    // The session is captured by reference and must outlive this object; the request is copied.
    // The future comes from std::async, so its destructor waits until the request has returned.
    // The constructor does not wait for the request to begin, which is why the tests wait for the
    // peer's event.
    Pending(HttpSession& session, HttpRequest request)
        : reply(std::async(std::launch::async, [&session, request] { return session.request(request); }))
    {
    }
    // Waiting for zero seconds only asks for the state and does not block. It must be called
    // before reply.get(), because the future is no longer valid after that.
    bool returned() { return reply.wait_for(0s) == std::future_status::ready; }
    std::future<HttpResponse> reply;
};

HttpRequest get_request(const std::string& address)
{
    HttpRequest req;
    req.url = address;
    return req;
}

// The close ends the request whose answer the peer holds back at once (the
// session's time limit lies far beyond the test, so only the close can end
// it), and the one waiting for the session behind it too; neither reads as
// an answer, the one that waited was never sent, and the log names the one
// ended in flight without its query. Until the session is opened again it
// refuses every request, sending nothing.
TEST_F(HttpSessionTest, ClosingTheSessionEndsTheRequestInFlightAndTheOneWaitingForIt)
{
    route({{"path", "/held"}, {"hold", true}, {"notify", true}});
    route({{"path", "/ok"}});
    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    HttpSession s;
    s.set_timeout(10min);
    Pending held(s, get_request(url("/held?key=k3y-in-the-query")));
    ASSERT_TRUE(peer_->wait_event("request", 60s, [](const Json& r) { return r.value("path", "") == "/held"; }));
    // Nothing signals when this request has begun to wait. It may still be on its way when the
    // close comes, but the outcome is the same: a closed session refuses it with the same error
    // and nothing reaches the peer.
    Pending queued(s, get_request(url("/ok")));
    s.close();
    const HttpResponse first = held.reply.get();
    const HttpResponse second = queued.reply.get();
    // Both responses must look alike, although one request was cut off in flight and the other was
    // not sent. A caller needs only one check to recognise a closed session.
    for (const HttpResponse* r : {&first, &second}) {
        EXPECT_EQ(r->status_code, 0);
        EXPECT_TRUE(r->transport_failed());
        EXPECT_FALSE(r->ok());
        EXPECT_EQ(r->error, "the request was ended: its session is closed");
        EXPECT_TRUE(r->text.empty());
    }
    EXPECT_TRUE(requests("/ok").empty());
    // Exactly one line is expected, since only one request was in flight. The logged address ends
    // after the path, and the check below makes sure that the value from the query does not appear
    // in it.
    const auto said = log.lines_with("the close ended an HTTP request in flight: GET https://127.0.0.1/held");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].find("k3y"), std::string::npos) << said[0];

    EXPECT_EQ(s.get(url("/ok")).error, "the request was ended: its session is closed");
    EXPECT_TRUE(requests("/ok").empty());
    // Closing is a lasting state and not a single event: the request just before this was refused
    // as well, and only reopen() lifts that.
    s.reopen();
    EXPECT_EQ(s.get(url("/ok")).status_code, 200);
}

// A request that waits for its session while another runs on it gives up
// at its caller's deadline, sending nothing, and leaves the one running as
// it was; the deadline also ends a request's own transfer.
TEST_F(HttpSessionTest, ARequestWaitingForItsSessionGivesUpAtItsDeadline)
{
    route({{"path", "/held"}, {"hold", true}, {"notify", true}});
    route({{"path", "/ok"}});
    HttpSession s;
    s.set_timeout(10min);
    Pending held(s, get_request(url("/held")));
    ASSERT_TRUE(peer_->wait_event("request", 60s, [](const Json& r) { return r.value("path", "") == "/held"; }));
    HttpRequest late = get_request(url("/ok"));
    late.deadline = std::chrono::steady_clock::now() + 500ms;
    // This runs on the test's own thread while the other request occupies the session. The
    // session's limit is ten minutes, so only the 500 ms deadline can bring this call back in
    // time.
    const HttpResponse r = s.request(late);
    EXPECT_EQ(r.status_code, 0);
    EXPECT_EQ(r.error, "the request's deadline passed before it could be made");
    EXPECT_FALSE(held.returned()) << "the request in flight was ended by another's deadline";
    EXPECT_TRUE(requests("/ok").empty());
    // The peer holds its answer back, so the first request has to be ended by a close before the
    // session is free for the second half.
    s.close();
    EXPECT_EQ(held.reply.get().error, "the request was ended: its session is closed");

    // Free again: the deadline bounds the transfer, whatever the time limit.
    s.reopen();
    HttpRequest bounded = get_request(url("/held"));
    bounded.deadline = std::chrono::steady_clock::now() + 500ms;
    // Here the request does start, so the error names a time-out and not the text for a deadline
    // that passed while waiting.
    const HttpResponse timed_out = s.request(bounded);
    EXPECT_EQ(timed_out.status_code, 0);
    EXPECT_TRUE(names_a_time_out(timed_out.error)) << timed_out.error;
    // The result is not asserted: a request cut short while still shaking hands does not reach the
    // peer, and then no event comes.
    peer_->wait_event("request", 60s, [](const Json& r) { return r.value("path", "") == "/held"; });
    HttpRequest past = get_request(url("/ok"));
    past.deadline = std::chrono::steady_clock::now() - 1ms;
    // The session is free now, so the deadline is checked before sending even when there is
    // nothing to wait for.
    EXPECT_EQ(s.request(past).error, "the request's deadline passed before it could be made");
    EXPECT_TRUE(requests("/ok").empty());
}

// A closer ends the requests of every session made with it, and no other:
// the session that is not closed goes on waiting for its answer.
TEST_F(HttpSessionTest, ACloserEndsOnlyTheRequestsOfItsSessions)
{
    route({{"path", "/held"}, {"hold", true}, {"notify", true}});
    HttpSession own;
    // This session is built on the closer of the first, so one close() reaches both. The third has
    // a closer of its own.
    HttpSession sharing(own.closer());
    HttpSession other;
    for (HttpSession* s : {&own, &sharing, &other})
        s->set_timeout(10min);
    Pending a(own, get_request(url("/held")));
    Pending b(sharing, get_request(url("/held")));
    Pending c(other, get_request(url("/held")));
    // Three requests go to the same path, so the event is awaited three times. The count below
    // confirms that all of them are in flight before the close; they can be, because each runs on
    // a session of its own and none has to queue.
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(peer_->wait_event("request", 60s, [](const Json& r) { return r.value("path", "") == "/held"; }));
    ASSERT_EQ(requests("/held").size(), 3u);

    own.close();
    EXPECT_EQ(a.reply.get().error, "the request was ended: its session is closed");
    EXPECT_EQ(b.reply.get().error, "the request was ended: its session is closed");
    EXPECT_FALSE(c.returned()) << "a session that was not closed lost its request";
    // The third request is still waiting and its closer is still open, so the close did not spread
    // beyond the sessions that share it.
    EXPECT_FALSE(other.closer()->closed());
    // The peer does not answer, so this close is what ends the last request. Without it the wait
    // for the reply would last until the ten-minute limit.
    other.close();
    EXPECT_EQ(c.reply.get().error, "the request was ended: its session is closed");
}

// ------------------------------------------------------------------ TLS ---

class HttpTlsTest : public HttpSessionTest {};

TEST_F(HttpTlsTest, OnlyTheTestCaCertificateForTheRightHostPasses)
{
    const TestCa& ca = TestCa::instance();
    // These are processes of their own with their own records, so their commands go through
    // peer->call below. The fixture's call() would ask the shared peer instead.
    PeerProcess untrusted("http_peer.js", {"--cert", ca.untrusted().cert, "--key", ca.untrusted().key});
    PeerProcess wrong_host("http_peer.js", {"--cert", ca.wrong_host().cert, "--key", ca.wrong_host().key});
    ASSERT_TRUE(untrusted.start()) << untrusted.error();
    ASSERT_TRUE(wrong_host.start()) << wrong_host.error();
    route({{"path", "/tls"}, {"body", "trusted"}});

    HttpSession s;
    HttpResponse good = s.get(url("/tls"));
    EXPECT_EQ(good.status_code, 200) << good.error;
    EXPECT_EQ(good.text, "trusted");
    // The test CA certificate names localhost too.
    EXPECT_EQ(s.get(url("/tls", "localhost")).status_code, 200);

    for (auto* peer : {&untrusted, &wrong_host}) {
        HttpResponse r = s.get("https://localhost:" + std::to_string(peer->port()) + "/tls");
        EXPECT_EQ(r.status_code, 0);
        EXPECT_TRUE(r.transport_failed());
        EXPECT_FALSE(r.error.empty());
        HttpRequest reqs;
        // The request has a body because that is what must not leak. The certificate is checked
        // during the handshake, before any part of the HTTP request is sent.
        reqs.method = "POST";
        reqs.url = "https://127.0.0.1:" + std::to_string(peer->port()) + "/tls";
        reqs.body = "secret";
        EXPECT_TRUE(s.request(reqs).transport_failed());
        // The refused server itself is asked what it saw; the error on the client side alone would
        // not prove that nothing was sent.
        auto seen = peer->call({{"cmd", "requests"}});
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE((*seen)["requests"].empty()) << "nothing may reach a refused server";
    }
}

TEST_F(HttpTlsTest, CaBundleComesFromTheSessionElseTheSettingElseTheSystem)
{
    route({{"path", "/tls"}});
    const std::string ca = TestCa::instance().ca_file();

    // No setting: the system store does not know the test CA.
    env_.set("tls/ca_bundle", "");
    HttpSession system_store;
    EXPECT_TRUE(system_store.get(url("/tls")).transport_failed());

    // The session's own bundle.
    HttpSession own;
    own.set_ca_bundle(ca);
    EXPECT_EQ(own.get(url("/tls")).status_code, 200);

    // The setting, read when the request is made.
    env_.set("tls/ca_bundle", QString::fromStdString(ca));
    // This is the same session that failed above. It now succeeds, so neither the earlier setting
    // nor the earlier failure is kept.
    EXPECT_EQ(system_store.get(url("/tls")).status_code, 200);

    // A missing bundle file is a failure, never a fallback.
    HttpSession missing;
    // The setting still names the working test CA at this point. A fallback to it would give a
    // 200, so the failure shows that the session's own choice stands even when its file is
    // missing.
    missing.set_ca_bundle(env_.path("no-such-bundle.pem").toStdString());
    HttpResponse r = missing.get(url("/tls"));
    EXPECT_TRUE(r.transport_failed());
    EXPECT_FALSE(r.error.empty());
}

// ---------------------------------------------------------------- proxy ---

class HttpProxyTest : public HttpSessionTest {};

TEST_F(HttpProxyTest, RequestsGoThroughTheProxyWithBasicAuth)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    route({{"path", "/via"}, {"body", "proxied"}});
    HttpSession s;
    s.set_proxy(proxy.config());
    EXPECT_EQ(s.proxy().port, proxy.port());

    HttpResponse tls = s.get(url("/via"));
    EXPECT_EQ(tls.status_code, 200) << tls.error << "\n" << proxy.log();
    EXPECT_EQ(tls.text, "proxied");
    // For HTTPS the proxy sees just a CONNECT with host and port, and the TLS connection runs
    // through it to the peer. The log is waited for because the proxy is another process and may
    // write it after the reply has arrived.
    EXPECT_TRUE(proxy.wait_request("CONNECT 127.0.0.1:" + std::to_string(peer_->port("https_port"))))
        << proxy.log();

    HttpResponse plain = s.get(plain_url("/via"));
    EXPECT_EQ(plain.status_code, 200) << plain.error;
    // For plain HTTP the proxy receives the full address and makes the request itself, so its log
    // shows the path as well.
    EXPECT_TRUE(proxy.wait_request("GET " + plain_url("/via"))) << proxy.log();
    EXPECT_EQ(requests("/via").size(), 2u);

    // Back to a direct connection.
    s.set_proxy({});
    // The proxy is stopped before the last request. If the session still tried to use it, that
    // request would fail.
    proxy.stop();
    EXPECT_EQ(s.get(url("/via")).status_code, 200);
}

TEST_F(HttpProxyTest, WrongProxyPasswordIsRefused)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    route({{"path", "/via"}});
    HttpSession s;
    s.set_proxy(proxy.config_with_wrong_password());

    HttpResponse tls = s.get(url("/via"));
    // The proxy refuses to open the tunnel, so no reply comes from the peer and the status stays
    // 0; the refusal is reported as a transport failure.
    EXPECT_EQ(tls.status_code, 0);
    EXPECT_TRUE(tls.transport_failed());
    EXPECT_FALSE(tls.error.empty());

    // Over plain HTTP the proxy's refusal is itself the reply.
    HttpResponse plain = s.get(plain_url("/via"));
    EXPECT_FALSE(plain.ok());
    // The refusal may take several forms, so two status codes and a transport failure are
    // accepted. What matters is that the result is not ok and that the peer saw nothing.
    EXPECT_TRUE(plain.status_code == 401 || plain.status_code == 407 || plain.transport_failed())
        << plain.status_code;
    EXPECT_TRUE(requests("/via").empty());

    s.set_proxy(proxy.config());
    // The right password works at once on the same session, so the earlier refusal is not held
    // against it.
    EXPECT_EQ(s.get(url("/via")).status_code, 200);
}

TEST_F(HttpProxyTest, EnvironmentProxiesNeverApply)
{
    route({{"path", "/direct"}});
    // The variables point to a port where nobody listens. If the session took one of them into
    // account, its request would fail and not pass unnoticed.
    const std::string dead = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
    ScopedEnv vars;
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        vars.set(name, dead);
    vars.unset("no_proxy");
    vars.unset("NO_PROXY");

    HttpSession s;
    HttpResponse tls = s.get(url("/direct"));
    EXPECT_EQ(tls.status_code, 200) << tls.error;
    HttpResponse plain = s.get(plain_url("/direct"));
    EXPECT_EQ(plain.status_code, 200) << plain.error;

    // With a proxy of our own, an environment exception list does not bypass it.
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    vars.set("no_proxy", "127.0.0.1,localhost");
    vars.set("NO_PROXY", "127.0.0.1,localhost");
    s.set_proxy(proxy.config());
    EXPECT_EQ(s.get(url("/direct")).status_code, 200);
    // The log is the proof here: the reply would also be 200 if the exception list had led around
    // the proxy.
    EXPECT_TRUE(proxy.wait_request("CONNECT 127.0.0.1:" + std::to_string(peer_->port("https_port"))))
        << proxy.log();
}

// -------------------------------------------------------------- threads ---

TEST_F(HttpSessionTest, OneSessionServesManyThreads)
{
    route({{"path", "/t"}, {"set_cookies", {"seen=1; Path=/"}}, {"echo", true}});
    HttpSession s;
    s.set_default_header("X-Session", "shared");
    constexpr int kThreads = 6;
    constexpr int kEach = 8;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because all threads are joined before those variables
        // go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HttpRequest req;
                req.url = url("/t");
                // Each request carries a pair of numbers of its own, such as t=2 and i=5, and the
                // peer sends the query back. A reply handed to the wrong thread would therefore
                // not be counted.
                req.params = {{"t", std::to_string(t)}, {"i", std::to_string(i)}};
                HttpResponse r = s.request(req);
                auto echoed = r.json();
                if (r.status_code == 200 && echoed &&
                    (*echoed)["query"] == Json::array({Json::array({"t", std::to_string(t)}),
                                                       Json::array({"i", std::to_string(i)})}))
                    ++ok;
                // The results are not used. These calls read the jar while replies on other
                // threads write the "seen" cookie to it.
                s.cookie("seen");
                s.cookies();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    // Six threads with eight requests each make 48. The count at the peer shows that none was lost
    // and none was sent twice.
    EXPECT_EQ(requests("/t").size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(s.cookie("seen"), "1");
}

}  // namespace
