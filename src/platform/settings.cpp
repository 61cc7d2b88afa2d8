#include "platform/settings.h"

#include "platform/logging.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace platform::settings {

namespace {

constexpr std::string_view kLogger = "platform.settings";

struct DefaultRow {
    const char* key;
    const char* value;
};

constexpr DefaultRow kDefaults[] = {
#include "platform/settings_defaults.inc"
};

const QHash<QString, QString>& defaults()
{
    // Never destroyed, as the store is not: a key the file does not hold is
    // read here, also by a connection that static objects tear down at exit.
    static const QHash<QString, QString>* table = [] {
        auto* t = new QHash<QString, QString>;
        for (const DefaultRow& row : kDefaults) {
            const QString key = QString::fromUtf8(row.key);
            if (!t->contains(key))  // the first row of a doubled key wins
                t->insert(key, QString::fromUtf8(row.value));
        }
        return t;
    }();
    return *table;
}

QString resolve_path()
{
    const QByteArray env = qgetenv("PEXARON_SETTINGS");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pexaron-signal/settings.ini");
}

QString to_text(const QVariant& v)
{
    // An unquoted INI value with commas reads back as a list; join it again.
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

using Values = QHash<QString, QString>;

// A parsed file: each key's value as QSettings reads it, and the text its
// line holds after "=" where that line reads as the value (written_values).
struct Parsed {
    Values values;
    Values written;
};

Values read_all(QSettings& ini)
{
    Values out;
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys)
        out.insert(key, to_text(ini.value(key)));
    return out;
}

// ---- the file as Qt's INI reader (QSettings::IniFormat) reads it ----
//
// The INI reader takes quotes and backslashes out of a value, and a comma
// outside quotes splits it, so a JSON text written plainly
// (browser/extra_args=["--no-sandbox"]) reads as "[--no-sandbox]"; its line
// still holds it whole. To hand out that line, the file is cut into keys and
// values just as the reader cuts it; a line the reader reads otherwise is
// never taken for the setting.

bool ini_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool line_end(char c)
{
    return c == '\n' || c == '\r';
}

// One line as the reader cuts it, data[start, end): blank lines and lines
// that begin with ";" are skipped; a line ends at a line end (LF, CR or
// both) or a ";" outside double quotes, not where a backslash escapes it
// (the value then goes on on the next line) nor inside quotes. equals: its
// first "=" outside quotes, -1 when none. False at the end of data.
struct IniLine {
    int start = 0;
    int end = 0;
    int equals = -1;
};

bool next_ini_line(const QByteArray& data, int& pos, IniLine& line)
{
    const int size = data.size();
    bool quoted = false;
    line.equals = -1;
    line.start = pos;
    while (line.start < size && ini_blank(data[line.start]))
        ++line.start;
    int i = line.start;
    while (i < size) {
        const char c = data[i++];
        if (c == '=') {
            if (!quoted && line.equals < 0)
                line.equals = i - 1;
        } else if (line_end(c)) {
            if (i == line.start + 1)
                ++line.start;
            else if (!quoted) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char next = data[i++];
                if (i < size && line_end(next) && line_end(data[i]) && data[i] != next)
                    ++i;
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';') {
            if (i == line.start + 1) {  // a comment line
                while (i < size && !line_end(data[i]))
                    ++i;
                while (i < size && ini_blank(data[i]))
                    ++i;
                line.start = i;
            } else if (!quoted) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.end = i;
    return line.end > line.start;
}

// A key or section name as the reader names it: "\" stands for "/", "%XX"
// and "%UXXXX" for the character of that code, other bytes for themselves
// (Latin-1).
QString ini_key(const QByteArray& data, int from, int to)
{
    QString out;
    for (int i = from; i < to;) {
        const char c = data[i];
        if (c == '\\') {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i < to - 1) {
            const int first = data[i + 1] == 'U' ? i + 2 : i + 1;
            const int digits = data[i + 1] == 'U' ? 4 : 2;
            bool ok = false;
            const int code = first + digits <= to ? data.mid(first, digits).toInt(&ok, 16) : 0;
            if (ok) {
                out += QChar(ushort(code));
                i = first + digits;
                continue;
            }
        }
        out += QLatin1Char(c);
        ++i;
    }
    return out;
}

// The bytes after "=" of each key's line, keyed by the name the reader
// gives it. The reader gathers the lines of each section (a section named
// twice is one), keys under "[name]" getting "name/" before them ("[General]"
// none, "[%General]" is "General"), and reads the sections in the order of
// their names, so where two lines give one key the line of the later section
// wins, and within a section the later line. A UTF-8 byte-order mark is
// passed over while sections are looked for, but stays before the first
// line's key: that key's name begins with it.
QHash<QString, QByteArray> ini_lines(const QByteArray& bytes)
{
    static const QByteArray bom("\xEF\xBB\xBF");
    QMap<QString, QByteArray> sections;  // ordered by name, as the reader reads them
    QString section;
    int section_start = 0;
    const auto close_section = [&](int until) {
        QByteArray& lines = sections[section];
        if (!lines.isEmpty())
            lines += '\n';
        lines += bytes.mid(section_start, until - section_start);
    };
    int pos = bytes.startsWith(bom) ? bom.size() : 0;
    IniLine line;
    while (next_ini_line(bytes, pos, line)) {
        if (bytes[line.start] != '[')
            continue;
        close_section(line.start);
        const int close = bytes.indexOf(']', line.start);
        const int name_end = close < 0 || close >= line.end ? line.end : close;
        const QByteArray name = bytes.mid(line.start + 1, name_end - line.start - 1).trimmed();
        if (qstricmp(name.constData(), "general") == 0)
            section.clear();
        else if (qstricmp(name.constData(), "%general") == 0)
            section = QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
        else
            section = ini_key(name, 0, name.size()) + QLatin1Char('/');
        section_start = pos;
    }
    close_section(bytes.size());

    QHash<QString, QByteArray> out;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        const QByteArray& lines = it.value();
        int at = 0;
        while (next_ini_line(lines, at, line)) {
            if (line.equals < 0)
                continue;
            int key_end = line.equals;
            while (key_end > line.start && (lines[key_end - 1] == ' ' || lines[key_end - 1] == '\t'))
                --key_end;
            out.insert(it.key() + ini_key(lines, line.start, key_end),
                       lines.mid(line.equals + 1, line.end - line.equals - 1));
        }
    }
    return out;
}

// Drops blanks and tabs at the end of text after index limit.
void chop_blanks(QString& text, int limit)
{
    while (text.size() > limit && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\t'))))
        text.chop(1);
}

// The text the reader makes of a value's bytes, as to_text shows it: the
// quotes and backslash escapes taken out, a backslash at a line end with the
// line end, an unquoted part's blanks at its ends dropped, a comma outside
// quotes splitting it into a list (joined again with ","). Nullopt for an
// escape of a character code ("\x41", "\101"), which no JSON text holds.
std::optional<QString> ini_text(const QByteArray& value)
{
    static const char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                       {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const int size = value.size();
    QStringList items;
    bool list = false;
    bool quoted = false;       // inside double quotes
    bool item_quoted = false;  // the current item had quotes
    bool chop_at_end = true;
    QString text;
    int chop_limit = 0;  // blanks before this index are the value's own
    int i = 0;
    const auto skip_blanks = [&] {
        while (i < size && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        chop_limit = text.size();
    };
    skip_blanks();
    while (i < size) {
        const char c = value[i];
        if (c == '\\') {
            if (++i >= size) {
                chop_at_end = false;
                break;
            }
            const char e = value[i++];
            if (e == 'x' || (e >= '0' && e <= '7'))
                return std::nullopt;
            for (const auto& escape : kEscapes) {
                if (e == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    break;
                }
            }
            if (line_end(e) && i < size && line_end(value[i]) && value[i] != e)
                ++i;
            chop_limit = text.size();  // any other escaped character is dropped
        } else if (c == '"') {
            ++i;
            item_quoted = true;
            quoted = !quoted;
            if (!quoted)
                skip_blanks();
        } else if (c == ',' && !quoted) {
            if (!item_quoted)
                chop_blanks(text, chop_limit);
            list = true;
            items << text;
            text.clear();
            item_quoted = false;
            ++i;
            skip_blanks();
        } else {
            int j = i + 1;
            while (j < size && value[j] != '\\' && value[j] != '"' && value[j] != ',')
                ++j;
            text += QString::fromUtf8(value.constData() + i, j - i);
            i = j;
        }
    }
    if (chop_at_end && !item_quoted)
        chop_blanks(text, chop_limit);
    if (!list)
        return text;
    items << text;
    return items.join(QLatin1Char(','));
}

// A value's bytes as written, blanks around them dropped: a backslash at a
// line end only goes on with the value on the next line, and goes.
QString as_written(const QByteArray& value)
{
    QByteArray out;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        if (!line_end(next)) {
            out += '\\';
            out += next;
        } else if (i + 1 < value.size() && line_end(value[i + 1]) && value[i + 1] != next) {
            ++i;
        }
    }
    return QString::fromUtf8(out).trimmed();
}

// The text of each key's line after "=" as written, for the keys whose line
// the reader read as read holds it: the line is then the same value with its
// quotes kept. A line the reader reads otherwise (or not at all) is left out.
Values written_values(const QByteArray& bytes, const Values& read)
{
    Values out;
    const QHash<QString, QByteArray> lines = ini_lines(bytes);
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        const auto stored = read.find(it.key());
        if (stored == read.end() || ini_text(it.value()) != *stored)
            continue;
        out.insert(it.key(), as_written(it.value()));
    }
    return out;
}

Parsed parse_ini(const QString& path, const QByteArray& bytes)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    Values values = read_all(ini);
    Values written = written_values(bytes, values);
    return {std::move(values), std::move(written)};
}

// QSettings keeps a process-wide cache of parsed files and trusts it while
// the file's size and time stamp look unchanged, which a rewrite within the
// same millisecond defeats. Every parse and every write therefore goes
// through a private copy with a name of its own; writes then replace the
// file in one rename, so a crash never leaves half a settings file, and the
// file ends up readable by the user only (it may hold the captcha key). The
// copies sit beside the file, never in a shared temporary folder.
Parsed parse_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QTemporaryFile copy(QFileInfo(path).absoluteFilePath() + QStringLiteral(".read.XXXXXX"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return parse_ini(path, bytes);  // no copy possible: parse in place
    return parse_ini(copy.fileName(), bytes);
}

bool write_file(const QString& path, const QString& key, const QVariant& value, Parsed& result)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QByteArray bytes;
    {
        QFile current(path);
        if (current.open(QIODevice::ReadOnly))
            bytes = current.readAll();
    }
    QTemporaryFile next(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    next.setAutoRemove(true);
    if (!next.open() || next.write(bytes) != bytes.size() || !next.flush())
        return false;
    next.close();
    {
        QSettings ini(next.fileName(), QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        ini.setValue(key, value);
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
        result.values = read_all(ini);
    }
    {
        QFile written(next.fileName());
        if (!written.open(QIODevice::ReadOnly))
            return false;
        result.written = written_values(written.readAll(), result.values);
    }
    if (std::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    next.setAutoRemove(false);  // it is the settings file now
    return true;
}

struct Store {
    std::mutex mutex;  // guards everything below
    bool loaded = false;
    QString path;
    std::shared_ptr<const Parsed> parsed = std::make_shared<const Parsed>();

    // Caller holds the mutex.
    void load()
    {
        path = resolve_path();
        parsed = std::make_shared<const Parsed>(parse_file(path));
        loaded = true;
    }
    void ensure_loaded()
    {
        if (!loaded)
            load();
    }
};

Store& store()
{
    // Never destroyed: settings may be read by threads still ending at exit.
    static Store* s = new Store;
    return *s;
}

std::shared_ptr<const Parsed> snapshot()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.ensure_loaded();
    return s.parsed;
}

}  // namespace

QString file_path()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.ensure_loaded();
    return s.path;
}

QString default_value(const QString& key)
{
    return defaults().value(key);
}

QStringList keys()
{
    QStringList out;
    for (const DefaultRow& row : kDefaults)
        out << QString::fromUtf8(row.key);
    return out;
}

QString value(const QString& key)
{
    const QString stored = snapshot()->values.value(key);
    if (stored.isEmpty())
        return default_value(key);
    return stored;
}

QString written_value(const QString& key)
{
    return snapshot()->written.value(key);
}

int int_value(const QString& key)
{
    bool ok = false;
    const int n = value(key).trimmed().toInt(&ok);
    if (ok)
        return n;
    const int d = default_value(key).trimmed().toInt(&ok);
    return ok ? d : 0;
}

bool set_value(const QString& key, const QVariant& v)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.ensure_loaded();
    Parsed written;
    if (write_file(s.path, key, v, written)) {
        s.parsed = std::make_shared<const Parsed>(std::move(written));
        return true;
    }
    // The file could not be written: the value still holds for this run,
    // and the line the file holds for the key no longer counts.
    auto changed = std::make_shared<Parsed>(*s.parsed);
    changed->values.insert(key, to_text(v));
    changed->written.remove(key);
    s.parsed = std::move(changed);
    return false;
}

void reload()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.load();
}

