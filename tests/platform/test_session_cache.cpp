// The broker session cache: its file (place, mode, table), round trips of
// e-mails and sessions, the session sealed on disk, and files it must leave
// alone: planted ones (a link, a wide mode, a second name, not a database,
// not a file) and foreign ones (another user's file, another user's seal).
#include "platform/session_cache.h"
#include "platform/paths.h"
#include "platform/user_protect.h"
#include "support/sql_file.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::SessionCache;
using test_support::permission_bits;
using test_support::run_sql;
using test_support::TestEnv;

// Callers make their TestEnv first, so the folder is the test's own.
QString cache_file(const char* name) { return platform::paths::cache_dir() + "/" + name; }

// A file's bytes; a folder or a pipe reads as its kind, never blocking.
QByteArray read_file(const QString& path)
{
    // stat follows links, so a link to a plain file reads as its target's bytes. A missing file or
    // a dangling link fails here and then at open, and reads as empty. The kind is checked before
    // opening because opening a pipe for reading waits for a writer.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return "(not a plain file)";
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mode is set by chmod once the file is closed, so the umask has no say in it. A short or
// failed write gives false.
bool write_file(const QString& path, const QByteArray& bytes, mode_t mode = 0600)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The first column of each row as text, read over a connection of its own rather than through the
// cache. A database that cannot be opened or queried gives an empty list, just as a query without
// rows does, so callers compare with the rows they expect.
std::vector<std::string> column(const QString& path, const std::string& query)
{
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Read-only without the create flag: looking at a missing file does not make one.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                // SQL NULL comes as a null pointer, which a std::string must not be built from.
                out.emplace_back(t ? t : "(null)");
            }
        }
        // Finalizing a null statement does nothing, so this also serves a failed prepare. It has
        // to come before the close, which refuses while a statement is still open.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

constexpr const char* kTable =
    "create table if not exists session (email  CHAR(100)  PRIMARY KEY ,session  CHAR(200));";

TEST(SessionCache, IsAPrivateFileInTheCacheFolderWithItsTable)
{
    TestEnv env;
    SessionCache cache(SessionCache::kQuotex);
    EXPECT_TRUE(cache.active());
    EXPECT_TRUE(cache.path().startsWith(env.path("cache") + "/")) << cache.path().toStdString();
    EXPECT_EQ(cache.path().toStdString(), cache_file(SessionCache::kQuotex).toStdString());
    // Checked before and after the first write, since the file must not be open to others even
    // while it is empty.
    EXPECT_EQ(permission_bits(cache.path()), 0600u);
    cache.input_session("a@example.test", "s1");
    EXPECT_EQ(permission_bits(cache.path()), 0600u);
    EXPECT_EQ(column(cache.path(), "select name from pragma_table_info('session')"),
              (std::vector<std::string>{"email", "session"}));
    EXPECT_EQ(column(cache.path(), "select type from pragma_table_info('session')"),
              (std::vector<std::string>{"CHAR(100)", "CHAR(200)"}));
    // pk is 1 for the first column of the primary key and 0 for a column outside it.
    EXPECT_EQ(column(cache.path(), "select pk from pragma_table_info('session')"),
              (std::vector<std::string>{"1", "0"}));
}

TEST(SessionCache, ModeStaysPrivateUnderAWideUmask)
{
    TestEnv env;
    // With mask 0 nothing is taken off the mode a file is created with, so 0600 has to come from
    // the cache itself. The mask belongs to the whole process and is put back as soon as the cache
    // is made.
    const mode_t old = ::umask(0);
    SessionCache cache(SessionCache::kPocketOption);
    ::umask(old);
    EXPECT_EQ(permission_bits(cache.path()), 0600u);
}

