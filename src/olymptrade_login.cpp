#include "olymptrade_login.h"

#include "global_value.h"
#include "platform/errors.h"
#include "platform/http_session.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "platform/webdriver.h"

#include <QJsonDocument>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <utility>

namespace olymptrade_login {

namespace {

// The user-values request waits this long for an answer (the payout thread
// must not hang on a connection that stopped answering).
constexpr auto kUserValuesTimeout = std::chrono::seconds(60);
constexpr int kConnectTimeoutMs = 5000;

std::string setting(const char* key)
{
    return platform::settings::value(QString::fromLatin1(key)).trimmed().toStdString();
}

}  // namespace

const char* const kUserValuesBody =
    R"({"list":["analytics","avatar","data","duo_auth_state","politics","marketplace","service_levels",)"
    R"("session","sound_packs","kyc_verification","stories_v3","onboarding_state","deposit_motivation",)"
    R"("payment_presets","profitability","promo","restrictions","options","refill","accounts",)"
    R"("accounts_currencies","ftt_deals","ftt_pairs","ftt_pairs_default","ftt_pairs_groups","fx_deals",)"
    R"("fx_pairs","fx_pairs_default","fx_pairs_groups","spt_pairs","spt_pairs_default"]})";

// =========================== Login_Olymptrade =============================

Login_Olymptrade::Login_Olymptrade() : QThread(nullptr) {}

Login_Olymptrade::~Login_Olymptrade()
{
    stop();
    std::shared_ptr<platform::WebDriver> d;
    {
        std::lock_guard lock(mutex_);
        d.swap(driver);
    }
    if (d)
        d->quit();  // a command the thread is in fails at once
    wait();
}

void Login_Olymptrade::setup_website()
{
    platform::WebDriver::Options options;
    options.driver_path = global_value::state().chrome_path.get().value_or(std::string());
    // The legacy protocol mode and the performance log (recorded, never read here).
    options.chrome.legacy_protocol = true;
    options.chrome.performance_log = true;
    auto started = std::make_shared<platform::WebDriver>(options);
    std::shared_ptr<platform::WebDriver> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(driver, started);
    }
    if (previous)
        previous->quit();
}

void Login_Olymptrade::close_website()
{
    std::shared_ptr<platform::WebDriver> d;
    {
        std::lock_guard lock(mutex_);
        d.swap(driver);
    }
    if (!d)
        throw std::logic_error("close_website: no browser was started");
    d->quit();
}

std::shared_ptr<platform::WebDriver> Login_Olymptrade::browser() const
{
    std::lock_guard lock(mutex_);
    return driver;
}

void Login_Olymptrade::stop()
{
    {
        std::lock_guard lock(mutex_);
        RUN = false;
    }
    cv_.notify_all();
}

void Login_Olymptrade::check_exit() const
{
    if (!RUN.load())
        throw platform::ThreadClosed();
}

bool Login_Olymptrade::pause(std::chrono::milliseconds how_long)
{
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, how_long, [this] { return !RUN.load(); });
    return RUN.load();
}

void Login_Olymptrade::_sleep(int s_time)
{
    for (int i = 0; i < s_time; ++i) {
        check_exit();
        pause(std::chrono::seconds(1));
    }
}

void Login_Olymptrade::run()
{
    global_value::guarded("Login_Olymptrade.run", [this] { body(); });
}

void Login_Olymptrade::body()
{
    setup_website();
    const std::shared_ptr<platform::WebDriver> d = browser();
    if (!d)
        return;  // closed by the owner meanwhile
    d->delete_all_cookies();
    d->get("https://" + setting("olymptrade/host") + "/");
    // The trader signs in by hand in that window; the site's "session"
    // cookie is the sign of it.
    while (pause(kPollInterval)) {
        try {
            if (!d->get_cookie("session"))
                continue;
            const std::optional<platform::Json> cookie = d->get_cookie("session");
            if (!cookie)
                continue;
            Q_EMIT send_session(cookie_map(*cookie));
            return;
        } catch (...) {
            return;  // the window was closed or the browser is gone: end quietly
        }
    }
}

bool Login_Olymptrade::isOpen(const std::string& ip, const std::string& port)
{
    const std::optional<long long> number = platform::py::to_int(port);
    if (!number || *number < 0 || *number > 65535)
        return false;
    return isOpen(ip, static_cast<int>(*number));
}

bool Login_Olymptrade::isOpen(const std::string& ip, int port)
{
    if (port < 0 || port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    bool open = false;
    if (fd >= 0) {
        int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            do {
                rc = poll(&p, 1, kConnectTimeoutMs);
            } while (rc < 0 && errno == EINTR);
            int error = 0;
            socklen_t len = sizeof error;
            rc = (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) ? 0 : -1;
        }
        open = rc == 0 && ::shutdown(fd, SHUT_RDWR) == 0;
        close(fd);
    }
    freeaddrinfo(found);
    return open;
}

