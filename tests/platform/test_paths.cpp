// Per-user folders (where, created, private) and safe file names from
// hostile outside text.
#include "platform/paths.h"
#include "support/param_name.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

using platform::paths::app_data_dir;
using platform::paths::cache_dir;
using platform::paths::safe_file_name;
using test_support::permission_bits;
using test_support::TestEnv;

namespace {

QString repeat(const QString& s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(Paths, AppDataDirIsCreatedInTheUserDataFolder)
{
    TestEnv env;
    const QString dir = app_data_dir();
    EXPECT_TRUE(dir.startsWith(env.path("data") + "/")) << dir.toStdString();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(permission_bits(dir), 0700u);
    EXPECT_EQ(app_data_dir(), dir);
}

TEST(Paths, CacheDirIsPrivate)
{
    TestEnv env;
    const QString dir = cache_dir();
    EXPECT_TRUE(dir.startsWith(env.path("cache") + "/")) << dir.toStdString();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(permission_bits(dir), 0700u);
}

TEST(Paths, AnOpenCacheDirIsNarrowed)
{
    TestEnv env;
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    ASSERT_TRUE(QDir().mkpath(expected));
    ASSERT_EQ(::chmod(QFile::encodeName(expected).constData(), 0755), 0);
    EXPECT_EQ(cache_dir(), expected);
    EXPECT_EQ(permission_bits(expected), 0700u);
}

// The data folder holds the key of the saved passwords: a folder of ours that
// others could enter or write is narrowed, whatever made it so.
TEST(Paths, AnOpenDataDirIsNarrowed)
{
    TestEnv env;
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(QDir().mkpath(expected));
    for (const mode_t mode : {0755, 0777, 0750, 0701}) {
        ASSERT_EQ(::chmod(QFile::encodeName(expected).constData(), mode), 0);
        EXPECT_EQ(app_data_dir(), expected);
        EXPECT_EQ(permission_bits(expected), 0700u) << mode;
    }
}

// The folders other programs share keep their modes when a store is made in
// them: the home folder, the config, data and cache folders, and a folder
// above one of them; a folder of the program's own there is narrowed, never
// through a symbolic link.
TEST(Paths, SharedFoldersKeepTheirModesAndOwnFoldersAreNarrowed)
{
    TestEnv env;
    setenv("XDG_CONFIG_HOME", QFile::encodeName(env.path("home/.config")).constData(), 1);
    setenv("XDG_CACHE_HOME", QFile::encodeName(env.path("outer/cache")).constData(), 1);
    ASSERT_TRUE(QDir().mkpath(env.path("home/.config/own")));
    ASSERT_TRUE(QDir().mkpath(env.path("outer/cache")));
    ASSERT_TRUE(QDir().mkpath(env.path("elsewhere")));
    ASSERT_TRUE(QFile::link(env.path("elsewhere"), env.path("home/.config/linked")));
    struct Case {
        const char* folder;
        unsigned after;  // its mode once a store was made in it
    };
    const Case cases[] = {
        {"home", 0755},  {"home/.config", 0755}, {"data", 0755}, {"outer/cache", 0755},
        {"outer", 0755}, {"home/.config/own", 0700},
        // A link in place of a folder of the program's own: what it points
        // to is never changed.
        {"home/.config/linked", 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = env.path(c.folder);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        EXPECT_EQ(platform::paths::private_store_file(folder + "/store.conf"), "");
        EXPECT_EQ(permission_bits(folder), c.after);
        EXPECT_EQ(permission_bits(folder + "/store.conf"), 0600u);
    }
}

namespace {

// A kind of store that cannot be made private: how it is made at `store`
// (given a file elsewhere it may point to), and why it is refused.
struct RefusedStoreCase {
    std::string name;
    const char* why;
    bool needs_root;  // only root can give a file to another user
    std::function<bool(const QString& store, const QString& elsewhere)> make;
};

void PrintTo(const RefusedStoreCase& c, std::ostream* os)
{
    *os << c.name;
}

const RefusedStoreCase kRefusedStores[] = {
    {"link", "it is a symbolic link", false,
     [](const QString& store, const QString& elsewhere) { return QFile::link(elsewhere, store); }},
    {"dangling_link", "it is a symbolic link", false,
     [](const QString& store, const QString& elsewhere) { return QFile::link(elsewhere + ".nothing", store); }},
    {"folder", "it is not a regular file", false,
     [](const QString& store, const QString&) { return QDir().mkdir(store); }},
    {"another_users", "it belongs to another user", true,
     [](const QString& store, const QString&) {
         QFile file(store);
         return file.open(QIODevice::WriteOnly) && ::chown(QFile::encodeName(store).constData(), 65534, 65534) == 0;
     }},
};

class RefusedStore : public ::testing::TestWithParam<RefusedStoreCase> {};

}  // namespace

// A store that cannot be made private is refused with a message that names
// it and says why; what a link points to is left as it was.
TEST_P(RefusedStore, AStoreThatCannotBeMadePrivateIsRefusedSayingWhy)
{
    const RefusedStoreCase& c = GetParam();
    if (c.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    TestEnv env;
    const QString target = env.path("target");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    const QString store = env.path("store");
    ASSERT_TRUE(c.make(store, target));
    EXPECT_EQ(platform::paths::private_store_file(store), "The store " + store.toStdString() + " is not opened: " +
                                                              c.why + ", so it cannot be made readable by you alone.");
    EXPECT_FALSE(QFileInfo::exists(target + ".nothing"));
    EXPECT_EQ(permission_bits(target), 0644u);
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
}

INSTANTIATE_TEST_SUITE_P(Paths, RefusedStore, ::testing::ValuesIn(kRefusedStores), test_support::ParamName());

TEST(Paths, SafeFileNames)
{
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"../../etc/passwd", "____etc_passwd"},
        {"a/b\\c", "a_b_c"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"...x", "_.x"},
        {".hidden", "_hidden"},
        {"a..b", "a_b"},
        {"con:x", "con_x"},
        {"a<b>c\"d|e?f*g", "a_b_c_d_e_f_g"},
        {"tab\tnew\nline\x01\x7f", "tab_new_line__"},
        {"Quotex_user@example.com.db", "Quotex_user@example.com.db"},
        {"IQ Option_me+tag@mail.test.db", "IQ Option_me+tag@mail.test.db"},
        {QString::fromUtf8("Grüße_日本語_😀"), QString::fromUtf8("Grüße_日本語_😀")},
        {QString::fromUtf8("invoice\u202Etxt.exe"), "invoice_txt.exe"},
        {QString::fromUtf8("a\u200Bb\u2028c"), "a_b_c"},
        {QString(QChar(0xD800)) + "x", "_x"},
        {repeat("a", 300), repeat("a", 200)},
        {repeat(QString::fromUtf8("é"), 101), repeat(QString::fromUtf8("é"), 100)},
        {"a" + repeat(QString::fromUtf8("é"), 100), "a" + repeat(QString::fromUtf8("é"), 99)},
        {repeat(QString::fromUtf8("😀"), 51), repeat(QString::fromUtf8("😀"), 50)},
        {"ab" + repeat(QString::fromUtf8("日"), 70), "ab" + repeat(QString::fromUtf8("日"), 66)},
    };
    for (const Case& c : cases) {
        const QString out = safe_file_name(c.in);
        EXPECT_EQ(out, c.out) << c.in.toStdString();
        // What every result holds, whatever the input.
        EXPECT_FALSE(out.isEmpty());
        EXPECT_FALSE(out.contains('/') || out.contains('\\') || out.contains(".."));
        EXPECT_FALSE(out.startsWith('.'));
        EXPECT_LE(out.toUtf8().size(), 200);
        EXPECT_EQ(QString::fromUtf8(out.toUtf8()), out);  // whole characters only
    }
}

// ------------------------------------------------ one-to-one file names ---

namespace {

// Reads a name of escaped_file_path back into the text it was made from;
// nullopt when it is not such a name. That every name reads back to its own
// text is what makes the naming one to one.
std::optional<std::string> read_back(const QString& path)
{
    QStringList parts = path.split('/');
    QString joined;
    for (int i = 0; i < parts.size(); ++i) {
        QString part = parts[i];
        if (i + 1 < parts.size()) {
            if (!part.endsWith('%'))
                return std::nullopt;
            part.chop(1);
        }
        joined += part;
    }
    if (joined == "%")
        return std::string();
    const QByteArray bytes = joined.toUtf8();
    std::string out;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            out += bytes[i];
            continue;
        }
        bool ok = false;
        const int b = bytes.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok || i + 2 >= bytes.size())
            return std::nullopt;
        out += static_cast<char>(b);
        i += 2;
    }
    return out;
}

}  // namespace