TEST(SessionCache, RoundTrips)
{
    TestEnv env;
    SessionCache cache(SessionCache::kOlympTrade);
    struct Case {
        std::string email, session;
    };
    // Quotes and SQL text would break, or run as, a statement pasted together from these values.
    // The empty session must come back as an empty string, which differs from the nullopt of an
    // unknown e-mail.
    const Case cases[] = {
        {"trader@example.test", "5f2a9c0d1e"},
        {"Trader@example.test", "another-session"},  // letter case makes another key
        {"o'brien@example.test", "it's \"quoted\""},
        {"x@example.test'); drop table session; --", "'); drop table session; --"},
        {"unicode@example.test", "s\xc3\xa9ssion \xe2\x82\xac"},
        {"long@example.test", std::string(500, 'z')},  // longer than the declared width
        {"empty@example.test", ""},
    };
    // All rows are written before the first is read, so a row that replaced another or a dropped
    // table would show: "trader@" and "Trader@" must both still be there.
    for (const auto& c : cases)
        cache.input_session(c.email, c.session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(cache.get_session(c.email), c.session);
    }
    EXPECT_EQ(cache.get_session("nobody@example.test"), std::nullopt);
    EXPECT_EQ(cache.get_session("TRADER@example.test"), std::nullopt);
}

TEST(SessionCache, ASecondWriteReplacesTheRow)
{
    TestEnv env;
    SessionCache cache(SessionCache::kQuotex);
    cache.input_session("a@example.test", "first");
    cache.input_session("a@example.test", "second");
    EXPECT_EQ(cache.get_session("a@example.test"), "second");
    // The count tells a replaced row from a second one that merely happens to be read first.
    EXPECT_EQ(column(cache.path(), "select count(*) from session"), std::vector<std::string>{"1"});
}

TEST(SessionCache, TheSessionIsSealedOnDisk)
{
    TestEnv env;
    const std::string session = "plain-session-7f3e9a";
    {
        // The cache is gone at the end of this block, before the file is read from outside.
        SessionCache cache(SessionCache::kQuotex);
        cache.input_session("a@example.test", session);
    }
    const QString path = cache_file(SessionCache::kQuotex);
    EXPECT_FALSE(read_file(path).contains(QByteArray::fromStdString(session)));
    const auto stored = column(path, "select session from session");
    ASSERT_EQ(stored.size(), 1u);
    // "none" takes the place of a value that cannot be unsealed, so that case fails as a plain
    // mismatch.
    EXPECT_EQ(platform::user_protect::unprotect(QByteArray::fromStdString(stored[0])).value_or("none"),
              QByteArray::fromStdString(session));
}

TEST(SessionCache, ALaterCacheOfTheSameNameReadsTheFile)
{
    // A reconnect builds a new connection object: the file and its table are
    // reused unchanged; another broker's cache is another file.
    TestEnv env;
    SessionCache first(SessionCache::kPocketOption);
    first.input_session("a@example.test", "kept");
    // Opened while the first cache is still alive, so two caches share one file here.
    SessionCache second(SessionCache::kPocketOption);
    EXPECT_EQ(second.get_session("a@example.test"), "kept");
    SessionCache other(SessionCache::kQuotex);
    EXPECT_NE(other.path(), second.path());
    EXPECT_EQ(other.get_session("a@example.test"), std::nullopt);
}

TEST(SessionCache, AValueFoundInClearIsReturnedUnchanged)
{
    TestEnv env;
    // The temporary cache makes the file, its table and its mode, and is gone at the end of the
    // statement; just the path is kept. The row is then inserted directly, past the sealing that
    // input_session does.
    const QString path = SessionCache(SessionCache::kPocketOption).path();
    run_sql(path, "insert into session values ('a@example.test', 'clear-session')");
    SessionCache cache(SessionCache::kPocketOption);
    EXPECT_EQ(cache.get_session("a@example.test"), "clear-session");
}

TEST(SessionCache, ADatabaseOfAnEarlierRunIsUsedAsItIs)
{
    TestEnv env;
    const QString path = cache_file(SessionCache::kOlympTrade);
    // Sealed under this TestEnv, so the cache can unseal it; a value sealed under another one
    // reads as no session.
    const std::string sealed = platform::user_protect::protect("old-session").toStdString();
    run_sql(path, std::string(kTable) + "insert into session values ('a@example.test', '" + sealed + "');");
    // The cache did not make this file, so its mode is set by hand: a database that others may
    // read is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    SessionCache cache(SessionCache::kOlympTrade);
    EXPECT_TRUE(cache.active());
    EXPECT_EQ(cache.get_session("a@example.test"), "old-session");
}

