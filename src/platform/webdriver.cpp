#include "platform/webdriver.h"

#include "platform/exit_hooks.h"
#include "platform/file_lock.h"
#include "platform/http_session.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/spawn.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

namespace {

constexpr const char* kLogger = "platform.webdriver";
constexpr const char* kW3cElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr const char* kLegacyElementKey = "ELEMENT";
// Time allowed for the browser to close and the driver to end after a quit.
constexpr auto kQuitTimeout = std::chrono::seconds(20);
constexpr auto kStopGrace = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

WebDriverError driver_error(const std::string& message)
{
    return WebDriverError("driver", message);
}

// The texts chromedriver uses when it cannot drive the browser's version.
bool is_version_mismatch(const std::string& message)
{
    return message.find("Current browser version is") != std::string::npos ||
           message.find("only supports Chrome version") != std::string::npos ||
           message.find("only supports Chromium version") != std::string::npos;
}

// Legacy status numbers of the errors that callers tell apart.
std::string legacy_code(int status)
{
    switch (status) {
    case 6: return "invalid session id";
    case 7: return "no such element";
    case 10: return "stale element reference";
    case 17: return "javascript error";
    case 21: return "timeout";
    case 28: return "script timeout";
    case 33: return "session not created";
    case 62: return "no such cookie";
    default: return "unknown error";
    }
}

std::string percent_encode_path(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string last_lines(const std::string& text)
{
    constexpr std::size_t limit = 2000;
    return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

long long ms(std::chrono::milliseconds d)
{
    return static_cast<long long>(d.count());
}

constexpr const char* kProfilePrefix = "browser-profile-";
constexpr const char* kProfileStarting = "browser-starting-";

// The browser's own home folder and per-user config, cache and data folders,
// in its profile folder (named HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
// XDG_DATA_HOME for the driver and the browser): whatever profile it is
// given, Chromium keeps its crash reports below the per-user config folder
// and dconf its cache below the per-user cache folder, and Chromium opens its
// certificate store read-write in ~/.pki/nssdb where that folder exists (the
// trader's own Chromium's, with their client certificates and trust
// settings), or else makes one below the per-user data folder. Left to the
// trader's folders, our browser would work on the trader's own store, and
// what it made would stay there once the profile is gone.
constexpr std::pair<const char*, const char*> kBrowserHomeFolders[] = {
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "xdg-config"},
    {"XDG_CACHE_HOME", "xdg-cache"},
    {"XDG_DATA_HOME", "xdg-data"},
};

// The lock of a profile folder of ours, held while the browser uses it: one
// on a file inside it, made by whoever locks it first, since a folder cannot
// be opened for writing and some file systems (NFS) lock only what is open
// for writing. The browser is given the folder as its data folder, where it
// leaves a file it does not know alone.
constexpr const char* kProfileLockFile = "pexaron-profile.lock";

// Locks the profile folder without waiting: the descriptor when this process
// holds the lock on the file that the folder's lock file name still leads
// to; -1 otherwise, with errno saying why (EWOULDBLOCK: in use; ENOENT: the
// folder, or the file that was locked, has been taken away meanwhile by a
// start clearing stale profiles).
int lock_profile(const std::string& folder)
{
    const std::string file = folder + "/" + kProfileLockFile;
    const int fd = try_lock_exclusive(file, LockTarget::FileOrNew);
    if (fd >= 0 && !names_open_file(file, fd)) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// Why the browser cannot start when no profile folder of ours can be locked
// in the cache folder: errno `error` of the lock.
std::string profile_lock_refusal(const std::string& cache, int error)
{
    return "The browser cannot start: no profile folder of its own in " + cache + " can be locked: " +
           std::strerror(error) +
           ". The browser's profile lies in the program's cache folder, whose file system must take locks (on an "
           "NFS mount, its lock service must run; or set XDG_CACHE_HOME to a folder on a local disk).";
}

// An older version of this program locked a profile folder itself; where the
// file system takes that lock, it is taken too, so that such a program and
// this one leave each other's browser profiles alone. -1 when it is not held.
int lock_folder_itself(const std::string& folder)
{
    return try_lock_exclusive(folder, LockTarget::Folder);
}

// Whether a folder's name is one a profile folder of ours is given.
bool profile_folder_name(const std::string& name)
{
    return name.rfind(kProfilePrefix, 0) == 0 || name.rfind(kProfileStarting, 0) == 0;
}

// Where the browser keeps what it caches for our profile folders (in
// `profiles`) outside them: a profile below the per-user config folder gets
// its cache at the same path below the per-user cache folder, so with the
// config folder set to the home folder the caches of our profiles land in
// "<cache>/.cache/pexaron-signal/", outside the profiles we remove. It makes
// that folder even when told to keep the cache in the profile. `shared` is
// the folder there that mirrors the per-user cache folder itself: every
// browser whose profile lies in the cache folder keeps its caches below it,
// so only what lies below it and is named as ours is ours. (A browser we
// start now has config and cache folders of its own, see
// kBrowserHomeFolders, so only one that an earlier run started with the
// trader's folders keeps its caches there.)
struct CacheBeside {
    std::filesystem::path folder;  // empty: the caches stay in the profiles
    QString shared;
};

CacheBeside browser_cache_beside(const std::filesystem::path& profiles)
{
    const QString config = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QString cache = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    const QString ours = QDir::cleanPath(QString::fromStdString(profiles.string()));
    if (config.isEmpty() || !ours.startsWith(config + QLatin1Char('/')))
        return {};
    const QString beside = QDir::cleanPath(cache + QLatin1Char('/') + QDir(config).relativeFilePath(ours));
    if (beside == ours)
        return {};
    return {beside.toStdString(), QDir::cleanPath(cache + QLatin1Char('/') + QDir(config).relativeFilePath(cache))};
}

// Removes what the browser kept beside our profiles (see
// browser_cache_beside) for each profile that is gone, then the folders of
// ours made for it once they are empty.
void remove_caches_beside(const std::filesystem::path& profiles)
{
    const CacheBeside beside = browser_cache_beside(profiles);
    if (beside.folder.empty())
        return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(beside.folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!profile_folder_name(name) || entry.is_symlink(ec) || !entry.is_directory(ec) ||
            std::filesystem::symlink_status(profiles / name, ec).type() != std::filesystem::file_type::not_found)
            continue;
        std::error_code gone;
        std::filesystem::remove_all(entry.path(), gone);
        if (gone)
            log::warning(kLogger, "an old browser cache could not be removed: " + gone.message());
    }
    // Only the empty folders named as ours go (rmdir refuses any other):
    // those below the mirror of the cache folder, which stays, as does the
    // cache folder itself.
    const QString cache = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    for (std::filesystem::path folder = beside.folder;; folder = folder.parent_path()) {
        const QString name = QString::fromStdString(folder.string());
        if (!name.startsWith(beside.shared + QLatin1Char('/')) || !name.startsWith(cache + QLatin1Char('/')) ||
            ::rmdir(folder.c_str()) != 0)
            break;
    }
}

// The texts of a JSON list of texts; nullopt for any other text.
std::optional<std::vector<std::string>> text_list(const QString& text)
{
    const std::optional<Json> list = parse_json(text.toStdString());
    if (!list || !list->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const Json& item : *list) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The switches the browser starts with, before those the driver's session
// adds: the caller's, the one that hides automation when asked, then those
// of the setting "browser/extra_args" (a bad setting throws).
std::vector<std::string> browser_switches(const ChromeOptions& chrome)
{
    std::vector<std::string> args = chrome.args;
    if (chrome.hide_automation)
        args.push_back("--disable-blink-features=AutomationControlled");
    for (std::string& a : browser_extra_args())
        args.push_back(std::move(a));
    return args;
}

// The environment of the driver and of the browser it starts: ours without
// the proxies, with a home folder and per-user folders of the browser's own
// in its profile (see kBrowserHomeFolders). The X authority file stays the
// one an X client of ours reads, by default the one in our home folder, so
// the browser still reaches the display. The program's own folders stay as
// they are.
std::vector<std::string> browser_environment(const std::string& profile_dir)
{
    std::vector<std::string> env = environment_without_proxies();
    const auto set = [&env](const std::string& variable, const std::string& value) {
        const std::string prefix = variable + "=";
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
                  env.end());
        env.push_back(prefix + value);
    };
    const char* home = std::getenv("HOME");
    if (!std::getenv("XAUTHORITY") && home)
        set("XAUTHORITY", std::string(home) + "/.Xauthority");
    for (const auto& [variable, folder] : kBrowserHomeFolders)
        set(variable, profile_dir + "/" + folder);
    return env;
}

std::mutex& user_id_mutex()
{
    static std::mutex m;
    return m;
}

UserIdSource& user_id_source()
{
    static UserIdSource source;
    return source;
}

uid_t effective_user_id()
{
    std::lock_guard lock(user_id_mutex());
    return user_id_source() ? user_id_source()() : geteuid();
}

}  // namespace

std::vector<std::string> browser_extra_args()
{
    const QString key = QStringLiteral("browser/extra_args");
    const QString read = settings::value(key).trimmed();
    if (read.isEmpty())
        return {};
    // The line as written first: the INI reader takes the quotes out of a
    // JSON list written plainly, and splits it at commas between its texts.
    // A list written as a quoted INI text reads whole.
    for (const QString& text : {settings::written_value(key), read}) {
        if (std::optional<std::vector<std::string>> list = text_list(text))
            return std::move(*list);
    }
    throw BrowserSettingError("The setting browser/extra_args must be a JSON list of texts, such as "
                              "browser/extra_args=[\"--no-sandbox\"]");
}

std::optional<std::string> sandbox_refusal(uid_t effective_uid, const std::vector<std::string>& switches)
{
    if (effective_uid != 0)
        return std::nullopt;
    // Chromium also takes a switch with a value ("--no-sandbox=1").
    const bool no_sandbox = std::any_of(switches.begin(), switches.end(), [](const std::string& a) {
        return a == "--no-sandbox" || a.rfind("--no-sandbox=", 0) == 0;
    });
    if (no_sandbox)
        return std::nullopt;
    return "Chromium does not run as root with its sandbox on. Run the program as a normal user, or turn the "
           "sandbox off in the settings file: browser/extra_args=[\"--no-sandbox\"]";
}

UserIdSource set_user_id_source(UserIdSource source)
{
    std::lock_guard lock(user_id_mutex());
    return std::exchange(user_id_source(), std::move(source));
}

// ============================ driver process ==============================

// One chromedriver process in a process group of its own (the browsers it
// starts join that group), its output drained on a thread of its own so the
// driver never blocks on a full pipe.
struct WebDriver::Process {
    pid_t pid = -1;
    int port = 0;
    int out_fd = -1;
    int wake_fd = -1;
    std::thread drain;
    std::mutex mutex;  // guards stopped
    bool stopped = false;
    // The browser profile (cookies, storage) lives in a private folder of
    // ours, removed once the browser is gone; chromedriver would remove its
    // own only some time after the session ended. The folder is locked while
    // it is in use (see lock_profile; and itself where that lock is taken,
    // see lock_folder_itself), so a later start can tell the folders that a
    // killed run left behind (see remove_stale_profiles).
    std::string profile_dir;
    int profile_lock = -1;
    int profile_folder_lock = -1;

