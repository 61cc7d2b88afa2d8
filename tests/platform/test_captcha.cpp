// The captcha client against a scripted HTTPS captcha service on loopback:
// the createTask / getTaskResult exchange for v2 and v3 tasks, polling until
// ready, refusals, a service that never finishes, one that cannot be reached,
// a cancel from another thread, and no request at all without a key.
#include "platform/captcha.h"

#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using platform::Json;
using platform::captcha::Options;
using platform::captcha::RecaptchaTask;
using platform::captcha::RecaptchaVersion;
using platform::captcha::Result;
using test_support::PeerProcess;
using test_support::TestCa;
using test_support::TestEnv;

namespace {

Options fast()
{
    Options o;
    o.poll_interval = 20ms;
    o.deadline = 20s;
    o.request_timeout = 10s;
    return o;
}

RecaptchaTask v2_task()
{
    RecaptchaTask t;
    t.website_url = "https://broker.example/login";
    t.website_key = "site-key-v2";
    return t;
}

class CaptchaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.start()) << peer_.error();
        env_.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
        env_.set("captcha/url", QString("https://127.0.0.1:%1/").arg(peer_.port()));
        env_.set("captcha/key", "account-key-1");
    }

    void route(Json r)
    {
        r["cmd"] = "route";
        ASSERT_TRUE(peer_.call(r)) << peer_.error();
    }
    // The service answers createTask with a task id and getTaskResult with
    // `processing` answers of "processing" before `final_reply`.
    void script(int processing, const Json& final_reply, const Json& created = {{"errorId", 0}, {"taskId", 7001}})
    {
        route({{"method", "POST"}, {"path", "/createTask"}, {"json", created}});
        route({{"method", "POST"}, {"path", "/getTaskResult"}, {"json", final_reply}});
        if (processing > 0)
            route({{"method", "POST"},
                   {"path", "/getTaskResult"},
                   {"json", {{"errorId", 0}, {"status", "processing"}}},
                   {"times", processing}});
    }
    Json requests(const std::string& path = {})
    {
        Json cmd = {{"cmd", "requests"}};
        if (!path.empty())
            cmd["path"] = path;
        auto r = peer_.call(cmd);
        return r ? (*r)["requests"] : Json::array();
    }

    TestEnv env_;
    PeerProcess peer_{"http_peer.js"};
};

const Json kReady = {{"errorId", 0}, {"status", "ready"}, {"solution", {{"gRecaptchaResponse", "token-abc"}}}};

TEST_F(CaptchaTest, V2TaskIsCreatedAndPolledUntilReady)
{
    script(2, kReady);
    RecaptchaTask task = v2_task();
    task.invisible = true;
    const Result r = platform::captcha::solve_recaptcha(task, fast());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.token, "token-abc");

    const Json created = requests("/createTask");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(created[0]["json"], Json::parse(R"({"clientKey": "account-key-1", "task": {
        "type": "RecaptchaV2TaskProxyless", "websiteURL": "https://broker.example/login",
        "websiteKey": "site-key-v2", "isInvisible": true}})"));
    const Json polls = requests("/getTaskResult");
    ASSERT_EQ(polls.size(), 3u);  // two "processing", then "ready"
    for (const Json& p : polls)
        EXPECT_EQ(p["json"], Json::parse(R"({"clientKey": "account-key-1", "taskId": 7001})"));
}

TEST_F(CaptchaTest, V3TaskCarriesScoreAndActionAndATextTaskId)
{
    script(0, kReady, {{"errorId", 0}, {"taskId", "a1b2"}});
    RecaptchaTask task;
    task.version = RecaptchaVersion::V3;
    task.website_url = "https://broker.example/";
    task.website_key = "site-key-v3";
    task.min_score = 0.7;
    task.page_action = "login";
    const Result r = platform::captcha::solve_recaptcha(task, fast());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(requests("/createTask")[0]["json"]["task"], Json::parse(R"({"type": "RecaptchaV3TaskProxyless",
        "websiteURL": "https://broker.example/", "websiteKey": "site-key-v3", "minScore": 0.7, "pageAction": "login"})"));
    EXPECT_EQ(requests("/getTaskResult")[0]["json"]["taskId"], "a1b2");
}

