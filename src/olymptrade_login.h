#pragma once
// Olymp Trade helpers: a thread for signing in by hand in a Chrome window
// (the trader signs in himself; the thread hands the browser's "session"
// cookie to its owner), and the query of the account's user values, whose
// ftt_pairs carry the payout of every pair.
#include "platform/http_session.h"
#include "platform/json.h"

#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class WebDriver;
}

namespace olymptrade_login {

class Login_Olymptrade : public QThread {
    Q_OBJECT
public:
    // No parent; nothing starts until the thread runs.
    Login_Olymptrade();
    // Stops the polling, quits the browser and waits for the thread: a
    // running thread is never destroyed.
    ~Login_Olymptrade() override;

    // Starts the browser (legacy protocol mode, performance log recorded, a
    // visible window) and keeps its session. A browser of an earlier call is
    // quit first.
    void setup_website();
    // Quits the browser and ends its driver; the owner calls it after
    // send_session, since the thread leaves the browser open. Throws
    // std::logic_error when setup_website never ran.
    void close_website();
    // Whether a TCP connection to ip:port (port as a number or its text) can
    // be opened within a few seconds; the connection is shut down at once.
    static bool isOpen(const std::string& ip, const std::string& port);
    static bool isOpen(const std::string& ip, int port);
    // Waits s_time seconds in one-second steps, calling check_exit before
    // each; 0 or less returns at once.
    void _sleep(int s_time);
    // Throws platform::ThreadClosed once stop() was called.
    void check_exit() const;
    // Ends the polling at its next pause (within half a second); the
    // browser stays open for close_website.
    void stop();

    // The browser session, null before setup_website and after close_website.
    std::shared_ptr<platform::WebDriver> browser() const;

    std::atomic<bool> RUN{true};

    // Pause between two looks for the cookie.
    static constexpr std::chrono::milliseconds kPollInterval{500};

Q_SIGNALS:
    // The browser's cookie "session" as the WebDriver interface reports it
    // (name, value, domain, path, secure, httpOnly, expiry, ...).
    void send_session(const QVariantMap& cookie);

protected:
    // Inside the error-recording wrapper.
    void run() override;

private:
    void body();
    // Waits; false when stopped meanwhile.
    bool pause(std::chrono::milliseconds how_long);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<platform::WebDriver> driver;
};

// The cookie record as a Qt map (for send_session).
QVariantMap cookie_map(const platform::Json& cookie);

// POSTs the fixed user-values request to "/v1/user/values" on the Olymp
// Trade API host (setting "olymptrade/api_host") with the cookie "session"
// and returns the reply body as text, whatever its status. A transport
// failure throws platform::NetworkError.
std::string OLYM_check_user_data(const std::string& session);
// The same request with further headers after the fixed ones.
std::string user_values_query(const std::string& session, const platform::Headers& extra_headers);

// The request body, byte for byte.
extern const char* const kUserValuesBody;

// ======================================================== the sign-in ===
// The login thread signs in over HTTPS with a reCAPTCHA v2 token and reads
// the session id from a reply cookie. Where the request goes, how its body
// names the e-mail, the password and the token, which cookie holds the
// session and which captcha page and site key the token is solved for are
// settings ("olymptrade/login_url", "olymptrade/login_email_field",
// "olymptrade/login_password_field", "olymptrade/login_captcha_field",
// "olymptrade/login_cookie", "captcha/olymptrade_page_url",
// "captcha/olymptrade_site_key"); an empty one turns the sign-in off.
//
// Body, written without blanks:
//   {"data":{<email field>:EMAIL,<password field>:PASSWORD,<captcha field>:TOKEN}}
struct SignInSettings {
    std::string url;
    std::string email_field;
    std::string password_field;
    std::string captcha_field;
    std::string cookie;
    std::string captcha_page_url;
    std::string captcha_site_key;
    // The key of the first empty setting; empty when all are set.
    std::string missing;
};
SignInSettings sign_in_settings();

struct SignInResult {
    std::optional<std::string> session;  // the cookie's value; a secret
    std::string error;                    // why there is none: no reply body, no cookie
};
// Sends the sign-in and reads the session cookie. The reason of a refusal is
// the reply's "message" (or "error.message") or its status, never the reply
// body itself. Nothing is logged.
SignInResult request_session(const SignInSettings& settings, const std::string& email, const std::string& password,
                             const std::string& captcha_token);

// Whether a stored session still opens the account: its user values come
// back with a "data" object.
bool session_is_valid(const std::string& session);

}  // namespace olymptrade_login