    void make_profile_dir()
    {
        const std::string cache = paths::cache_dir().toStdString();
        for (int attempt = 0;; ++attempt) {
            // Made under its own name (a new name, nothing renamed: some
            // file systems refuse a rename that must not replace), locked,
            // and kept only when the name of its lock file still leads to
            // the file locked: an earlier start clearing stale profiles may
            // have taken it before it was locked.
            std::string name = cache + "/" + kProfilePrefix + "XXXXXX";
            if (!mkdtemp(name.data()))
                throw BrowserProfileError("The browser cannot start: no profile folder of its own can be made in " +
                                          cache + ": " + std::strerror(errno));
            const int fd = lock_profile(name);
            const int e = errno;
            if (fd >= 0) {
                profile_dir = name;
                profile_lock = fd;
                profile_folder_lock = lock_folder_itself(name);
                make_browser_home_folders();
                return;
            }
            if (e != EWOULDBLOCK && e != ENOENT) {
                std::error_code ec;
                std::filesystem::remove_all(name, ec);
                throw BrowserProfileError(profile_lock_refusal(cache, e));
            }
            // Locked or taken away by a start clearing stale profiles, which
            // removes it.
            if (attempt >= 10)
                throw BrowserProfileError("The browser cannot start: each profile folder it made in " + cache +
                                          " was taken away before it was locked");
        }
    }