struct FailureCase {
    const char* name;
    Json created;       // reply to createTask
    Json result;        // reply to getTaskResult
    int status;         // HTTP status of both
    const char* error;  // part of the failure text
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptchaFailureTest : public CaptchaTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptchaFailureTest, IsAFailureValueWithAClearText)
{
    const FailureCase& c = GetParam();
    route({{"method", "POST"}, {"path", "/createTask"}, {"json", c.created}, {"status", c.status}});
    route({{"method", "POST"}, {"path", "/getTaskResult"}, {"json", c.result}, {"status", c.status}});
    const Result r = platform::captcha::solve_recaptcha(v2_task(), fast());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.token.empty());
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CaptchaFailureTest,
    ::testing::Values(
        FailureCase{"KeyRefused",
                    {{"errorId", 1}, {"errorCode", "ERROR_KEY_DOES_NOT_EXIST"}, {"errorDescription", "Bad key"}},
                    kReady, 200, "refused the task: ERROR_KEY_DOES_NOT_EXIST: Bad key"},
        FailureCase{"Unsolvable", {{"errorId", 0}, {"taskId", 5}},
                    {{"errorId", 12}, {"errorCode", "ERROR_CAPTCHA_UNSOLVABLE"}}, 200,
                    "could not solve the task: ERROR_CAPTCHA_UNSOLVABLE"},
        FailureCase{"NoTaskId", {{"errorId", 0}}, kReady, 200, "no task id"},
        FailureCase{"ReadyWithoutToken", {{"errorId", 0}, {"taskId", 5}},
                    {{"errorId", 0}, {"status", "ready"}, {"solution", Json::object()}}, 200, "gave no token"},
        FailureCase{"UnknownStatus", {{"errorId", 0}, {"taskId", 5}}, {{"errorId", 0}, {"status", "lost"}}, 200,
                    "unknown status"},
        FailureCase{"ServerError", {{"errorId", 0}, {"taskId", 5}}, kReady, 503, "HTTP 503"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptchaTest, NotJsonIsAFailure)
{
    route({{"method", "POST"}, {"path", "/createTask"}, {"body", "<html>busy</html>"}});
    const Result r = platform::captcha::solve_recaptcha(v2_task(), fast());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not a JSON object"), std::string::npos) << r.error;
}

TEST_F(CaptchaTest, MissingKeyOrAddressSendsNothing)
{
    for (const char* key : {"captcha/key", "captcha/url"}) {
        env_.set("captcha/url", QString("https://127.0.0.1:%1").arg(peer_.port()));
        env_.set("captcha/key", "account-key-1");
        env_.set(key, "");
        const Result r = platform::captcha::solve_recaptcha(v2_task(), fast());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(key), std::string::npos) << r.error;
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(CaptchaTest, NeverReadyEndsAtTheDeadline)
{
    script(1000000, kReady);
    Options o = fast();
    o.deadline = 300ms;
    const Result r = platform::captcha::solve_recaptcha(v2_task(), o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("no token within"), std::string::npos) << r.error;
    // Polling stops at the deadline: at most one poll per interval until
    // then (a busy machine polls fewer times, maybe none).
    EXPECT_LE(requests("/getTaskResult").size(), static_cast<std::size_t>(o.deadline / o.poll_interval) + 1);
}

TEST_F(CaptchaTest, UnreachableServiceIsAFailure)
{
    env_.set("captcha/url", QString("https://127.0.0.1:%1").arg(test_support::closed_port()));
    const Result r = platform::captcha::solve_recaptcha(v2_task(), fast());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("could not be reached"), std::string::npos) << r.error;
}

TEST_F(CaptchaTest, UntrustedCertificateIsRefused)
{
    PeerProcess untrusted("http_peer.js", {"--cert", TestCa::instance().untrusted().cert, "--key",
                                           TestCa::instance().untrusted().key});
    ASSERT_TRUE(untrusted.start()) << untrusted.error();
    env_.set("captcha/url", QString("https://127.0.0.1:%1").arg(untrusted.port()));
    const Result r = platform::captcha::solve_recaptcha(v2_task(), fast());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("could not be reached"), std::string::npos) << r.error;
}

TEST_F(CaptchaTest, CancelEndsAWaitingSolveAtOnce)
{
    script(1000000, kReady);
    route({{"method", "POST"}, {"path", "/getTaskResult"}, {"json", {{"errorId", 0}, {"status", "processing"}}},
           {"notify", true}});
    Options o = fast();
    o.poll_interval = 100ms;
    o.deadline = 600s;
    platform::captcha::Solver solver;
    Result r;
    std::thread t([&] { r = solver.solve(v2_task(), o); });
    // Once the service was asked for the result, the solver is waiting.
    const bool polled = peer_.wait_event("request", 20s).has_value();
    solver.cancel();
    t.join();
    ASSERT_TRUE(polled) << peer_.error();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cancelled"), std::string::npos) << r.error;
    // A cancelled solver stays cancelled and sends nothing more.
    const std::size_t before = requests().size();
    EXPECT_FALSE(solver.solve(v2_task(), o).ok);
    EXPECT_EQ(requests().size(), before);
}

TEST_F(CaptchaTest, DefaultOptionsComeFromTheSettings)
{
    env_.set("captcha/poll_seconds", "2");
    env_.set("captcha/timeout_seconds", "45");
    const Options o = platform::captcha::default_options();
    EXPECT_EQ(o.poll_interval, 2s);
    EXPECT_EQ(o.deadline, 45s);
}

}  // namespace
