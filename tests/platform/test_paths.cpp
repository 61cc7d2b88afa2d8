// Per-user folders (where, created, private) and safe file names from
// hostile outside text.
#include "platform/paths.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