    // Private like the profile, and made before the browser would make them
    // with its own mode.
    void make_browser_home_folders() const
    {
        for (const auto& [variable, folder] : kBrowserHomeFolders) {
            const QString dir = QString::fromStdString(profile_dir + "/" + folder);
            if (!QFileInfo(paths::private_dir(dir)).isDir())
                throw BrowserProfileError("The browser cannot start: the folder " + dir.toStdString() +
                                          " of its profile cannot be made");
        }
    }

    ~Process() { stop(); }

    void launch(const std::string& path, Clock::time_point deadline)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw driver_error(std::string("cannot make a pipe for the browser driver: ") + std::strerror(errno));
        // Port 0: the driver picks a free loopback port and tells us which.
        // It accepts local connections only. It leads a process group that
        // the browsers it starts join, it dies with this process, and neither
        // it nor the browser sees the environment's proxies: the program's
        // own connections never take them either.
        SpawnSpec spec;
        spec.program = path;
        spec.args = {"--port=0"};
        spec.environment = browser_environment(profile_dir);
        spec.stdout_fd = fds[1];
        spec.stderr_fd = fds[1];
        spec.own_process_group = true;
        pid_t child = -1;
        int rc = 0;
        try {
            child = spawn_tied(spec);
        } catch (const std::system_error& e) {
            rc = e.code().value();
        }
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw driver_error("cannot start the browser driver " + path + ": " + std::strerror(rc));
        }
        pid = child;
        out_fd = fds[0];
        wake_fd = eventfd(0, EFD_CLOEXEC);
        try {
            port = wait_for_port(deadline);
        } catch (...) {
            stop();
            throw;
        }
        drain = std::thread([this] { drain_output(); });
    }

    // Reads the driver's output until it says on which port it listens.
    int wait_for_port(Clock::time_point deadline)
    {
        static const std::regex started(R"(started successfully on port (\d+))");
        std::string seen;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                throw driver_error("the browser driver did not start in time: " + last_lines(seen));
            pollfd p{out_fd, POLLIN, 0};
            const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                continue;
            const ssize_t got = read(out_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw driver_error("the browser driver ended before it listened: " + last_lines(seen));
            seen.append(buffer, static_cast<std::size_t>(got));
            std::smatch m;
            if (std::regex_search(seen, m, started))
                return std::stoi(m[1].str());
            if (seen.size() > 65536)
                seen.erase(0, seen.size() - 4096);
        }
    }

    void drain_output()
    {
        char buffer[4096];
        for (;;) {
            pollfd p[2] = {{out_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            const int n = poll(p, wake_fd >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (p[1].revents & POLLIN))
                return;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = read(out_fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return;
            }
        }
    }

    // Waits until the driver has ended, without reaping it (so its process
    // group cannot be reused meanwhile); false at the deadline.
    bool wait_exited(std::chrono::milliseconds timeout) const
    {
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid;
        }
        pollfd p{pidfd, POLLIN, 0};
        int n;
        do {
            n = poll(&p, 1, static_cast<int>(timeout.count()));
        } while (n < 0 && errno == EINTR);
        close(pidfd);
        return n > 0;
    }

    // Ends the driver and every process of its group: when the driver was
    // asked to shut down it gets time to do so (and tidy up after itself),
    // else a polite SIGTERM; then SIGKILL for whatever is left. Idempotent
    // and safe from any thread.
    void stop(bool asked_to_exit = false) noexcept
    {
        {
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            stopped = true;
        }
        if (pid > 0) {
            if (!(asked_to_exit && wait_exited(kStopGrace))) {
                kill(-pid, SIGTERM);
                wait_exited(kStopGrace);
            }
            // The driver is still unreaped, so the group id is still ours.
            kill(-pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (wake_fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t w = write(wake_fd, &one, sizeof one);
        }
        if (drain.joinable()) {
            if (drain.get_id() == std::this_thread::get_id())
                drain.detach();
            else
                drain.join();
        }
        if (out_fd >= 0)
            close(out_fd);
        if (wake_fd >= 0)
            close(wake_fd);
        out_fd = wake_fd = -1;
        pid = -1;
        port = 0;
        if (!profile_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(profile_dir, ec);
            remove_caches_beside(std::filesystem::path(profile_dir).parent_path());
        }
        for (int* lock : {&profile_lock, &profile_folder_lock}) {
            if (*lock >= 0)
                close(*lock);
            *lock = -1;
        }
    }
};

// ================================ session =================================

std::string WebDriver::css_for(By by, const std::string& value)
{
    switch (by) {
    case By::CssSelector:
        return value;
    case By::TagName:
        return value;
    case By::Name: {
        std::string out = "[name=\"";
        for (char c : value) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (c == '\n') {
                out += "\\a ";
                continue;
            }
            out += c;
        }
        return out + "\"]";
    }
    case By::ClassName: {
        // An identifier: everything but letters, digits, '-' and '_' escaped,
        // and a leading digit written as a code point.
        std::string out = ".";
        for (std::size_t i = 0; i < value.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(value[i]);
            if (std::isalpha(c) || c == '-' || c == '_' || c >= 0x80 || (std::isdigit(c) && i > 0)) {
                out += static_cast<char>(c);
            } else if (std::isdigit(c)) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\%x ", c);
                out += buf;
            } else {
                out += '\\';
                out += static_cast<char>(c);
            }
        }
        return out;
    }
    }
    return value;
}