// A file planted at the cache's place: left exactly as it was, and the cache
// neither reads from it nor writes to it.
struct Planted {
    const char* name;
    // Plants the file at `path` (a database holding a row for
    // "a@example.test" where it is one); false when it could not.
    std::function<bool(const QString& path, const QString& elsewhere)> plant;
};

// Mode 0600 and a good table make a database the cache would accept, so a case is refused just for
// what it changes afterwards. run_sql hands back no result here; its failure is looked up in the
// test's own state.
bool plant_database(const QString& path)
{
    run_sql(path, std::string(kTable) + "insert into session values ('a@example.test', 'planted-session');");
    return !::testing::Test::HasFatalFailure() && ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

// SQLite refuses a link anywhere in the path it opens; a cache folder reached
// through one (a home folder that is a link) is still the user's own, and
// the cache is used there.
TEST(SessionCache, ACacheFolderReachedThroughALinkIsUsed)
{
    TestEnv env;
    ASSERT_TRUE(QDir().mkpath(env.path("real_cache")));
    ASSERT_TRUE(QFile::link(env.path("real_cache"), env.path("linked_cache")));
    // Set before the cache is made, so that its folder is found through the link.
    setenv("XDG_CACHE_HOME", QFile::encodeName(env.path("linked_cache")).constData(), 1);
    SessionCache cache(SessionCache::kQuotex);
    ASSERT_TRUE(cache.active());
    cache.input_session("a@example.test", "s1");
    EXPECT_EQ(cache.get_session("a@example.test"), std::optional<std::string>("s1"));
    EXPECT_TRUE(cache.path().startsWith(env.path("linked_cache") + "/")) << cache.path().toStdString();
    // The same file under its real folder, which shows that the row landed behind the link. The
    // path is copied first because replace() changes the string it is called on.
    const QString kept = QString(cache.path()).replace(env.path("linked_cache"), env.path("real_cache"));
    EXPECT_EQ(permission_bits(kept), 0600u);
    EXPECT_EQ(column(kept, "select email from session"), (std::vector<std::string>{"a@example.test"}));
}

TEST(SessionCache, APlantedFileIsLeftAlone)
{
    const Planted cases[] = {
        {"link to a database",
         [](const QString& path, const QString& elsewhere) {
             return plant_database(elsewhere) &&
                    ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()) == 0;
         }},
        {"dangling link",
         [](const QString& path, const QString& elsewhere) {
             // Nothing exists at the target. Opening with create through the link would put a new
             // database there, which the check of `elsewhere` below would show.
             return ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()) == 0;
         }},
        {"database others may write",
         [](const QString& path, const QString&) {
             return plant_database(path) && ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
         }},
        {"database others may read",
         [](const QString& path, const QString&) {
             // One read bit for the group beyond 0600 is enough to be refused, even though nobody
             // else can write.
             return plant_database(path) && ::chmod(QFile::encodeName(path).constData(), 0640) == 0;
         }},
        {"second name of a database",
         [](const QString& path, const QString& elsewhere) {
             // A hard link is a plain file with the right owner and mode; what gives it away is
             // its link count of 2.
             return plant_database(elsewhere) &&
                    ::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()) == 0;
         }},
        {"text file", [](const QString& path, const QString&) { return write_file(path, "not a database\n"); }},
        {"short file", [](const QString& path, const QString&) { return write_file(path, "SQLite"); }},
        {"damaged database",
         [](const QString& path, const QString&) {
             // The length 16 takes in the closing zero byte, which completes SQLite's file
             // signature. With 4080 more bytes it is 4096 long, so the start looks right and what
             // follows is nonsense.
             return write_file(path, QByteArray("SQLite format 3", 16) + QByteArray(4080, '\xff'));
         }},
        {"folder", [](const QString& path, const QString&) { return QDir().mkdir(path); }},
        {"pipe",
         [](const QString& path, const QString&) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, so that no case meets the file of the one before.
        TestEnv env;
        const QString path = cache_file(SessionCache::kQuotex);
        const QString elsewhere = env.path("elsewhere.db");
        ASSERT_TRUE(c.plant(path, elsewhere));
        const QByteArray before = read_file(path);
        // Empty for the cases that plant nothing there, and it must then stay so.
        const QByteArray target_before = read_file(elsewhere);

        SessionCache cache(SessionCache::kQuotex);
        EXPECT_FALSE(cache.active());
        EXPECT_EQ(cache.get_session("a@example.test"), std::nullopt);
        // Writing to an inactive cache does nothing and must not throw. The read after it shows
        // that the value is not held in memory either.
        cache.input_session("a@example.test", "new-session");
        EXPECT_EQ(cache.get_session("a@example.test"), std::nullopt);

        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(read_file(elsewhere), target_before);
        EXPECT_FALSE(read_file(elsewhere).contains("new-session"));
    }
}

