#pragma once
// The captcha-solving service as a scripted local peer (tests/peers/http_peer.js
// over HTTPS with the test CA): createTask answers a task id, getTaskResult
// answers "processing" a given number of times and then the token. For the
// broker logins that need a reCAPTCHA token.
//
//   test_support::CaptchaService captcha;
//   ASSERT_TRUE(captcha.start()) << captcha.error();
//   captcha.apply_settings(env);       // "captcha/url", "captcha/key", fast polling
//   captcha.solve_with("token-abc");   // every task is solved with this token
#include "platform/json.h"
#include "support/peer_process.h"

#include <chrono>
#include <string>

namespace test_support {

class TestEnv;

class CaptchaService {
public:
    static constexpr const char* kKey = "captcha-account-key";

    CaptchaService();
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string error() const { return peer_.error(); }
    // Points the captcha settings at this service, polling every second.
    void apply_settings(TestEnv& env) const;
    // Tasks are created and, after `processing` "processing" answers, solved
    // with `token`.
    void solve_with(const std::string& token, int processing = 0);
    // Tasks are created and never solved.
    void never_solve();
    // The requests received on a path ("/createTask", "/getTaskResult").
    platform::Json requests(const std::string& path);

private:
    void route(platform::Json route);
    PeerProcess peer_;
};

}  // namespace test_support