Json WebDriver::new_session_request(const Options& options, std::vector<std::string> args,
                                    const std::string& profile_dir) const
{
    const ChromeOptions& chrome = options.chrome;
    Json goog = Json::object();
    std::vector<std::string> exclude = chrome.exclude_switches;
    if (chrome.hide_automation)
        exclude.push_back("enable-automation");
    const bool own_profile = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("--user-data-dir", 0) == 0;
    });
    // The driver speaks to the browser over a pipe rather than a loopback
    // port: the browser then listens nowhere, and it ends when the driver
    // ends, even when the driver is killed.
    const bool own_debugging = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("--remote-debugging-", 0) == 0;
    });
    if (!own_debugging)
        args.push_back("--remote-debugging-pipe");
    // The browser's disk cache lies in our profile too, so it goes with it:
    // left to itself the browser may keep it elsewhere (see
    // browser_cache_beside).
    const bool own_cache = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("--disk-cache-dir", 0) == 0;
    });
    if (!own_profile && !profile_dir.empty()) {
        args.push_back("--user-data-dir=" + profile_dir);
        if (!own_cache)
            args.push_back("--disk-cache-dir=" + profile_dir + "/cache");
    }
    goog["args"] = args;
    if (!exclude.empty())
        goog["excludeSwitches"] = exclude;
    std::string binary = chrome.binary;
    if (binary.empty())
        binary = settings::value(QStringLiteral("browser/chrome")).trimmed().toStdString();
    if (!binary.empty())
        goog["binary"] = binary;
    for (auto it = chrome.experimental.begin(); it != chrome.experimental.end(); ++it)
        goog[it.key()] = it.value();
    // The browser never offers to keep a password typed into a sign-in page
    // (nor checks it against leaked ones): the trader's broker login is the
    // program's to keep. These join any preferences the caller gave.
    Json& prefs = goog["prefs"];
    if (!prefs.is_object())
        prefs = Json::object();
    prefs["credentials_enable_service"] = false;
    prefs["profile.password_manager_enabled"] = false;
    prefs["profile.password_manager_leak_detection"] = false;
    const Json performance = {{"performance", "ALL"}};
    if (legacy_) {
        goog["w3c"] = false;
        Json desired = {{"browserName", "chrome"}, {"goog:chromeOptions", goog}};
        if (chrome.performance_log)
            desired["loggingPrefs"] = performance;
        return {{"desiredCapabilities", desired}};
    }
    Json always = {{"browserName", "chrome"},
                   {"pageLoadStrategy", "normal"},
                   {"timeouts", {{"pageLoad", ms(options.page_load_timeout)}, {"script", ms(options.script_timeout)}}},
                   {"goog:chromeOptions", goog}};
    if (chrome.performance_log)
        always["goog:loggingPrefs"] = performance;
    return {{"capabilities", {{"alwaysMatch", always}}}};
}

