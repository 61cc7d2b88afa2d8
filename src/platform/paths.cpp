#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <system_error>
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

std::string errno_text()
{
    return std::generic_category().message(errno);
}

// The path with symbolic links resolved where it exists, else made absolute.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Whether dir is a folder the user shares with other programs: the home
// folder, a per-user base folder (config, data, cache) or one above them.
bool is_shared_folder(const QString& dir)
{
    const QString folder = resolved(dir);
    const QString inside = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString shared[] = {
        QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
    };
    for (const QString& base : shared) {
        if (base.isEmpty())
            continue;
        const QString resolved_base = resolved(base);
        if (resolved_base == folder || resolved_base.startsWith(inside))
            return true;
    }
    return false;
}

// Sets a folder of the user's own to 0700 through a descriptor opened without
// following a symbolic link, so that a link put in its place meanwhile never
// has its target changed: a folder just made always (the umask may have
// taken some of the owner's bits), another only when others could reach it.
void set_folder_private(const QByteArray& native, bool made)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && is_ours(st) && (st.st_mode & 0777) != 0700 && (made || (st.st_mode & 077) != 0))
        ::fchmod(fd, 0700);
    ::close(fd);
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
    const QString absolute = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    QStringList missing;
    for (QString f = absolute;; f = QFileInfo(f).path()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(f).constData(), &st) == 0)
            break;
        missing.prepend(f);
        if (f == QFileInfo(f).path())
            break;
    }
    for (const QString& f : missing) {
        const QByteArray native = QFile::encodeName(f);
        if (::mkdir(native.constData(), 0700) == 0)
            set_folder_private(native, true);
    }
    if (!missing.contains(absolute) && !is_shared_folder(dir))
        set_folder_private(QFile::encodeName(dir), false);
    return dir;
}

std::string private_file(const QString& file)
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
        return errno == ELOOP ? "it is a symbolic link" : "it cannot be opened (" + errno_text() + ")";
    std::string why;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        why = "it cannot be read (" + errno_text() + ")";
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (!is_ours(st))
        why = "it belongs to another user";
    else if ((created ? (st.st_mode & 0777) != 0600 : (st.st_mode & 077) != 0) && ::fchmod(fd, 0600) != 0)
        why = "its mode cannot be narrowed (" + errno_text() + ")";
    ::close(fd);
    return why;
}

std::string private_store_file(const QString& file)
{
    private_dir(QFileInfo(file).absolutePath());
    const std::string why = private_file(file);
    if (why.empty())
        return {};
    return store_refusal(file, why);
}

std::string store_refusal(const QString& file, std::string_view why)
{
    return "The store " + file.toStdString() + " is not opened: " + std::string(why) +
           ", so it cannot be made readable by you alone.";
}

QString with_folders_resolved(const QString& file)
{
    const QFileInfo info(file);
    return resolved(info.absolutePath()) + QLatin1Char('/') + info.fileName();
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
