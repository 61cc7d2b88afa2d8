#pragma once
// Our own W3C WebDriver client for Chrome/Chromium: it starts a chromedriver
// process on a free loopback port, opens one browser session and speaks the
// WebDriver wire protocol to it over HttpSession. One WebDriver object owns
// one driver process and one browser; both are gone when quit() returns or
// the object is destroyed, on every road (a failed start leaves nothing
// running either, and an exit hook ends a browser still open at exit). When
// the program is killed, the driver dies with it and the browser with the
// driver; the browser listens on no port meanwhile (the driver reaches it
// over a pipe). Neither sees the environment's proxy variables, and the
// browser writes nothing in the trader's own folders: its profile, its
// caches and its per-user config and cache folders (crash reports, dconf's
// cache) all lie in a private folder of ours that goes with it.
//
// The legacy (pre-W3C) protocol mode of chromedriver is still spoken for
// callers that ask for it; the commands below behave the same in both modes.
//
// Failures throw: WebDriverError for anything the driver or the browser
// refuses, BrowserVersionError when the driver cannot drive the installed
// browser's version (the error-recording wrapper then asks to update Chrome),
// BrowserStartRefused when the browser would refuse to run as this user, its
// setting cannot be read or its profile folder cannot be made or locked.
// No secret typed into a page or read from a cookie is ever logged.
#include "platform/errors.h"
#include "platform/json.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

struct WebDriverError : std::runtime_error {
    WebDriverError(std::string code, const std::string& message)
        : std::runtime_error(message), code(std::move(code))
    {
    }
    // The W3C error code ("no such element", "session not created", ...);
    // "driver" for failures of the driver process or of the link to it.
    std::string code;
};

// The browser cannot start for a reason the trader has to mend: how the
// program runs, a setting, or the file system of the per-user cache folder.
// Thrown by the WebDriver constructor before anything starts, so the trader
// learns at once why and what to do instead of waiting for the driver's
// time-out; what() is the text to show.
struct BrowserStartRefused : WebDriverError {
    using WebDriverError::WebDriverError;
};

// Chromium refuses to run as root with its sandbox on. This program never
// turns the sandbox off itself.
struct BrowserSandboxError : BrowserStartRefused {
    explicit BrowserSandboxError(const std::string& message) : BrowserStartRefused("sandbox", message) {}
};

// The setting "browser/extra_args" holds no list of switches.
struct BrowserSettingError : BrowserStartRefused {
    explicit BrowserSettingError(const std::string& message) : BrowserStartRefused("setting", message) {}
};

// No browser profile folder can be made or locked in the per-user cache
// folder (a full disk, a file system that takes no lock); what() names the
// folder and the reason.
struct BrowserProfileError : BrowserStartRefused {
    explicit BrowserProfileError(const std::string& message) : BrowserStartRefused("profile", message) {}
};

// The switches of the setting "browser/extra_args": a JSON list of texts,
// written in the settings file as it is (browser/extra_args=["--no-sandbox"])
// or as a quoted INI text (browser/extra_args="[\"--no-sandbox\"]"); none
// when the setting is empty. Throws BrowserSettingError, whose text names
// the setting and the form it needs, when it holds anything else.
std::vector<std::string> browser_extra_args();

// Why the browser cannot start for a user with these switches: as root
// (effective user id 0) without "--no-sandbox" among them, the text of
// BrowserSandboxError; nullopt otherwise.
std::optional<std::string> sandbox_refusal(uid_t effective_uid, const std::vector<std::string>& switches);

// The effective user id the browser would run as: geteuid(), unless another
// source was put in (tests play root or a normal user whoever runs them).
// Returns the source it replaced; an empty source restores geteuid().
using UserIdSource = std::function<uid_t()>;
UserIdSource set_user_id_source(UserIdSource source);

struct ChromeOptions {
    // Browser executable; empty: the setting "browser/chrome", else the
    // driver's own choice.
    std::string binary;
    // Command-line switches of the browser. The JSON list of texts in the
    // setting "browser/extra_args" is added after them (headless runs,
    // proxies, test hosts).
    std::vector<std::string> args;
    // Default switches of the driver that the browser must not get.
    std::vector<std::string> exclude_switches;
    // Further members of "goog:chromeOptions". The browser's "prefs" always
    // turn its password manager off, whatever prefs are given here.
    Json experimental = Json::object();
    // Records the browser's performance log (network events, WebSocket
    // creation and frames) for log_entries("performance").
    bool performance_log = false;
    // Speaks the legacy, non-W3C protocol with the driver.
    bool legacy_protocol = false;
    // Keeps the page from seeing that the browser is automated (no
    // "enable-automation" switch, no AutomationControlled blink feature, so
    // navigator.webdriver is false).
    bool hide_automation = false;
};