int WebDriver::remove_stale_profiles()
{
    const std::filesystem::path cache = paths::cache_dir().toStdString();
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache, ec)) {
        const std::string name = entry.path().filename().string();
        const bool ours = profile_folder_name(name);
        if (!ours || entry.is_symlink(ec) || !entry.is_directory(ec))
            continue;
        // A folder whose lock we get belongs to no running browser. (One
        // that a start is just making may be taken before it is locked; that
        // start then finds its lock file's name leading to no file it locked
        // and makes another. Those named "browser-starting-", and those
        // without a lock file, older starts left.)
        const int folder_lock = lock_folder_itself(entry.path().string());
        if (folder_lock < 0 && errno == EWOULDBLOCK)
            continue;  // in use by an older version's browser
        const int fd = lock_profile(entry.path().string());
        if (fd >= 0) {
            std::error_code gone;
            std::filesystem::remove_all(entry.path(), gone);
            close(fd);
            if (!gone)
                ++removed;
            else
                log::warning(kLogger, "an old browser profile could not be removed: " + gone.message());
        } else if (errno != EWOULDBLOCK && errno != ENOENT) {
            log::warning(kLogger, "whether a browser still uses the profile " + entry.path().string() +
                                      " cannot be told: " + std::strerror(errno));
        }
        if (folder_lock >= 0)
            close(folder_lock);
    }
    remove_caches_beside(cache);
    return removed;
}

