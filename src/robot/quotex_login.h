#pragma once
// The Quotex browser login and the web-host lookup (part of the robot's
// Quotex module, beside the Quotex buy adapter). The login signs in to the
// broker's web site in a real Chrome, with the trader's e-mail and password,
// and takes out of the browser what the Quotex client needs to open its own
// WebSocket as that browser: the page's authorization frame, the session
// cookie, a cookie string for the handshake, the web host, the user agent and
// the WebSocket address. It also keeps the account settings page in the
// shared state for Quotex_check_user_data.
//
// Bounded on every road: the sign-in page is given "quotex/signin_timeout_seconds"
// to move on (reloaded every "quotex/signin_reload_seconds", the form sent at
// most once per page load, and a wrong password ends the login at once); the
// session frame is awaited for "quotex/session_timeout_seconds". The web host
// after sign-in and every WebSocket whose frames are taken must lie on the
// configured broker domain (setting "quotex/host" and its subdomains). The
// browser and its driver are quit on every road.
#include "platform/host_names.h"
#include "platform/json.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace robot {

// The six members of a login, in this order. All null when the login was
// refused or did not complete; laravel_session null alone means the browser
// had no session cookie, which the login thread treats as a failed login too.
struct QuotexLogin {
    std::optional<std::string> laravel_session;
    std::optional<std::string> ssid;              // the page's own "42[\"authorization\",...]" frame
    std::optional<std::string> weboscket_cookie;  // Cookie of the client's WebSocket handshake
    std::optional<std::string> domain;            // web host after sign-in (host[:port])
    std::optional<std::string> userAgent;
    std::optional<std::string> websocket_url;

    bool all_null() const
    {
        return !laravel_session && !ssid && !weboscket_cookie && !domain && !userAgent && !websocket_url;
    }
};

struct QuotexLoginLimits {
    std::chrono::milliseconds signin_timeout{std::chrono::seconds(180)};
    std::chrono::milliseconds reload_after{std::chrono::seconds(60)};
    std::chrono::milliseconds session_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds pass_pause{std::chrono::seconds(1)};          // between sign-in passes
    std::chrono::milliseconds capture_pause{std::chrono::milliseconds(200)};  // between empty log reads
    static QuotexLoginLimits from_settings();
};

// Texts left in the shared state's return_message by the failed roads.
inline constexpr std::string_view kQuotexWrongPassword = "Invalid email or password";
inline constexpr std::string_view kQuotexSigninTimedOut = "The Quotex sign-in page did not move on in time";
inline constexpr std::string_view kQuotexSessionTimedOut = "The Quotex page gave no session in time";
inline constexpr std::string_view kQuotexForeignHost = "The Quotex page went to a host outside the broker domain";

// The fixed parts of the WebSocket cookie string.
inline constexpr std::string_view kQuotexRefererCookie = "referer=https%3A%2F%2Fwww.google.com%2F";
inline constexpr std::string_view kQuotexCookieTail =
    "; nas=[%22AUDCAD%22]; z=[[%22graph%22%2C2%2C0%2C0%2C0.8333333]];";

// The login inside the error-recording wrapper: nullopt after an unexpected
// error (recorded with the engineer box); six nulls when the browser does not
// match its driver (after the Chrome box), on every refused road and when a
// stop was requested (the browser quit). Throws platform::BrowserStartRefused,
// with no box and nothing started, when the browser cannot run as this user,
// its setting cannot be read or its profile folder cannot be made or locked.
std::optional<QuotexLogin> quotex_login_by_email(const std::string& email, const std::string& password_str,
                                                 std::stop_token stop = {});

// The login itself; unexpected errors reach the caller. A stop request ends
// it within a pause by throwing platform::ThreadClosed (browser quit).
QuotexLogin quotex_browser_login(const std::string& email, const std::string& password_str,
                                 const QuotexLoginLimits& limits = QuotexLoginLimits::from_settings(),
                                 std::stop_token stop = {});

// The broker's current web host: one HEAD request to the main web host
// (setting "quotex/host") following redirects; the host[:port] of the last
// address. A failed request throws platform::NetworkError.
std::string get_quotex_net();

// ---- pieces, exposed for tests ----

// Addresses and the broker domain (shared with the Quotex client).
using platform::netloc_host;
using platform::on_broker_domain;
using platform::url_netloc;
// The WebSocket cookie string: the referer part, then "; name=value" for each
// cookie whose domain is "." + the web host's name, in the given order, then
// the fixed tail.
std::string quotex_cookie_string(const std::vector<platform::Json>& cookies, std::string_view web_host);

}  // namespace robot