TEST(Paths, EscapedFilePathsAreOneToOneAndKeepPlainNames)
{
    using platform::paths::escaped_file_path;
    struct Case {
        std::string in;
        const char* out;  // nullptr: only the properties below are checked
    };
    const std::string long_mail = std::string(600, 'm') + "@example.test";
    const Case cases[] = {
        // names that need no escaping are today's names, exactly
        {"IQ Option_trader@example.com", "IQ Option_trader@example.com"},
        {"Quotex_first.last+tag@mail.example.org", "Quotex_first.last+tag@mail.example.org"},
        {"Pocket Option_Grüße.日本@例え.jp", "Pocket Option_Grüße.日本@例え.jp"},
        {"Deriv_😀@x.test", "Deriv_😀@x.test"},
        {std::string(200, 'a'), nullptr},
        // today these two were both "IQ Option_a_____b"
        {"IQ Option_a/../../b", "IQ Option_a%2F%2E%2E%2F%2E%2E%2Fb"},
        {"IQ Option_a\\..\\..\\b", "IQ Option_a%5C%2E%2E%5C%2E%2E%5Cb"},
        {"IQ Option_a_____b", "IQ Option_a_____b"},
        // and these were both "x_y"
        {"x/y", "x%2Fy"},
        {"x:y", "x%3Ay"},
        {"x%2Fy", "x%252Fy"},
        {"x%y", "x%25y"},
        {".hidden", "%2Ehidden"},
        {"_hidden", "_hidden"},
        {"a..b", "a%2E%2Eb"},
        {"a...b", "a%2E%2E%2Eb"},
        {"a.b", "a.b"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"", "%"},
        {"%", "%25"},
        {"tab\there", "tab%09here"},
        {"invoice\u202Etxt", "invoice%E2%80%AEtxt"},
        {std::string("bad\xff\xfe utf8"), "bad%FF%FE utf8"},
        {std::string("surrogate\xed\xa0\x80"), "surrogate%ED%A0%80"},
        {std::string("overlong\xc0\xaf"), "overlong%C0%AF"},
        {std::string("cut\xe6\x97"), "cut%E6%97"},
        {std::string("nul\0byte", 8), "nul%00byte"},
        // long names are no longer cut: both differ only past 200 bytes
        {std::string(201, 'a'), nullptr},
        {std::string(200, 'a') + "b", nullptr},
        {std::string(200, 'a') + "c", nullptr},
        {"Pocket Option_" + long_mail, nullptr},
        {"Pocket Option_" + long_mail + "x", nullptr},
        {std::string(300, '/'), nullptr},
        {std::string(150, 'a') + std::string(100, '.'), nullptr},
        {[] {
             std::string s;
             for (int i = 0; i < 120; ++i)
                 s += "日";
             return s;
         }(),
         nullptr},
    };
    std::map<QString, std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 40));
        const QString out = escaped_file_path(c.in);
        if (c.out) {
            EXPECT_EQ(out.toStdString(), std::string(c.out));
        }
        EXPECT_EQ(read_back(out), c.in) << out.toStdString();
        const auto [it, fresh] = seen.emplace(out, c.in);
        EXPECT_TRUE(fresh) << "same name as " << it->second.substr(0, 40);
        // Every part is a safe name of at most 200 bytes.
        for (const QString& part : out.split('/')) {
            EXPECT_FALSE(part.isEmpty());
            EXPECT_NE(part, ".");
            EXPECT_NE(part, "..");
            EXPECT_FALSE(part.startsWith('.'));
            EXPECT_FALSE(part.contains('\\'));
            EXPECT_LE(part.toUtf8().size(), 200);
            EXPECT_EQ(QString::fromUtf8(part.toUtf8()), part);
        }
        // A name that needs no escaping is what the old naming gave it.
        if (!out.contains('%')) {
            EXPECT_EQ(out, safe_file_name(QString::fromStdString(c.in)));
            EXPECT_EQ(out.toStdString(), c.in);
        }
    }
}