WebDriver::WebDriver(Options options) : legacy_(options.chrome.legacy_protocol)
{
    // A command may wait for a page load or a script, plus time to answer.
    command_timeout_ = std::max(options.page_load_timeout, options.script_timeout) + std::chrono::seconds(30);
    std::string path = options.driver_path;
    if (path.empty())
        path = settings::value(QStringLiteral("browser/chromedriver")).trimmed().toStdString();
    if (path.empty())
        path = "chromedriver";
    // Before anything runs: a bad setting throws here, and a browser that
    // would refuse to start as this user is not started (its sandbox is the
    // trader's to turn off).
    const std::vector<std::string> switches = browser_switches(options.chrome);
    if (const std::optional<std::string> why = sandbox_refusal(effective_user_id(), switches))
        throw BrowserSandboxError(*why);
    const auto start_deadline = Clock::now() + options.start_timeout;
    std::shared_ptr<Process> process;
    Json request;
    for (int attempt = 1;; ++attempt) {
        process = std::make_shared<Process>();
        process->make_profile_dir();
        request = new_session_request(options, switches, process->profile_dir);
        try {
            process->launch(path, start_deadline);
            break;
        } catch (const std::exception& e) {
            // The driver picks its port itself and can lose it to a program
            // that binds the same port a moment earlier; another start then
            // picks another port.
            const std::string what = e.what();
            const bool port_taken = what.find("port not available") != std::string::npos ||
                                    what.find("Address already in use") != std::string::npos;
            if (!port_taken || attempt >= 5)
                throw;
        }
    }
    {
        std::lock_guard lock(mutex_);
        process_ = process;
    }
    // A browser still open when the program ends is closed with it.
    exit_hook_ = ExitHooks::instance().add(std::weak_ptr<void>(process), [weak = std::weak_ptr<Process>(process)] {
        if (auto p = weak.lock())
            p->stop();
    });
    try {
        open_session(request, options);
    } catch (...) {
        quit();
        throw;
    }
}

