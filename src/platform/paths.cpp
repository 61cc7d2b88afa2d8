#include "platform/paths.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <vector>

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

// The well-formed UTF-8 sequences by their first byte (the Unicode
// standard's table of them): how long, and the range of the second byte.
struct Utf8Lead {
    unsigned char first_min, first_max;
    int length;
    unsigned char second_min, second_max;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed UTF-8 sequence at the start of text and its
// code point; 0 when the bytes there are no character (a stray or overlong
// byte, an encoded surrogate, a cut sequence).
int utf8_char(std::string_view text, uint& point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (byte(0) < 0x80) {
        point = byte(0);
        return 1;
    }
    for (const Utf8Lead& lead : kUtf8Leads) {
        if (byte(0) < lead.first_min || byte(0) > lead.first_max)
            continue;
        const auto length = static_cast<std::size_t>(lead.length);
        if (text.size() < length || byte(1) < lead.second_min || byte(1) > lead.second_max)
            return 0;
        point = byte(0) & (0x7F >> lead.length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byte(i) & 0xC0) != 0x80)
                return 0;
            point = (point << 6) | (byte(i) & 0x3F);
        }
        return lead.length;
    }
    return 0;
}

// One piece of an escaped name: a character kept as it is, or one "%XX".
struct Piece {
    QString text;
    int bytes;
};

std::vector<Piece> escaped_pieces(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::vector<Piece> out;
    const auto escape = [&](std::string_view bytes) {
        for (unsigned char b : bytes)
            out.push_back({QLatin1String("%") + QLatin1Char(hex[b >> 4]) + QLatin1Char(hex[b & 15]), 3});
    };
    for (std::size_t i = 0; i < text.size();) {
        uint point = 0;
        const int len = utf8_char(text.substr(i), point);
        if (len == 0) {
            escape(text.substr(i, 1));
            ++i;
            continue;
        }
        // A dot that leads the name or touches another dot is escaped, so the
        // name is never hidden and never "..".
        const bool dot_to_escape = point == '.' && (i == 0 || text[i - 1] == '.' ||
                                                    (i + 1 < text.size() && text[i + 1] == '.'));
        if (point == '%' || dot_to_escape || is_refused(point))
            escape(text.substr(i, static_cast<std::size_t>(len)));
        else
            out.push_back({QString::fromUcs4(&point, 1), len});
        i += static_cast<std::size_t>(len);
    }
    return out;
}

}  // namespace

QString escaped_file_path(std::string_view text)
{
    if (text.empty())
        return QStringLiteral("%");
    const std::vector<Piece> pieces = escaped_pieces(text);
    int total = 0;
    for (const Piece& p : pieces)
        total += p.bytes;
    // Too long for one name: folders of at most kMaxNameBytes bytes, each
    // ending in a bare '%' (which an escaped text never ends with), then the
    // rest as the file name.
    QString out;
    std::size_t next = 0;
    while (total > kMaxNameBytes) {
        int bytes = 0;
        while (bytes + pieces[next].bytes <= kMaxNameBytes - 1) {
            out += pieces[next].text;
            bytes += pieces[next].bytes;
            ++next;
        }
        out += QStringLiteral("%/");
        total -= bytes;
    }
    for (; next < pieces.size(); ++next)
        out += pieces[next].text;
    return out;
}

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

bool private_store_file(const QString& file)
{
    private_dir(QFileInfo(file).absolutePath());
    if (private_file(file))
        return true;
    log::error("platform.paths", "the store " + file.toStdString() + " cannot be made private");
    return false;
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
