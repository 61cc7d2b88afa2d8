#pragma once
// An isolated environment for one test: its own temporary folder holding the
// settings file, the per-user data, config and cache folders and HOME, so
// tests never touch the real user's files and can run in parallel.
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace test_support {

class TestEnv {
public:
    TestEnv();
    ~TestEnv();
    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }
    QString settings_file() const { return path("settings.ini"); }
    // Writes one setting into the settings file and reloads the settings.
    void set(const QString& key, const QString& value);

private:
    QTemporaryDir dir_;
    std::map<std::string, std::string> saved_;
};

// A free TCP port on 127.0.0.1 (bound then released). It is free only when
// picked: a server started on it later tries another port when it finds it
// taken. For a port where nothing may listen, take closed_port()
// (support/loopback_port.h).
int free_port();

// The permission bits (mode & 0777) of a file or folder; 0xFFFFFFFF when
// there is none.
unsigned permission_bits(const QString& path);

}  // namespace test_support
