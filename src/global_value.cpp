/*
 * Builds the one shared state from the settings on first use and supplies the error reporting and
 * small helpers that work on it. A caught error is unrolled into a chain of causes, turned into a
 * Python-style report, masked for output, and sorted into an outcome that decides whether a
 * message box appears. Console output goes through one locked writer, so reports from different
 * threads stay whole. The remaining functions derive file paths, payout lookups, page settings and
 * a log upload, mostly from values that other code has stored in the state beforehand.
 */
#include "global_value.h"

#include "login_object.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "ui_function.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <typeinfo>

namespace global_value {

namespace {

// Blanks at both ends are cut, so a setting of nothing but blanks counts as unset in the empty()
// checks. The envelope key is read without this helper and is not trimmed here.
std::string setting(const char* key)
{
    return platform::settings::value(QString::fromLatin1(key)).trimmed().toStdString();
}

// Callers append paths that start with "/", so "host//" becomes "host" and later "host/log.php". A
// text of slashes alone ends up empty, which means no server is set.
std::string without_trailing_slash(std::string text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// An explicit setting wins unchanged; otherwise base "host" gives "host/v.txt" and an empty base
// gives an empty address. The SharedState constructor passes in base.get(), which works only
// because base is declared before follower_version_check and so is initialised first.
std::string version_url(const std::string& base)
{
    std::string configured = setting("vendor/version_url");
    if (!configured.empty())
        return configured;
    return base.empty() ? std::string() : base + "/v.txt";
}

// Console lines from several threads must not interleave: each report is
// written in one piece.
std::mutex g_console_mutex;

void print_block(const std::string& text)
{
    std::lock_guard lock(g_console_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once so that a report is out before a message box holds up the calling thread.
    std::fflush(stdout);
}

std::string demangle(const char* name)
{
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    // The demangler allocates its result with malloc, so it must be released with free, after the
    // copy into result; on failure out is null, which free accepts, and the raw name is used.
    std::free(out);
    return result;
}

enum class Kind { Other, Network, BrowserVersion, ThreadClosed };

struct Link {
    std::string type;
    std::string message;
    Kind kind = Kind::Other;
};

// The error and the errors it was raised from, outermost first.
std::vector<Link> error_chain(std::exception_ptr error)
{
    std::vector<Link> chain;
    // The limit of 32 bounds the work and the report length; causes nested deeper are left out.
    while (error && chain.size() < 32) {
        std::exception_ptr next;
        Link link;
        // An exception_ptr can only be examined by throwing it again and catching it.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            link.type = demangle(typeid(e).name());
            link.message = e.what();
            // dynamic_cast also matches classes derived from these three; an error that matches
            // none keeps Kind::Other.
            if (dynamic_cast<const platform::NetworkError*>(&e))
                link.kind = Kind::Network;
            else if (dynamic_cast<const platform::BrowserVersionError*>(&e))
                link.kind = Kind::BrowserVersion;
            else if (dynamic_cast<const platform::ThreadClosed*>(&e))
                link.kind = Kind::ThreadClosed;
            // This throws only when e carries a nested error, which becomes the next link.
            // Otherwise next stays null and the loop ends.
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                next = std::current_exception();
            }
        } catch (...) {
            // Something thrown that is not a std::exception offers neither a message nor a cause,
            // so the chain stops here.
            link.type = "unknown error";
        }
        chain.push_back(std::move(link));
        error = next;
    }
    return chain;
}

bool contains(const std::string& text, std::string_view phrase)
{
    return text.find(phrase) != std::string::npos;
}

}  // namespace

// ============================== shared state ==============================

SharedState::SharedState()
    : base(without_trailing_slash(setting("vendor/base"))),
      follower_version_check(version_url(base.get())),
      key(platform::settings::value(QStringLiteral("vendor/envelope_key")).toStdString()),
      login_session(std::make_shared<login_object::login_session>()),
      quotex_host(setting("quotex/host")),
      winrate(std::make_shared<const WinrateTable>(WinrateTable::object())),
      signal_key(setting("mqtt/default_topic"))
{
}

SharedState::~SharedState() = default;

// The static is constructed once even if several threads arrive together. The start values are
// read from the settings at that moment, so the settings must be usable before the first call.
SharedState& state()
{
    static SharedState shared;
    return shared;
}

std::string leader_id_text(const platform::Json& id)
{
    if (id.is_string())
        return id.get<std::string>();
    if (id.is_number() && !id.is_boolean())
        return platform::py::str(id);
    return platform::py::dumps(id);
}

std::string request_key_text(const platform::Json& key)
{
    return platform::py::dumps(key);
}

// The result points into table, so the caller must keep its shared_ptr to that table while using
// it. An empty key list gives the table itself.
const platform::Json* winrate_find(const WinrateTable& table, std::initializer_list<std::string_view> keys)
{
    const platform::Json* at = &table;
    for (std::string_view k : keys) {
        at = platform::find_member(*at, k);
        if (!at)
            return nullptr;
    }
    return at;
}

// ========================= error-recording wrapper ========================

std::string error_report(std::string_view where, const std::exception_ptr& error)
{
    const std::vector<Link> chain = error_chain(error);
    std::string report;
    // Like Python: the deepest cause first, the error that reached us last.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // The joining sentence goes before every block but the first: an error A raised from B
        // prints B, the sentence, then A.
        if (it != chain.rbegin())
            report += "\nThe above exception was the direct cause of the following exception:\n\n";
        report += "Traceback (most recent call last):\n  in ";
        report += where;
        report += "\n";
        report += it->type;
        if (!it->message.empty()) {
            report += ": ";
            report += it->message;
        }
        report += "\n";
    }
    if (!report.empty() && report.back() == '\n')
        report.pop_back();
    return report;
}