void WebDriver::open_session(const Json& request, const Options& options)
{
    HttpSession http;
    HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(driver_port()) + "/session";
    req.json = request;
    req.timeout = std::max(options.start_timeout, std::chrono::milliseconds(1000));
    const HttpResponse resp = http.request(req);
    if (resp.transport_failed())
        throw driver_error("the browser driver did not open a session: " + resp.error);
    const std::optional<Json> reply = resp.json();
    if (!reply || !reply->is_object())
        throw driver_error("the browser driver gave no session (HTTP " + std::to_string(resp.status_code) + ")");
    std::string message;
    const Json* value = find_member(*reply, "value");
    const Json* status = find_member(*reply, "status");
    if (status && status->is_number_integer() && status->get<int>() != 0) {
        message = value && value->is_object() ? value->value("message", std::string()) : std::string();
    } else if (value && value->is_object() && value->contains("error")) {
        message = value->value("message", value->value("error", std::string()));
    }
    if (message.empty() && resp.status_code >= 400)
        message = "HTTP " + std::to_string(resp.status_code);
    if (!message.empty()) {
        if (is_version_mismatch(message))
            throw BrowserVersionError(message);
        throw WebDriverError("session not created", "the browser session was not created: " + message);
    }
    std::string id;
    if (const Json* sid = find_member(*reply, "sessionId"); sid && sid->is_string())
        id = sid->get<std::string>();
    if (value && value->is_object()) {
        if (const Json* sid = find_member(*value, "sessionId"); sid && sid->is_string())
            id = sid->get<std::string>();
        const Json* caps = find_member(*value, "capabilities");
        capabilities_ = caps ? *caps : *value;
    }
    if (id.empty())
        throw driver_error("the browser driver answered without a session id");
    {
        std::lock_guard lock(mutex_);
        session_id_ = id;
    }
    if (legacy_) {
        command("POST", "/timeouts", Json{{"type", "page load"}, {"ms", ms(options.page_load_timeout)}});
        command("POST", "/timeouts", Json{{"type", "script"}, {"ms", ms(options.script_timeout)}});
    }
}

WebDriver::~WebDriver()
{
    quit();
}

void WebDriver::quit() noexcept
{
    std::string id;
    std::shared_ptr<Process> process;
    {
        std::lock_guard lock(mutex_);
        id.swap(session_id_);
        process.swap(process_);
    }
    if (!process)
        return;
    bool asked_to_exit = false;
    try {
        if (process->port > 0) {
            // A session of its own, so a command still running on another
            // thread does not hold the quit up.
            HttpSession http;
            const std::string base = "http://127.0.0.1:" + std::to_string(process->port);
            if (!id.empty()) {
                HttpRequest req;
                req.method = "DELETE";
                req.url = base + "/session/" + id;
                req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kQuitTimeout);
                if (http.request(req).transport_failed())
                    log::warning(kLogger, "the browser session did not end cleanly; stopping its driver");
            }
            HttpRequest shutdown;
            shutdown.url = base + "/shutdown";
            shutdown.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace);
            const HttpResponse resp = http.request(shutdown);
            asked_to_exit = resp.status_code >= 200 && resp.status_code < 300;
        }
    } catch (...) {
    }
    process->stop(asked_to_exit);
    ExitHooks::instance().remove(exit_hook_);
}

bool WebDriver::running() const
{
    std::lock_guard lock(mutex_);
    return process_ != nullptr;
}

std::string WebDriver::session_id() const
{
    std::lock_guard lock(mutex_);
    return session_id_;
}

int WebDriver::driver_port() const
{
    std::lock_guard lock(mutex_);
    return process_ ? process_->port : 0;
}

int WebDriver::driver_pid() const
{
    std::lock_guard lock(mutex_);
    return process_ ? static_cast<int>(process_->pid) : -1;
}

Json WebDriver::command(const char* method, const std::string& path, const std::optional<Json>& body)
{
    std::string id;
    std::shared_ptr<Process> process;
    {
        std::lock_guard lock(mutex_);
        id = session_id_;
        process = process_;
    }
    if (!process || id.empty())
        throw WebDriverError("invalid session id", "the browser session has ended");
    log::debug(kLogger, std::string(method) + " " + path);
    HttpSession http;
    HttpRequest req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(process->port) + "/session/" + id + path;
    if (body)
        req.json = *body;
    req.timeout = command_timeout_;
    const HttpResponse resp = http.request(req);
    if (resp.transport_failed())
        throw driver_error("the browser driver did not answer: " + resp.error);
    const std::optional<Json> reply = resp.json();
    if (!reply || !reply->is_object())
        throw driver_error("the browser driver answered HTTP " + std::to_string(resp.status_code) + " without JSON");
    const Json* value = find_member(*reply, "value");
    const Json* status = find_member(*reply, "status");
    if (status && status->is_number_integer()) {  // legacy envelope
        const int s = status->get<int>();
        if (s != 0) {
            std::string message = value && value->is_object() ? value->value("message", std::string()) : "";
            throw WebDriverError(legacy_code(s), message.empty() ? legacy_code(s) : message);
        }
        return value ? *value : Json();
    }
    if (value && value->is_object() && value->contains("error") && resp.status_code >= 400) {
        const std::string code = value->value("error", std::string("unknown error"));
        const std::string message = value->value("message", code);
        throw WebDriverError(code, message);
    }
    if (resp.status_code >= 400)
        throw WebDriverError("unknown error", "the browser driver answered HTTP " + std::to_string(resp.status_code));
    return value ? *value : Json();
}

