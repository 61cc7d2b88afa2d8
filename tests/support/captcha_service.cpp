/*
 * Plays a captcha-solving service by giving a scripted HTTP peer two POST routes, one that creates
 * a task and one that reports its result. solve_with and never_solve each replace the whole set of
 * routes, so the last one called decides the answers.
 */
#include "support/captcha_service.h"

#include "support/test_ca.h"
#include "support/test_env.h"

namespace test_support {

using platform::Json;

CaptchaService::CaptchaService() : peer_("http_peer.js") {}

bool CaptchaService::start(std::chrono::milliseconds timeout)
{
    return peer_.start(timeout);
}

void CaptchaService::apply_settings(TestEnv& env) const
{
    env.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
    env.set("captcha/url", QStringLiteral("https://127.0.0.1:%1").arg(peer_.port()));
    env.set("captcha/key", kKey);
    env.set("captcha/poll_seconds", "1");
}

void CaptchaService::route(Json r)
{
    r["cmd"] = "route";
    r["method"] = "POST";
    peer_.call(std::move(r));
}

void CaptchaService::solve_with(const std::string& token, int processing)
{
    // Routes left from an earlier call would otherwise still answer.
    peer_.call(Json{{"cmd", "clear_routes"}});
    route({{"path", "/createTask"}, {"json", {{"errorId", 0}, {"taskId", 7001}}}});
    route({{"path", "/getTaskResult"},
           {"json", {{"errorId", 0}, {"status", "ready"}, {"solution", {{"gRecaptchaResponse", token}}}}}});
    // Added after the lasting "ready" route and limited by "times", this one is used up first.
    // With processing = 2 the polls get "processing", "processing", then the token.
    if (processing > 0)
        route({{"path", "/getTaskResult"},
               {"json", {{"errorId", 0}, {"status", "processing"}}},
               {"times", processing}});
}

void CaptchaService::never_solve()
{
    peer_.call(Json{{"cmd", "clear_routes"}});
    route({{"path", "/createTask"}, {"json", {{"errorId", 0}, {"taskId", 7001}}}});
    route({{"path", "/getTaskResult"}, {"json", {{"errorId", 0}, {"status", "processing"}}}});
}

Json CaptchaService::requests(const std::string& path)
{
    const auto reply = peer_.call(Json{{"cmd", "requests"}, {"path", path}});
    // Without a usable reply the result is an empty array, not null.
    return reply && reply->contains("requests") ? (*reply)["requests"] : Json::array();
}

}  // namespace test_support
