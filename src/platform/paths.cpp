#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::paths {

namespace {

constexpr int kMaxNameBytes = 200;

// Creates dir (and its parents) with the last part private to the user.
// A folder that exists already is narrowed to 0700 when narrow_existing is
// set and it belongs to this user.
QString ensure_private_dir(const QString& dir, bool narrow_existing)
{
    const QByteArray native = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        ::mkdir(native.constData(), 0700);
    } else if (narrow_existing && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
        ::chmod(native.constData(), 0700);
    }
    return dir;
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

QString app_data_dir()
{
    return ensure_private_dir(location(QStandardPaths::AppLocalDataLocation, QStandardPaths::GenericDataLocation),
                              true);
}

QString cache_dir()
{
    return ensure_private_dir(location(QStandardPaths::CacheLocation, QStandardPaths::GenericCacheLocation), true);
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