TEST(SessionCache, AnotherUsersFileIsLeftAlone)
{
    TestEnv env;
    const QString path = cache_file(SessionCache::kQuotex);
    ASSERT_TRUE(plant_database(path));
    // Any id but our own will do: 65534, or 65533 when the run itself has 65534. The group stays
    // as it is with -1, so the owner is the one thing that makes this file differ from an accepted
    // one.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(QFile::encodeName(path).constData(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "giving a file to another user needs privileges this run does not have";
    }
    const QByteArray before = read_file(path);

    SessionCache cache(SessionCache::kQuotex);
    EXPECT_FALSE(cache.active());
    EXPECT_EQ(cache.get_session("a@example.test"), std::nullopt);
    cache.input_session("a@example.test", "new-session");
    EXPECT_EQ(read_file(path), before);
}

TEST(SessionCache, ASessionSealedByAnotherUserIsNotUsed)
{
    // A cache file of ours holding a value sealed with another user's key
    // (copied over, say): it reads as no session, never as its sealed text.
    TestEnv mine;
    // The inner TestEnv plays the other user; just the sealed text leaves its block.
    std::string foreign;
    {
        TestEnv other;
        foreign = platform::user_protect::protect("their-session").toStdString();
    }
    // Without the sealed form the value would count as clear text and be returned unchanged, and
    // the test would be about something else.
    ASSERT_TRUE(platform::user_protect::has_protected_form(QByteArray::fromStdString(foreign)));
    const QString path = SessionCache(SessionCache::kQuotex).path();
    run_sql(path, "insert into session values ('a@example.test', '" + foreign + "')");

    SessionCache cache(SessionCache::kQuotex);
    // The file is ours and in order, so the cache is in use; it is the one value that is refused.
    EXPECT_TRUE(cache.active());
    EXPECT_EQ(cache.get_session("a@example.test"), std::nullopt);
    // Writing it anew seals it for this user.
    cache.input_session("a@example.test", "my-session");
    EXPECT_EQ(cache.get_session("a@example.test"), "my-session");
}

TEST(SessionCache, ANameMustBeAPlainFileName)
{
    TestEnv env;
    for (const char* name : {"", ".", "..", "../.quotex_client", "sub/.quotex_client"}) {
        SCOPED_TRACE(name);
        // The braces matter: SessionCache(name) as a statement would declare a variable called
        // name instead of passing it.
        EXPECT_THROW(SessionCache{name}, std::invalid_argument);
    }
}

TEST(SessionCache, AFolderThatCannotBeWrittenIsAnError)
{
    TestEnv env;
    const QString dir = platform::paths::cache_dir();
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0500), 0);
    // Asked of the system instead of comparing the user id with 0, as other privileges can also
    // let a run write here.
    const bool bypass = ::access(QFile::encodeName(dir).constData(), W_OK) == 0;  // privileged runs write anyway
    if (!bypass) {
        EXPECT_THROW(SessionCache{SessionCache::kQuotex}, platform::SessionCacheError);
    }
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // The skip leaves the test at once, so it waits until the folder has its mode back.
    if (bypass) {
        GTEST_SKIP() << "this run may write into any folder";
    }
}

}  // namespace
