#pragma once
// Client of a captcha-solving web service for reCAPTCHA v2 and v3 tasks. The
// broker logins that need a captcha token (Olymp Trade, Pocket Option) hand
// the page address and the site key to solve() and get a token or a failure
// text back; nothing throws.
//
// Wire format: the common createTask / getTaskResult JSON API. The service's
// base address is the setting "captcha/url" (no trailing "/"), the account
// key the setting "captcha/key"; with either empty solve() fails at once and
// sends nothing. Both calls are HTTPS POSTs with a JSON body, verified TLS:
//
//   POST <url>/createTask
//     {"clientKey": KEY,
//      "task": {"type": "RecaptchaV2TaskProxyless", "websiteURL": U,
//               "websiteKey": K, "isInvisible": false}}
//     or, for v3,
//      "task": {"type": "RecaptchaV3TaskProxyless", "websiteURL": U,
//               "websiteKey": K, "minScore": 0.3, "pageAction": A}
//   <- {"errorId": 0, "taskId": 12345}
//
//   POST <url>/getTaskResult      {"clientKey": KEY, "taskId": 12345}
//   <- {"errorId": 0, "status": "processing"}
//   <- {"errorId": 0, "status": "ready", "solution": {"gRecaptchaResponse": TOKEN}}
//
//   Any reply with a non-zero "errorId" is a refusal; its "errorCode" and
//   "errorDescription" become the failure text.
//
// The result is polled every "captcha/poll_seconds" until "captcha/timeout_seconds"
// have passed since the task was created; the wait between polls wakes at
// once on cancel(). The key and the token are secrets: never logged.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace platform::captcha {

enum class RecaptchaVersion { V2, V3 };

struct RecaptchaTask {
    RecaptchaVersion version = RecaptchaVersion::V2;
    std::string website_url;  // the page that shows the captcha
    std::string website_key;  // the page's reCAPTCHA site key
    bool invisible = false;   // v2: an invisible reCAPTCHA
    double min_score = 0.3;   // v3: the lowest score the page accepts
    std::string page_action;  // v3: the page's action name; empty: left out
};

struct Result {
    bool ok = false;
    std::string token;  // the g-recaptcha-response text when ok
    std::string error;  // why there is no token
    explicit operator bool() const { return ok; }
};

struct Options {
    std::chrono::milliseconds poll_interval{std::chrono::seconds(5)};
    std::chrono::milliseconds deadline{std::chrono::seconds(180)};      // for the whole solve
    std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};  // for each request
};

// Poll interval and deadline from the settings "captcha/poll_seconds" and
// "captcha/timeout_seconds".
Options default_options();

// The service's task type for a task ("RecaptchaV2TaskProxyless", ...).
std::string task_type(const RecaptchaTask& task);

class Solver {
public:
    Solver() = default;
    Solver(const Solver&) = delete;
    Solver& operator=(const Solver&) = delete;

    // Creates the task and waits for its token. Blocking; never throws.
    Result solve(const RecaptchaTask& task, const Options& options = default_options());
    // Ends a running solve (and any later one) with a failure; any thread.
    void cancel();

private:
    // Waits up to `for_how_long`; false when cancelled.
    bool pause(std::chrono::milliseconds for_how_long);

    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
};

// One solve with a solver of its own.
Result solve_recaptcha(const RecaptchaTask& task, const Options& options = default_options());

}  // namespace platform::captcha
