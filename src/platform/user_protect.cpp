#include "platform/user_protect.h"

#include "platform/logging.h"
#include "platform/paths.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::user_protect {

namespace {

constexpr std::string_view kLogger = "platform.user_protect";
constexpr unsigned char kVersion = 1;
constexpr int kKeySize = 32;
constexpr int kIvSize = 12;
constexpr int kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

bool read_exact(int fd, unsigned char* buf, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    unsigned char extra;
    ssize_t r;
    do {
        r = ::read(fd, &extra, 1);
    } while (r < 0 && errno == EINTR);
    return r == 0;  // a key file longer than a key is damaged
}

bool write_all(int fd, const unsigned char* buf, std::size_t n)
{
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd, buf + put, n - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        put += static_cast<std::size_t>(w);
    }
    return true;
}

struct ReadResult {
    std::optional<Key> key;
    bool missing = false;
    QString error;  // why there is no key, when there is a file
};

QString octal_mode(mode_t mode)
{
    return QStringLiteral("0%1").arg(static_cast<unsigned>(mode & 07777), 0, 8);
}

// Why the key file (or the folder holding it) must not be trusted; empty when
// it may be. Anyone else who can read the key can open every saved password,
// and anyone who can write the file or the folder can slip in a key of their
// own, so nothing is narrowed silently: the owner has to look.
QString refusal(const struct stat& st, const QString& path, bool is_folder)
{
    const QString what = is_folder ? QStringLiteral("the data folder ") : QStringLiteral("the key file ");
    if (st.st_uid != ::geteuid())
        return what + path + QStringLiteral(" belongs to another user");
    if (is_folder) {
        if (!S_ISDIR(st.st_mode))
            return what + path + QStringLiteral(" is not a folder");
        if ((st.st_mode & 022) != 0)
            return what + path + QStringLiteral(" can be written by other users (mode ") + octal_mode(st.st_mode) +
                   QStringLiteral(")");
        return {};
    }
    if (!S_ISREG(st.st_mode))
        return what + path + QStringLiteral(" is not a regular file");
    if ((st.st_mode & 077) != 0)
        return what + path + QStringLiteral(" can be read or written by other users (mode ") +
               octal_mode(st.st_mode) + QStringLiteral("); make it private with: chmod 600");
    return {};
}

QString folder_refusal(const QString& folder)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("the data folder ") + folder + QStringLiteral(" cannot be read: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    return refusal(st, folder, true);
}

ReadResult read_key(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return {std::nullopt, true, {}};
        return {std::nullopt, false,
                QStringLiteral("the key file ") + path + QStringLiteral(" cannot be read: ") +
                    QString::fromLocal8Bit(std::strerror(e))};
    }
    struct stat st {};
    QString why = ::fstat(fd, &st) == 0 ? refusal(st, path, false)
                                        : QStringLiteral("the key file ") + path + QStringLiteral(" cannot be read");
    if (!why.isEmpty()) {
        ::close(fd);
        return {std::nullopt, false, why};
    }
    Key key{};
    const bool ok = read_exact(fd, key.data(), key.size());
    ::close(fd);
    if (!ok) {
        OPENSSL_cleanse(key.data(), key.size());
        return {std::nullopt, false,
                QStringLiteral("the key file ") + path +
                    QStringLiteral(" is damaged; it is kept, and what it protects stays locked")};
    }
    return {key, false, {}};
}