// The whole chain is searched, so a network error wrapped in a general one is still Silent. The
// phrases catch errors of other types that carry only the text. Order matters: a chain with both a
// network and a browser version error gives Silent, not the Chrome box.
Outcome classify(const std::exception_ptr& error, const std::string& report)
{
    const std::vector<Link> chain = error_chain(error);
    auto any = [&](Kind kind) {
        for (const Link& l : chain)
            if (l.kind == kind)
                return true;
        return false;
    };
    if (any(Kind::Network) || contains(report, "Failed to establish a new connection") ||
        contains(report, "getaddrinfo failed"))
        return Outcome::Silent;
    if (any(Kind::BrowserVersion) || contains(report, "Current browser version is"))
        return Outcome::UpdateChrome;
    if (any(Kind::ThreadClosed) || contains(report, state().close_thread_raise))
        return Outcome::Silent;
    return Outcome::Reported;
}

Outcome record_error(std::string_view where, const std::exception_ptr& error)
{
    try {
        const std::string report = error_report(where, error);
        const std::string shown = platform::log::mask_secrets(report);
        // Printed before any box, so the console keeps it even if nobody
        // closes the box.
        print_block("------\n" + shown + "\n------\n");
        // Decided on the unmasked report, so that masking cannot remove a phrase classify looks
        // for; only the masked text is printed or shown.
        const Outcome outcome = classify(error, report);
        if (outcome == Outcome::UpdateChrome) {
            print_block("print mssssg\n");
            ui_function::message_box("Error Message", "Please Update Your Chrome", "", QMessageBox::Critical);
        } else if (outcome == Outcome::Reported) {
            print_block(shown + "\n");
            ui_function::message_box("Error Message", "Please Send TO Engineer", QString::fromStdString(shown),
                                     QMessageBox::Critical);
        }
        return outcome;
    } catch (...) {
        // Recording must never throw into a thread body or a slot.
        print_block("------\nerror while recording an error in " + std::string(where) + "\n------\n");
        return Outcome::Reported;
    }
}

// ================================ utilities ===============================

QString get_db()
{
    const auto& session = *state().login_session;
    const std::optional<std::string> broker = session.broker_name.get();
    const std::optional<std::string> email = session.Email.get();
    if (!broker || !email)
        throw std::runtime_error("get_db: no broker name or e-mail in the session record");
    return get_db(*broker, *email);
}

