/*
 * Redirects the settings file and the per-user folders by changing environment variables, then
 * reloads the settings so that they follow. The destructor puts the variables back and reloads
 * once more. Two free helpers pick a port and read a file's mode.
 */
#include "support/test_env.h"

#include "platform/settings.h"

#include <QDir>
#include <QStandardPaths>
#include <QTcpServer>

#include <cstdlib>

#include <sys/stat.h>

namespace test_support {

namespace {
// Each variable the constructor sets must be listed here, or the destructor would leave it
// changed.
const char* const kVars[] = {"PEXARON_SETTINGS", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HOME"};
}

TestEnv::TestEnv()
{
    for (const char* var : kVars) {
        if (const char* v = std::getenv(var))
            saved_[var] = v;
    }
    QDir root(dir_.path());
    for (const char* sub : {"data", "config", "cache", "runtime", "home"})
        root.mkpath(sub);
    // The XDG rules require the runtime folder to be accessible to its owner alone (0700).
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("PEXARON_SETTINGS", settings_file().toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", path("data").toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", path("config").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", path("cache").toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", path("runtime").toUtf8().constData(), 1);
    setenv("HOME", path("home").toUtf8().constData(), 1);
    QStandardPaths::setTestModeEnabled(false);
    // Must follow the setenv calls, so that the reload sees the new settings path.
    platform::settings::reload();
}

TestEnv::~TestEnv()
{
    for (const char* var : kVars) {
        auto it = saved_.find(var);
        if (it != saved_.end())
            setenv(var, it->second.c_str(), 1);
        else
            unsetenv(var);
    }
    // Runs before dir_ is destroyed, so the temporary folder goes only after the variables no
    // longer point to it.
    platform::settings::reload();
}

void TestEnv::set(const QString& key, const QString& value)
{
    platform::settings::set_value(key, value);
    platform::settings::reload();
}

int free_port()
{
    QTcpServer server;
    // Port 0 lets the system choose; the server's destructor releases the port on return.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

unsigned permission_bits(const QString& path)
{
    struct stat st {};
    // The failure value cannot be mistaken for a mode, since real results are at most 0777.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFFFFFFu;
    return st.st_mode & 0777;
}

}  // namespace test_support
