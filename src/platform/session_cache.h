#pragma once
// The broker session cache: for each account e-mail, the last session a
// broker's password login returned, kept across runs. One small SQLite file
// per broker client in the per-user cache folder (mode 0600), one table
// "session" (email primary key, session), the session value sealed with
// user_protect. Every value goes in as a bound parameter.
//
// A file already at the cache's place that is not this user's own private
// SQLite file (a symbolic link, another owner, a mode open to others, more
// than one name, not a database) is left as it is and the cache stays off:
// nothing is read from it or written to it, and a warning is logged.
//
// Safe to use from any thread; several caches (in this process or another)
// may use one file at once, SQLite's file locks order their writes.
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace platform {

// A cache file of our own that cannot be opened, or a statement on it that
// failed.
struct SessionCacheError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SessionCache {
public:
    // The cache files of the broker clients.
    static constexpr const char* kQuotex = ".quotex_client";
    static constexpr const char* kOlympTrade = ".olymptrade_client";
    static constexpr const char* kPocketOption = ".pocketoption_client";

    // Opens the cache file `name` (a plain file name, such as kQuotex) in
    // paths::cache_dir(), creating it with mode 0600 when absent, and makes
    // its table when absent ("create table if not exists session (...)").
    // Throws SessionCacheError when a file of our own cannot be opened or its
    // table not made (a folder that cannot be written), std::invalid_argument
    // for a name that is not a plain file name. A planted or foreign file
    // throws nothing: the cache is off (active() false).
    explicit SessionCache(const std::string& name);
    ~SessionCache();
    SessionCache(const SessionCache&) = delete;
    SessionCache& operator=(const SessionCache&) = delete;

    // The broker client's _get_session: the session cached for the e-mail
    // (matched exactly, letter case included), unsealed. nullopt when there
    // is no row, when the cache is off, or when the sealed value cannot be
    // unsealed by this user (another user's, or altered). A value that was
    // never sealed (written in clear by someone) is returned unchanged.
    // Throws SessionCacheError when the query fails.
    std::optional<std::string> get_session(const std::string& email);
    // The broker client's _input_session: stores the session sealed, adding
    // the e-mail's row or replacing its value. Does nothing when the cache is
    // off. Throws SessionCacheError when the value cannot be sealed (it is
    // never stored in clear) or neither the insert nor the update succeeds.
    void input_session(const std::string& email, const std::string& session);

    // Whether a cache file is in use.
    bool active() const;
    // Where the cache file is (or would be).
    QString path() const { return path_; }

private:
    QString path_;
    mutable std::mutex mutex_;  // guards db_
    sqlite3* db_ = nullptr;
};

}  // namespace platform