// Writes a fresh key to a private temporary file and links it into place:
// the file is 0600 from its first instant, is never seen half-written, and
// a key that another process made first is never replaced.
std::optional<Key> create_key(const QByteArray& path)
{
    Key key{};
    if (RAND_bytes(key.data(), kKeySize) != 1)
        return std::nullopt;
    std::array<unsigned char, 8> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return std::nullopt;
    const QByteArray tmp =
        path + ".tmp." + QByteArray(reinterpret_cast<const char*>(salt.data()), int(salt.size())).toHex();
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    const bool written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(tmp.constData(), path.constData()) == 0;
    ::unlink(tmp.constData());
    if (!linked) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

struct KeyCache {
    std::mutex mutex;
    QString path;
    std::optional<Key> key;
    QString error;  // of the last lookup
};

KeyCache& cache()
{
    static KeyCache* c = new KeyCache;
    return *c;
}

void forget_key(KeyCache& c)
{
    if (c.key)
        OPENSSL_cleanse(c.key->data(), c.key->size());
    c.key.reset();
}

// The key file and its folder are checked at every use, so a key that others
// can reach from some moment on is not used from that moment on.
QString check_in_place(const QString& path, const QString& folder, struct stat& st)
{
    if (QString why = folder_refusal(folder); !why.isEmpty())
        return why;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("the key file ") + path + QStringLiteral(" has gone");
    return refusal(st, path, false);
}

std::optional<Key> lookup_key(KeyCache& c)
{
    const QString folder = paths::app_data_dir();
    const QString path = key_file_path();
    if (c.key && c.path == path) {
        struct stat st {};
        c.error = check_in_place(path, folder, st);
        if (c.error.isEmpty()) {
            // The file's bytes, not its inode, tell a key replaced: a file
            // made anew right after the old one was removed often gets the
            // old one's inode.
            ReadResult now = read_key(path);
            const bool same = now.key && *now.key == *c.key;
            if (now.key)
                OPENSSL_cleanse(now.key->data(), now.key->size());
            if (same)
                return c.key;
        }
    }
    forget_key(c);
    c.path = path;
    c.error = folder_refusal(folder);
    if (!c.error.isEmpty())
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);
    ReadResult found = read_key(path);
    if (!found.key && found.missing) {
        found.key = create_key(native);
        if (!found.key)
            found = read_key(path);  // another process made it first
        if (!found.key && found.missing)
            found.error = QStringLiteral("the key file ") + path + QStringLiteral(" cannot be made");
    }
    c.error = found.error;
    if (!found.key)
        return std::nullopt;
    c.key = found.key;
    return c.key;
}

// The key of the current data folder; the folder is looked up every time so
// that a changed folder (another user profile, a test) never reuses a key.
std::optional<Key> current_key()
{
    KeyCache& c = cache();
    std::lock_guard lock(c.mutex);
    std::optional<Key> key = lookup_key(c);
    if (!key)
        log::error(kLogger, (c.error + QStringLiteral("; saved passwords and sessions are neither opened nor "
                                                      "saved until this is mended"))
                                .toStdString());
    return key;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The bytes of data in the form protect() gives; nullopt for any other form.
std::optional<QByteArray> protected_bytes(const QByteArray& data)
{
    const auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& raw = *decoded;
    if (raw.size() < 1 + kIvSize + kTagSize || static_cast<unsigned char>(raw[0]) != kVersion)
        return std::nullopt;
    return raw;
}

}  // namespace

QString key_file_path()
{
    return paths::app_data_dir() + QStringLiteral("/user.key");
}

QString key_error()
{
    KeyCache& c = cache();
    std::lock_guard lock(c.mutex);
    return lookup_key(c) ? QString() : c.error;
}

QByteArray protect(const QByteArray& plain)
{
    std::optional<Key> key = current_key();
    if (!key)
        return {};
    QByteArray out(1 + kIvSize + plain.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = kVersion;
    unsigned char* iv = bytes + 1;
    unsigned char* body = iv + kIvSize;
    unsigned char* tag = body + plain.size();
    bool ok = RAND_bytes(iv, kIvSize) == 1;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    ok = ok && ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), iv) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes, 1) == 1 &&  // the version byte is authenticated
         EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                           plain.size()) == 1 &&
         EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok)
        return {};
    return out.toBase64();
}

bool has_protected_form(const QByteArray& data)
{
    return protected_bytes(data).has_value();
}

std::optional<QByteArray> unprotect(const QByteArray& protected_data)
{
    const std::optional<QByteArray> decoded = protected_bytes(protected_data);
    if (!decoded)
        return std::nullopt;
    const QByteArray& raw = *decoded;
    std::optional<Key> key = current_key();
    if (!key)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    const unsigned char* iv = bytes + 1;
    const unsigned char* body = iv + kIvSize;
    const int body_size = raw.size() - 1 - kIvSize - kTagSize;
    std::array<unsigned char, kTagSize> tag{};
    std::memcpy(tag.data(), body + body_size, kTagSize);
    QByteArray plain(body_size, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), iv) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body, body_size) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
        return std::nullopt;
    }
    return plain;
}

std::optional<QByteArray> open_stored(const QByteArray& stored)
{
    if (!has_protected_form(stored))
        return stored;  // stored before values were protected
    return unprotect(stored);
}

QString open_error()
{
    if (QString why = key_error(); !why.isEmpty())
        return why;
    return QStringLiteral("it was protected with another key than the one in the key file ") + key_file_path() +
           QStringLiteral(", or it was altered");
}

}  // namespace platform::user_protect