std::string WebDriver::element_path(const WebElement& element, const char* tail) const
{
    return "/element/" + percent_encode_path(element.id) + tail;
}

void WebDriver::get(const std::string& url)
{
    command("POST", "/url", Json{{"url", url}});
}

std::string WebDriver::current_url()
{
    const Json v = command("GET", "/url");
    return v.is_string() ? v.get<std::string>() : std::string();
}

void WebDriver::refresh()
{
    command("POST", "/refresh", Json::object());
}

std::string WebDriver::page_source()
{
    const Json v = command("GET", "/source");
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::vector<WebElement> WebDriver::find_elements(By by, const std::string& value)
{
    const std::string using_ = by == By::TagName ? "tag name" : "css selector";
    const Json found = command("POST", "/elements", Json{{"using", using_}, {"value", css_for(by, value)}});
    std::vector<WebElement> out;
    if (!found.is_array())
        return out;
    for (const Json& ref : found) {
        if (!ref.is_object())
            continue;
        for (const char* key : {kW3cElementKey, kLegacyElementKey}) {
            if (const Json* id = find_member(ref, key); id && id->is_string()) {
                out.push_back({id->get<std::string>(), ref});
                break;
            }
        }
    }
    return out;
}

void WebDriver::clear(const WebElement& element)
{
    command("POST", element_path(element, "/clear"), Json::object());
}

void WebDriver::send_keys(const WebElement& element, const std::string& text)
{
    if (legacy_)
        command("POST", element_path(element, "/value"), Json{{"value", Json::array({text})}});
    else
        command("POST", element_path(element, "/value"), Json{{"text", text}});
}

void WebDriver::click(const WebElement& element)
{
    command("POST", element_path(element, "/click"), Json::object());
}

void WebDriver::submit(const WebElement& element)
{
    // WebDriver has no submit command: find the element's form and submit it
    // as a browser does, letting the form's own submit handlers run first.
    static const char* script =
        "var f = arguments[0];"
        "while (f && f.nodeName !== 'FORM') { f = f.parentNode; }"
        "if (!f) { throw new Error('the element is not inside a form'); }"
        "var e = new Event('submit', {bubbles: true, cancelable: true});"
        "if (f.dispatchEvent(e)) { HTMLFormElement.prototype.submit.call(f); }"
        "return true;";
    execute_script(script, Json::array({element.reference}));
}

Json WebDriver::execute_script(const std::string& script, const Json& args)
{
    const Json body{{"script", script}, {"args", args.is_array() ? args : Json::array()}};
    return command("POST", legacy_ ? "/execute" : "/execute/sync", body);
}

std::vector<Json> WebDriver::get_cookies()
{
    const Json list = command("GET", "/cookie");
    std::vector<Json> out;
    if (list.is_array())
        for (const Json& c : list)
            out.push_back(c);
    return out;
}

std::optional<Json> WebDriver::get_cookie(const std::string& name)
{
    try {
        Json c = command("GET", "/cookie/" + percent_encode_path(name));
        // Legacy mode answers a missing cookie with null instead of an error.
        if (!c.is_object())
            return std::nullopt;
        return c;
    } catch (const WebDriverError& e) {
        if (e.code == "no such cookie")
            return std::nullopt;
        throw;
    }
}

void WebDriver::add_cookie(const Json& cookie)
{
    command("POST", "/cookie", Json{{"cookie", cookie}});
}

void WebDriver::delete_all_cookies()
{
    command("DELETE", "/cookie");
}

std::vector<Json> WebDriver::log_entries(const std::string& type)
{
    // The log command is a driver extension: "/se/log" in W3C mode.
    const Json list = command("POST", legacy_ ? "/log" : "/se/log", Json{{"type", type}});
    std::vector<Json> out;
    if (list.is_array())
        for (const Json& e : list)
            out.push_back(e);
    return out;
}

}  // namespace platform
