/*
 * Keeps one sealed session text per e-mail in a private SQLite file. The constructor opens or
 * creates the file, checks it through its own descriptor, lets SQLite open it by name, confirms
 * both are the same file and only then makes the table. A file it refuses leaves db_ null, which
 * turns reads and writes into no-ops. Reads and writes share the one connection under mutex_,
 * sealing on the way in and unsealing on the way out.
 */
#include "platform/session_cache.h"

#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/user_protect.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view kLogger = "platform.session_cache";
// SQLite does not enforce the CHAR lengths, so a sealed value longer than 200 characters is still
// stored whole.
constexpr const char* kCreate = "create table if not exists session (email  CHAR(100)  PRIMARY KEY ,session  CHAR(200));";
// The first 16 bytes of every SQLite 3 database file.
constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// How long SQLite keeps retrying when another connection holds the file's lock, before the
// statement fails.
constexpr int kBusyTimeoutMs = 30 * 1000;

// Owns a file descriptor and closes it on scope exit; a negative one, from a failed open, is only
// carried.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The name is appended to the cache folder, so a slash or ".." could lead out of it, and a NUL
// would cut the path short in the C calls.
bool plain_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Opens the file without following a link and without blocking on a
// special file, creating it (0600) when absent.
int open_or_create(const QByteArray& native)
{
    // Two rounds cover a race: the file is absent, another process creates it first, O_EXCL fails
    // with EEXIST, and the second round opens that file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // With O_NOFOLLOW a symbolic link fails with ELOOP, which the constructor tells apart from
        // other errors.
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made >= 0) {
            ::fchmod(made, 0600);
            return made;
        }
        if (errno != EEXIST)
            return made;
        // Made by another cache meanwhile: open that one.
    }
    return -1;
}

// Why the opened file is not ours to use; empty when it is.
std::string refusal(int fd, const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return "it is not a plain file";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    // Any group or other bit counts: 0640 & 077 is 040 and is refused, while 0600 gives 0.
    if ((st.st_mode & 077) != 0)
        return "others may read or write it";
    if (st.st_nlink != 1)
        return "it has more than one name";
    if (st.st_size == 0)
        return {};  // a new cache, made a database below
    // Read through the descriptor, not the name, so the bytes come from the same file that st
    // describes.
    char header[sizeof kHeader];
    if (st.st_size < static_cast<off_t>(sizeof header) || ::pread(fd, header, sizeof header, 0) != sizeof header ||
        std::memcmp(header, kHeader, sizeof header) != 0)
        return "it is not a database";
    return {};
}

