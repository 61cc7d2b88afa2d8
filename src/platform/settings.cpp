#include "platform/settings.h"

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

namespace platform::settings {

namespace {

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

Values read_all(QSettings& ini)
{
    Values out;
    const QStringList keys = ini.allKeys();
    for (const QString& key : keys)
        out.insert(key, to_text(ini.value(key)));
    return out;
}

// QSettings keeps a process-wide cache of parsed files and trusts it while
// the file's size and time stamp look unchanged, which a rewrite within the
// same millisecond defeats. Every parse and every write therefore goes
// through a private copy with a name of its own; writes then replace the
// file in one rename, so a crash never leaves half a settings file, and the
// file ends up readable by the user only (it may hold the captcha key). The
// copies sit beside the file, never in a shared temporary folder.
Values parse_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QTemporaryFile copy(QFileInfo(path).absoluteFilePath() + QStringLiteral(".read.XXXXXX"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
        QSettings direct(path, QSettings::IniFormat);  // no copy possible: parse in place
        direct.setIniCodec("UTF-8");
        return read_all(direct);
    }
    QSettings ini(copy.fileName(), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return read_all(ini);
}

bool write_file(const QString& path, const QString& key, const QVariant& value, Values& result)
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
        result = read_all(ini);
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
    std::shared_ptr<const Values> values = std::make_shared<const Values>();

    // Caller holds the mutex.
    void load()
    {
        path = resolve_path();
        values = std::make_shared<const Values>(parse_file(path));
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

std::shared_ptr<const Values> snapshot()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.ensure_loaded();
    return s.values;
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
    const QString stored = snapshot()->value(key);
    if (stored.isEmpty())
        return default_value(key);
    return stored;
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
    Values written;
    if (write_file(s.path, key, v, written)) {
        s.values = std::make_shared<const Values>(std::move(written));
        return true;
    }
    // The file could not be written: the value still holds for this run.
    auto changed = std::make_shared<Values>(*s.values);
    changed->insert(key, to_text(v));
    s.values = std::move(changed);
    return false;
}

void reload()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.load();
}

std::unique_ptr<QSettings> private_store(const QString& organization, const QString& application)
{
    paths::private_store_file(QSettings(organization, application).fileName());
    return std::make_unique<QSettings>(organization, application);
}

}  // namespace platform::settings