// How elements are looked up.
enum class By { CssSelector, Name, ClassName, TagName };

// A reference to an element of the current page, as the driver gave it.
struct WebElement {
    std::string id;
    Json reference;  // the element object to hand back in script arguments
};

class WebDriver {
public:
    struct Options {
        // The chromedriver executable; empty: the setting
        // "browser/chromedriver", else "chromedriver" on PATH.
        std::string driver_path;
        ChromeOptions chrome;
        // Deadline for the driver to listen and for the browser session to open.
        std::chrono::milliseconds start_timeout{std::chrono::seconds(60)};
        // Longest wait for one page load; a command may take this long plus a margin.
        std::chrono::milliseconds page_load_timeout{std::chrono::seconds(60)};
        // Longest run of a script.
        std::chrono::milliseconds script_timeout{std::chrono::seconds(30)};
    };

    // Starts the driver and opens the browser session. Throws
    // BrowserStartRefused (before anything starts), BrowserVersionError or
    // WebDriverError; nothing is left running then.
    explicit WebDriver(Options options);
    // Quits (see quit()).
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Ends the browser session and stops the driver process (and any browser
    // process it left). Safe to call more than once and from another thread
    // than the one running commands; never throws. Commands after it throw.
    void quit() noexcept;
    bool running() const;

    bool legacy_protocol() const { return legacy_; }
    std::string session_id() const;
    // The capabilities the driver reported for the new session.
    const Json& capabilities() const { return capabilities_; }
    // The port the driver listens on (loopback only), 0 after quit.
    int driver_port() const;
    // Process id of the driver, -1 after quit.
    int driver_pid() const;

    // ---- navigation ----
    void get(const std::string& url);
    std::string current_url();
    void refresh();
    std::string page_source();

    // ---- elements ----
    // Every element that matches; an empty list when none does.
    std::vector<WebElement> find_elements(By by, const std::string& value);
    void clear(const WebElement& element);
    void send_keys(const WebElement& element, const std::string& text);
    void click(const WebElement& element);
    // Submits the form the element belongs to, as a trader pressing Enter
    // would: the form's submit handlers run first and may cancel it. Throws
    // WebDriverError when the element is in no form.
    void submit(const WebElement& element);

    // ---- scripts ----
    // Runs the body of a function in the page; `args` become arguments[...]
    // (WebElement::reference passes an element). Returns the script's result.
    Json execute_script(const std::string& script, const Json& args = Json::array());

    // ---- cookies ----
    // Every cookie of the current page's address, as the driver reports them
    // (name, value, domain, path, secure, httpOnly, expiry, sameSite).
    std::vector<Json> get_cookies();
    // The cookie of that name visible to the current page; nullopt when none.
    std::optional<Json> get_cookie(const std::string& name);
    // Adds a cookie (at least name and value) for the current page's address.
    void add_cookie(const Json& cookie);
    void delete_all_cookies();

    // ---- logs ----
    // The entries of a browser log ("performance", "browser") recorded since
    // the previous read; each an object with level, message and timestamp.
    std::vector<Json> log_entries(const std::string& type = "performance");

    // Removes the browser profile folders that runs which ended without
    // tidying up (killed ones) left in the per-user cache folder; a folder
    // still in use by a running browser of any process is left alone. Called
    // once at start-up. Returns how many were removed.
    static int remove_stale_profiles();

    // CSS selector for a lookup by name attribute or class name (exposed for tests).
    static std::string css_for(By by, const std::string& value);

private:
    struct Process;
    Json command(const char* method, const std::string& path, const std::optional<Json>& body = std::nullopt);
    std::string element_path(const WebElement& element, const char* tail) const;
    // The session's capabilities for a browser started with these switches
    // (browser_switches) and this profile folder.
    Json new_session_request(const Options& options, std::vector<std::string> args,
                             const std::string& profile_dir) const;
    void open_session(const Json& request, const Options& options);

    bool legacy_ = false;
    Json capabilities_;
    std::chrono::milliseconds command_timeout_{};
    mutable std::mutex mutex_;  // guards session_id_ and process_
    std::string session_id_;
    std::shared_ptr<Process> process_;
    unsigned long long exit_hook_ = 0;
};

}  // namespace platform