// sqlite3_open_v2 leaves the handle null when it cannot allocate one, hence the fallback text.
std::string sqlite_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// One prepared statement, finalised on every road out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw SessionCacheError("session cache statement failed: " + sqlite_error(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::string_view text)
    {
        // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary
        // string may be gone before step() runs.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(stmt_); }
    // Columns count from 0, and an SQL NULL gives nullopt. The byte count is asked for after the
    // text, so it measures the UTF-8 form.
    std::optional<std::string> text(int i) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        if (!t)
            return std::nullopt;
        return std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

SessionCache::SessionCache(const std::string& name)
{
    if (!plain_file_name(name))
        throw std::invalid_argument("a session cache name must be a plain file name");
    path_ = paths::cache_dir() + QLatin1Char('/') + QString::fromStdString(name);
    // SQLite refuses a link anywhere in the path it opens: the cache folder
    // reached through one (a linked home folder) is resolved, the file's
    // own name never.
    const QByteArray native = QFile::encodeName(paths::with_folders_resolved(path_));
    const std::string shown = path_.toStdString();

    // Stays open until the constructor ends, so the inode number compared further down cannot pass
    // to a new file meanwhile.
    const Fd fd(open_or_create(native));
    if (fd.get() < 0) {
        if (errno == ELOOP) {
            log::warning(kLogger, "session cache " + shown + " left alone and not used: it is a link");
            return;
        }
        throw SessionCacheError("cannot open the session cache " + shown + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw SessionCacheError("cannot read the session cache " + shown + ": " + std::strerror(errno));
    if (const std::string why = refusal(fd.get(), st); !why.empty()) {
        log::warning(kLogger, "session cache " + shown + " left alone and not used: " + why);
        return;
    }

    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a file removed since the check makes this fail rather than being
    // made anew.
    const int rc = sqlite3_open_v2(native.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = sqlite_error(db);
        // A failed open usually still leaves a handle, which has to be closed.
        sqlite3_close(db);
        throw SessionCacheError("cannot open the session cache " + shown + ": " + why);
    }
    // The file SQLite opened is the one checked above.
    struct stat now {};
    // Device and inode together identify a file, so a different file now under this name shows up
    // here.
    if (::stat(native.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        sqlite3_close(db);
        log::warning(kLogger, "session cache " + shown + " left alone and not used: it was replaced while opened");
        return;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    char* error = nullptr;
    if (sqlite3_exec(db, kCreate, nullptr, nullptr, &error) != SQLITE_OK) {
        // Extended codes carry the primary code in their low byte: 267 & 0xff is 11,
        // SQLITE_CORRUPT.
        const int code = sqlite3_errcode(db) & 0xff;
        // Copied first, because the message is freed and the handle closed just below.
        const std::string why = error ? error : sqlite_error(db);
        sqlite3_free(error);
        sqlite3_close(db);
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            log::warning(kLogger, "session cache " + shown + " left alone and not used: " + why);
            return;
        }
        throw SessionCacheError("cannot make the session cache " + shown + ": " + why);
    }
    // Set only once everything has succeeded. The destructor does not run when the constructor
    // throws, so each failing path above closes db itself.
    db_ = db;
}

SessionCache::~SessionCache()
{
    sqlite3_close(db_);
}

bool SessionCache::active() const
{
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

std::optional<std::string> SessionCache::get_session(const std::string& email)
{
    std::optional<std::string> stored;
    {
        // Covers the statement's whole life, including its finalising; unsealing needs no database
        // and happens after the lock is released.
        std::lock_guard lock(mutex_);
        if (!db_)
            return std::nullopt;
        Statement select(db_, "select session from session where email = ?");
        select.bind(1, email);
        const int rc = select.step();
        if (rc == SQLITE_DONE)
            return std::nullopt;
        if (rc != SQLITE_ROW)
            throw SessionCacheError("session cache query failed: " + sqlite_error(db_));
        stored = select.text(0);
    }
    if (!stored)
        return std::nullopt;
    if (const auto value = user_protect::open_stored(QByteArray::fromStdString(*stored)))
        return value->toStdString();
    log::warning(kLogger, "a cached session could not be unsealed by this user; it is not used");
    return std::nullopt;
}

void SessionCache::input_session(const std::string& email, const std::string& session)
{
    std::lock_guard lock(mutex_);
    if (!db_)
        return;
    // Sealed before any SQL runs, so a failure here leaves an earlier row as it was.
    const QByteArray sealed = user_protect::protect(QByteArray::fromStdString(session));
    if (sealed.isEmpty())
        throw SessionCacheError("the session could not be sealed for this user, so it is not cached");
    // For an e-mail already cached, the primary key makes this insert fail, and the update below
    // replaces the value instead.
    Statement insert(db_, "insert into session (email, session) values (?, ?)");
    insert.bind(1, email).bind(2, sealed.toStdString());
    if (insert.step() == SQLITE_DONE)
        return;
    Statement update(db_, "update session set session = ? where email = ?");
    // The order is the reverse of the insert's: here the session is parameter 1 and the e-mail 2.
    update.bind(1, sealed.toStdString()).bind(2, email);
    // No row changed: the insert failed for another reason than an earlier row.
    if (update.step() != SQLITE_DONE || sqlite3_changes(db_) == 0)
        throw SessionCacheError("session cache write failed: " + sqlite_error(db_));
}

}  // namespace platform