void warn_when_secrets_readable()
{
    const QString path = file_path();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return;
    const std::shared_ptr<const Parsed> parsed = snapshot();
    QStringList held;
    for (const char* key : {"mqtt/password", "captcha/key", "vendor/envelope_key"}) {
        if (!parsed->values.value(QString::fromLatin1(key)).isEmpty())
            held << QString::fromLatin1(key);
    }
    if (held.isEmpty())
        return;
    log::error(kLogger, "The settings file " + path.toStdString() + " holds " + held.join(", ").toStdString() +
                            ", and others than you can read it; make it yours alone: chmod 600 " +
                            path.toStdString());
}

std::unique_ptr<QSettings> private_store(const QString& organization, const QString& application)
{
    if (const std::string refused = paths::private_store_file(QSettings(organization, application).fileName());
        !refused.empty())
        throw StoreRefused(refused);
    return std::make_unique<QSettings>(organization, application);
}

std::unique_ptr<QSettings> private_store_or_none(const QString& organization, const QString& application,
                                                 std::string_view without, std::string* refusal)
{
    try {
        return private_store(organization, application);
    } catch (const StoreRefused& e) {
        log::error(kLogger, std::string(e.what()) + " " + std::string(without));
        if (refusal)
            *refusal = e.what();
        return nullptr;
    }
}

}  // namespace platform::settings
