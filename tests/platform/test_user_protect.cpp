// user_protect: round trips, tampering, the key file (0600, reused, never
// replaced when damaged, refused when others can reach it or it is not
// ours), another user's key, many threads at once.
#include "platform/user_protect.h"
#include "support/scoped_umask.h"
#include "support/test_env.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using platform::user_protect::key_error;
using platform::user_protect::key_file_path;
using platform::user_protect::protect;
using platform::user_protect::unprotect;
using test_support::permission_bits;
using test_support::TestEnv;

namespace {

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_key(const QString& path, const QByteArray& key, mode_t mode)
{
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(key), key.size());
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Data protected in another data folder, and that folder's key.
std::pair<QByteArray, QByteArray> sealed_by_an_earlier_run(const QByteArray& plain)
{
    TestEnv earlier;
    const QByteArray sealed = protect(plain);
    return {sealed, read_file(key_file_path())};
}

}  // namespace

TEST(UserProtect, RoundTrips)
{
    TestEnv env;
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("a"),
        QByteArray("p@ssw0rd with blanks"),
        QByteArray("\0\1\2\xff binary", 11),
        QString::fromUtf8("Grüße, 日本語, 😀").toUtf8(),
        QByteArray(1 << 20, 'x'),
    };
    for (const QByteArray& plain : cases) {
        const QByteArray sealed = protect(plain);
        ASSERT_FALSE(sealed.isEmpty());
        const auto raw = QByteArray::fromBase64Encoding(sealed, QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw.decoded.size(), 1 + 12 + plain.size() + 16);
        EXPECT_EQ(raw.decoded.at(0), 1);
        if (plain.size() >= 4) {
            EXPECT_FALSE(raw.decoded.contains(plain.left(64)));
        }
        const auto opened = unprotect(sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, plain);
    }
    EXPECT_NE(protect("same"), protect("same"));  // a fresh IV every time
}

TEST(UserProtect, AlteredDataIsRefused)
{
    TestEnv env;
    const QByteArray sealed = protect("session-token-value");
    const QByteArray raw = QByteArray::fromBase64(sealed);
    // every byte: version, IV, ciphertext and tag
    for (int i = 0; i < raw.size(); ++i) {
        QByteArray altered = raw;
        altered[i] = static_cast<char>(altered[i] ^ 0x01);
        EXPECT_FALSE(unprotect(altered.toBase64()).has_value()) << "byte " << i;
    }
    const QByteArray refused[] = {
        QByteArray(),
        QByteArray("not base64 at all!"),
        raw.left(raw.size() - 1).toBase64(),
        raw.left(1 + 12 + 15).toBase64(),
        (raw + QByteArray(1, 'x')).toBase64(),
        sealed.left(sealed.size() - 4),
    };
    for (const QByteArray& data : refused)
        EXPECT_FALSE(unprotect(data).has_value()) << data.toStdString();
    EXPECT_TRUE(unprotect(sealed).has_value());
}

TEST(UserProtect, KeyFileIsPrivateFromTheStart)
{
    TestEnv env;
    test_support::ScopedUmask open_umask(0);  // the mode must not depend on the caller's umask
    ASSERT_FALSE(protect("x").isEmpty());
    const QString key = key_file_path();
    EXPECT_TRUE(key.startsWith(env.path("data")));
    EXPECT_TRUE(key.endsWith("/user.key"));
    EXPECT_EQ(permission_bits(key), 0600u);
    EXPECT_EQ(read_file(key).size(), 32);
}

TEST(UserProtect, AnotherKeyFolderCannotOpenTheData)
{
    TestEnv mine;
    const QByteArray sealed = protect("password");
    const QByteArray my_key = read_file(key_file_path());
    {
        TestEnv other;
        EXPECT_FALSE(unprotect(sealed).has_value());
        EXPECT_NE(read_file(key_file_path()), my_key);
    }
    EXPECT_EQ(unprotect(sealed).value_or("none"), "password");
}

