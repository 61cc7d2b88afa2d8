#include "platform/settings.h"

#include "platform/logging.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <mutex>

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
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const DefaultRow& row : kDefaults) {
            const QString key = QString::fromUtf8(row.key);
            if (!t.contains(key))  // the first row of a doubled key wins
                t.insert(key, QString::fromUtf8(row.value));
        }
        return t;
    }();
    return table;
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
// line holds after "=".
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

// The text after "=" on each key's line, blanks around it dropped. The INI
// reader takes quotes and backslashes out of a value, and a comma outside
// quotes splits it, so a JSON text written plainly
// (browser/extra_args=["--no-sandbox"]) reads as "[--no-sandbox]"; its line
// still holds it whole. Keys are named as the INI reader names them: a
// "[section]" line puts "section/" before the keys below it ("[General]"
// none), a "\" in a key stands for "/", lines that begin with ";" are
// comments, and the last line of a key wins.
Values written_values(const QByteArray& bytes)
{
    Values out;
    QString section;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        QString line = raw.trimmed();
        if (line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        QString key = line.left(equals).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!section.isEmpty())
            key = section + QLatin1Char('/') + key;
        out.insert(key, line.mid(equals + 1).trimmed());
    }
    return out;
}

Parsed parse_ini(const QString& path, const QByteArray& bytes)
{
    QSettings ini(path, QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return {read_all(ini), written_values(bytes)};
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
        result.written = written_values(written.readAll());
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
                                                 std::string_view without)
{
    try {
        return private_store(organization, application);
    } catch (const StoreRefused& e) {
        log::error(kLogger, std::string(e.what()) + " " + std::string(without));
        return nullptr;
    }
}

}  // namespace platform::settings