QVariantMap cookie_map(const platform::Json& cookie)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(cookie.dump()));
    return doc.toVariant().toMap();
}

// =========================== user values query ============================

std::string OLYM_check_user_data(const std::string& session)
{
    return user_values_query(session, {});
}

std::string user_values_query(const std::string& session, const platform::Headers& extra_headers)
{
    platform::HttpSession http;
    platform::HttpRequest req;
    req.method = "POST";
    req.url = "https://" + setting("olymptrade/api_host") + "/v1/user/values";
    req.headers = {
        {"sec-ch-ua", R"(" Not;A Brand";v="99", "Google Chrome";v="91", "Chromium";v="91")"},
        {"x-request-type", "Api-Request"},
        {"x-app-version", "2636"},
        {"sec-ch-ua-mobile", "?0"},
        {"user-agent",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.77 "
         "Safari/537.36"},
        {"content-type", "application/json"},
        {"x-request-project", "otp"},
        {"accept", "application/json, text/plain, */*"},
        {"x-requested-with", "XMLHttpRequest"},
        {"cache-control", "no-cache"},
    };
    req.headers.insert(req.headers.end(), extra_headers.begin(), extra_headers.end());
    req.body = kUserValuesBody;
    req.cookies = {{"session", session}};
    req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kUserValuesTimeout);
    const platform::HttpResponse resp = http.request(req);
    if (resp.transport_failed())
        throw platform::NetworkError("Failed to establish a new connection to the Olymp Trade API host: " +
                                     resp.error);
    return resp.text;
}

// ============================================================ sign-in ===

SignInSettings sign_in_settings()
{
    SignInSettings s;
    const std::pair<const char*, std::string*> rows[] = {
        {"olymptrade/login_url", &s.url},
        {"olymptrade/login_email_field", &s.email_field},
        {"olymptrade/login_password_field", &s.password_field},
        {"olymptrade/login_captcha_field", &s.captcha_field},
        {"olymptrade/login_cookie", &s.cookie},
        {"captcha/olymptrade_page_url", &s.captcha_page_url},
        {"captcha/olymptrade_site_key", &s.captcha_site_key},
    };
    for (const auto& [key, field] : rows) {
        *field = setting(key);
        if (field->empty() && s.missing.empty())
            s.missing = key;
    }
    return s;
}

namespace {

// The broker's own words for a refusal, when its reply has them.
std::optional<std::string> refusal_message(const std::string& body)
{
    const std::optional<platform::Json> reply = platform::parse_json(body);
    if (!reply)
        return std::nullopt;
    const platform::Json* holder = &*reply;
    if (const platform::Json* error = platform::find_member(*reply, "error"); error && error->is_object())
        holder = error;
    const platform::Json* message = platform::find_member(*holder, "message");
    if (message && message->is_string() && !message->get<std::string>().empty())
        return message->get<std::string>();
    return std::nullopt;
}

}  // namespace

SignInResult request_session(const SignInSettings& settings, const std::string& email, const std::string& password,
                             const std::string& captcha_token)
{
    platform::Json data = platform::Json::object();
    data[settings.email_field] = email;
    data[settings.password_field] = password;
    data[settings.captcha_field] = captcha_token;
    platform::Json body = platform::Json::object();
    body["data"] = std::move(data);

    platform::HttpSession http;
    platform::HttpRequest req;
    req.method = "POST";
    req.url = settings.url;
    req.headers = {{"content-type", "application/json"}, {"accept", "application/json, text/plain, */*"}};
    req.body = body.dump(-1, ' ', true, platform::Json::error_handler_t::replace);
    const platform::HttpResponse resp = http.request(req);

    SignInResult result;
    if (resp.transport_failed()) {
        result.error = "The Olymp Trade sign-in got no reply: " + resp.error;
        return result;
    }
    if (auto it = resp.cookies.find(settings.cookie); it != resp.cookies.end() && !it->second.empty()) {
        result.session = it->second;
        return result;
    }
    result.error = refusal_message(resp.text).value_or("Olymp Trade refused the sign-in (HTTP " +
                                                       std::to_string(resp.status_code) + ").");
    return result;
}

bool session_is_valid(const std::string& session)
{
    try {
        const std::optional<platform::Json> reply = platform::parse_json(OLYM_check_user_data(session));
        const platform::Json* data = reply ? platform::find_member(*reply, "data") : nullptr;
        return data && data->is_object();
    } catch (const platform::NetworkError&) {
        return false;
    }
}

}  // namespace olymptrade_login