// A key file the user alone can reach, left by an earlier run, is used.
TEST(UserProtect, AnExistingPrivateKeyFileIsUsed)
{
    const auto [sealed, key] = sealed_by_an_earlier_run("kept");
    TestEnv second;
    const QString path = key_file_path();
    write_key(path, key, 0600);
    EXPECT_EQ(unprotect(sealed).value_or("none"), "kept");
    EXPECT_TRUE(key_error().isEmpty()) << key_error().toStdString();
}

// A key file replaced by another key, even in place (same file, same inode),
// is the key from then on: what the old key protected no longer opens, and
// what is protected now opens with the new key alone.
TEST(UserProtect, AKeyReplacedInPlaceIsTheKeyFromThenOn)
{
    const auto [other_sealed, other_key] = sealed_by_an_earlier_run("of the other key");
    TestEnv env;
    const QByteArray sealed = protect("of the first key");
    ASSERT_EQ(unprotect(sealed).value_or("none"), "of the first key");
    const QString path = key_file_path();
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    write_key(path, other_key, 0600);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    ASSERT_EQ(before.st_ino, after.st_ino) << "the key was to be replaced in the same file";

    EXPECT_FALSE(unprotect(sealed).has_value()) << "a value of the key that was replaced still opened";
    EXPECT_EQ(unprotect(other_sealed).value_or("none"), "of the other key");
}

// Anyone else who can read the key can read every saved password, and anyone
// who can write it can swap in a key of their own: such a key is refused,
// with a clear error, and never used, not even once to narrow it.
TEST(UserProtect, AKeyFileOthersCanReachIsRefused)
{
    const auto [sealed, key] = sealed_by_an_earlier_run("kept");
    TestEnv second;
    const QString path = key_file_path();
    for (const mode_t mode : {0640, 0604, 0644, 0620, 0602, 0610, 0601}) {
        SCOPED_TRACE(mode);
        write_key(path, key, mode);
        EXPECT_TRUE(protect("x").isEmpty());
        EXPECT_FALSE(unprotect(sealed).has_value());
        EXPECT_TRUE(key_error().contains("other users")) << key_error().toStdString();
        EXPECT_TRUE(key_error().contains(path)) << key_error().toStdString();
        EXPECT_EQ(permission_bits(path), unsigned(mode));
        EXPECT_EQ(read_file(path), key);
    }
    // Narrowed by its owner, it serves again.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(unprotect(sealed).value_or("none"), "kept");
    EXPECT_TRUE(key_error().isEmpty());
    // A key already in use is checked again at every use.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_FALSE(unprotect(sealed).has_value());
    EXPECT_TRUE(protect("x").isEmpty());
}

TEST(UserProtect, AKeyFileOrFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kOther = 65534;
    const auto [sealed, key] = sealed_by_an_earlier_run("kept");
    TestEnv second;
    const QString path = key_file_path();
    write_key(path, key, 0600);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOther, kOther), 0);
    EXPECT_FALSE(unprotect(sealed).has_value());
    EXPECT_TRUE(protect("x").isEmpty());
    EXPECT_TRUE(key_error().contains("another user")) << key_error().toStdString();
    EXPECT_EQ(read_file(path), key);

    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(unprotect(sealed).value_or("none"), "kept");
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    ASSERT_EQ(::chown(folder.constData(), kOther, kOther), 0);
    EXPECT_FALSE(unprotect(sealed).has_value());
    EXPECT_TRUE(key_error().contains("another user")) << key_error().toStdString();
    ASSERT_EQ(::chown(folder.constData(), ::geteuid(), ::getegid()), 0);
}

TEST(UserProtect, ADamagedKeyFileIsNeverReplaced)
{
    TestEnv env;
    const QString path = key_file_path();
    const QByteArray damaged("short key");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    EXPECT_TRUE(protect("x").isEmpty());
    EXPECT_FALSE(unprotect("AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").has_value());
    EXPECT_EQ(read_file(path), damaged);
}

TEST(UserProtect, ManyThreadsShareOneNewKey)
{
    TestEnv env;
    constexpr int kThreads = 8;
    std::vector<QByteArray> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &sealed] { sealed[t] = protect(QByteArray::number(t)); });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(unprotect(sealed[t]).value_or("none"), QByteArray::number(t));
}
