// user_protect: round trips, tampering, the key file (0600, reused, never
// replaced when damaged), another user's key, many threads at once.
#include "platform/user_protect.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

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

class Umask {
public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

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
    Umask open_umask(0);  // the mode must not depend on the caller's umask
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

TEST(UserProtect, AnExistingKeyFileIsUsedAndNarrowed)
{
    QByteArray sealed;
    QByteArray key;
    {
        TestEnv first;
        sealed = protect("kept");
        key = read_file(key_file_path());
    }
    TestEnv second;
    const QString path = key_file_path();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(key);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(unprotect(sealed).value_or("none"), "kept");
    EXPECT_EQ(permission_bits(path), 0600u);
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
