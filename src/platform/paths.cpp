#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::paths {

namespace {

constexpr int kMaxNameBytes = 200;

bool is_ours(const struct stat& st)
{
    return st.st_uid == ::geteuid();
}

bool has_app_name()
{
    return !QCoreApplication::applicationName().isEmpty();
}

QString location(QStandardPaths::StandardLocation located, QStandardPaths::StandardLocation generic)
{
    if (has_app_name())
        return QStandardPaths::writableLocation(located);
    return QStandardPaths::writableLocation(generic) + QStringLiteral("/pexaron-signal");
}

bool is_refused(uint c)
{
    switch (c) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        break;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:  // bidi overrides and zero-width marks disguise names
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString private_dir(const QString& dir)
{
    // The folders that are missing, outermost first.
    QStringList missing;
    for (QString f = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());; f = QFileInfo(f).path()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(f).constData(), &st) == 0)
            break;
        missing.prepend(f);
        if (f == QFileInfo(f).path())
            break;
    }
    for (const QString& f : missing) {
        const QByteArray native = QFile::encodeName(f);
        // The umask may take bits from mkdir's mode; the owner's are set again.
        if (::mkdir(native.constData(), 0700) == 0)
            ::chmod(native.constData(), 0700);
    }
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && is_ours(st) && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return dir;
}

bool private_file(const QString& file)
{
    const QByteArray native = QFile::encodeName(file);
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool created = true;
    int fd = ::open(native.constData(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(native.constData(), kFlags);
    }
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && is_ours(st);
    if (ok && (created ? (st.st_mode & 0777) != 0600 : (st.st_mode & 077) != 0))
        ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

QString app_data_dir()
{
    return private_dir(location(QStandardPaths::AppLocalDataLocation, QStandardPaths::GenericDataLocation));
}

QString cache_dir()
{
    return private_dir(location(QStandardPaths::CacheLocation, QStandardPaths::GenericCacheLocation));
}

QString safe_file_name(const QString& text)
{
    const QString no_parent = QString(text).replace(QStringLiteral(".."), QStringLiteral("_"));

    QString cleaned;
    cleaned.reserve(no_parent.size());
    for (int i = 0; i < no_parent.size(); ++i) {
        const QChar c = no_parent[i];
        if (c.isHighSurrogate() && i + 1 < no_parent.size() && no_parent[i + 1].isLowSurrogate()) {
            const uint point = QChar::surrogateToUcs4(c, no_parent[i + 1]);
            if (is_refused(point)) {
                cleaned += QLatin1Char('_');
            } else {
                cleaned += c;
                cleaned += no_parent[i + 1];
            }
            ++i;
        } else if (c.isSurrogate() || is_refused(c.unicode())) {
            cleaned += QLatin1Char('_');  // a lone surrogate is no character at all
        } else {
            cleaned += c;
        }
    }
    for (int i = 0; i < cleaned.size() && cleaned[i] == QLatin1Char('.'); ++i)
        cleaned[i] = QLatin1Char('_');
    if (cleaned.isEmpty())
        return QStringLiteral("_");

    // Cut at a character boundary so that the UTF-8 form stays within the limit.
    QString out;
    int bytes = 0;
    const QVector<uint> kept = cleaned.toUcs4();
    for (uint c : kept) {
        const int width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > kMaxNameBytes)
            break;
        bytes += width;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

}  // namespace platform::paths