QString get_db(const std::string& broker, const std::string& email)
{
    // Broker name and e-mail come from outside: they are escaped one to one,
    // so the file stays in the per-user data folder and no two accounts share
    // it; a plain e-mail keeps the name its history was stored under. A very
    // long one lies in folders of its own there.
    const QString folder = QDir::cleanPath(platform::paths::app_data_dir());
    const QString name = platform::paths::escaped_file_path(broker + "_" + email) + QStringLiteral(".db");
    const QString path = folder + QLatin1Char('/') + name;
    // cleanPath resolves ".." and doubled separators, so a path it would change is refused. With
    // folder "/d/app", a name "../x.db" would clean to "/d/x.db", differ from path and throw.
    if (QDir::cleanPath(path) != path || !path.startsWith(folder + QLatin1Char('/')))
        throw std::runtime_error("get_db: the trade store name leaves the data folder");
    // Converted last, because the checks above compare paths written with "/".
    return QDir::toNativeSeparators(path);
}

QString _resource_path(const QString& relative_path)
{
    return QDir::toNativeSeparators(QDir::currentPath() + QDir::separator() + relative_path);
}

// The path under "image/" is returned even when no file is there, so a caller cannot take the
// result as proof that the file exists.
QString resource_path(const QString& relative_path)
{
    const QString direct = _resource_path(relative_path);
    if (QFileInfo::exists(direct)) {
        print_block(direct.toStdString() + "\n");
        return direct;
    }
    const QString in_images = _resource_path(QStringLiteral("image/") + relative_path);
    const bool found = QFileInfo::exists(in_images);
    print_block("image path " + in_images.toStdString() + "\n" +
                (found ? "image file found\n" : "image file missing\n"));
    return in_images;
}

void call_back_update_broker_connect(const platform::Json&)
{
    state().broker_connect_update.set(platform::time_seconds());
}

// A page that was never stored throws, while a stored page without usable settings gives nullopt,
// so callers can tell the two apart.
std::optional<platform::Json> Quotex_check_user_data()
{
    const std::optional<std::string> page = state().raw_Quotex_check_user_data.get();
    if (!page)
        throw std::runtime_error("Quotex_check_user_data: no settings page text stored");
    // The page carries the session (token, cookies): never print it as it is.
    const std::string bar = "-------\n\n\n\n";
    print_block(bar + platform::log::mask_secrets(*page) + "\n" + bar);

    static constexpr std::string_view marker = "window.settings = ";
    const std::size_t at = page->find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    // With the marker at offset 100, its 18 characters put begin at 118; for {"a":1}; the text
    // parsed is {"a":1}, without the semicolon.
    const std::size_t begin = at + marker.size();
    const std::size_t end = page->find(';', begin);
    if (end == std::string::npos)
        return std::nullopt;
    std::optional<platform::Json> settings = platform::parse_json(std::string_view(*page).substr(begin, end - begin));
    if (!settings || !settings->is_object())
        return std::nullopt;
    return settings;
}

std::string epoch_to_datetime(long long epoch_timestamp)
{
    const std::time_t t = static_cast<std::time_t>(epoch_timestamp);
    std::tm local{};
    // localtime_r fills the caller's own struct, whereas localtime shares one buffer between
    // threads. Four-digit years need 20 characters, well within the 64.
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d  %H:%M:%S", &local);
    return text;
}

QString get_local_path()
{
    return QDir::currentPath();
}

void send_log_to_server(const std::string& logtext)
{
    const SharedState& gv = state();
    // Copied once, so the empty check and the address below use the same value even if another
    // thread replaces base.
    const std::string base = gv.base.get();
    if (base.empty()) {
        print_block("log upload skipped: no vendor server address is set (vendor/base)\n");
        return;
    }
    platform::HttpSession session;
    if (const std::optional<platform::ProxyConfig> proxy = gv.proxies.get())
        session.set_proxy(*proxy);
    const platform::Form form = {{"logtext", logtext}, {"APP", std::string("follower")}};
    const platform::HttpResponse reply = session.post_form(base + "/log.php", form);
    // Only a failed transfer throws; the status and body of a reply are not looked at. Under
    // guarded() this error is classified as Silent, so a failed upload is printed without a box.
    if (reply.transport_failed())
        throw platform::NetworkError("Failed to establish a new connection: " + reply.error);
}

}  // namespace global_value
