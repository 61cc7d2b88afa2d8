#pragma once
// This test program run again as a child that plays one role, for tests that
// must signal or kill a process of ours: the child runs only the test named
// by the role (a test that skips itself unless it is that role), inherits the
// environment (so the settings, data and cache folders of the parent's
// TestEnv), and reports on its standard output one line at a time.
//
//   TEST(Quit, ChildRole) { if (!test_support::in_role("quit")) GTEST_SKIP(); ... }
//   test_support::RoleChild child("quit", "Quit.ChildRole");
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <csignal>

#include <sys/types.h>

namespace test_support {

inline constexpr const char* kRoleVariable = "PEXARON_TEST_ROLE";
// The role of a child in which the test entry point does none of the
// program's start-up steps, for tests of that start itself.
inline constexpr const char* kBareStartRole = "bare start";

// Whether this process is a child playing role.
inline bool in_role(const char* role)
{
    return qgetenv(kRoleVariable) == role;
}

// A line from a child role to its parent, at once.
inline void tell_parent(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Whether process pid has ended: no longer there, or a zombie that nobody
// reaped (what a killed orphan becomes where the first process does not reap).
inline bool process_gone(pid_t pid)
{
    std::string text;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // the process ended while its file was read
    }
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

// Waits (up to a minute) until pid has ended; kills it when it has not, so a
// failing test leaves nothing behind. True when it ended by itself.
inline bool ends_by_itself(pid_t pid)
{
    if (QTest::qWaitFor([&] { return process_gone(pid); }, 60000))
        return true;
    ::kill(pid, SIGKILL);
    return false;
}

// The trimmed text of a small file a child writes (a process id, a port);
// empty while there is none.
inline std::string file_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string();
}

class RoleChild {
public:
    // Starts the child; extra "NAME=value" entries go into its environment.
    RoleChild(const char* role, const char* test, const QStringList& extra_env = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kRoleVariable, role);
        for (const QString& entry : extra_env)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=") + test});
        process_.waitForStarted(30000);
    }
    ~RoleChild()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }
    RoleChild(const RoleChild&) = delete;
    RoleChild& operator=(const RoleChild&) = delete;

    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

    // The rest of the first line that starts with prefix; nullopt when the
    // child ends or the deadline passes first.
    std::optional<std::string> wait_line(const std::string& prefix, int deadline_ms = 60000)
    {
        QDeadlineTimer deadline(deadline_ms);
        for (;;) {
            while (process_.canReadLine()) {
                const std::string line = process_.readLine().trimmed().toStdString();
                seen_ += line + "\n";
                if (line.rfind(prefix, 0) == 0)
                    return line.substr(prefix.size());
            }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return std::nullopt;
            process_.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        }
    }

    // Waits for the end; true when it ended in time.
    bool wait_end(int deadline_ms = 60000) { return process_.waitForFinished(deadline_ms); }
    bool ended_normally() const
    {
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit;
    }
    int exit_code() const { return process_.exitCode(); }

    // What the child printed so far, for failure messages.
    std::string transcript()
    {
        seen_ += process_.readAllStandardOutput().toStdString();
        return seen_ + process_.readAllStandardError().toStdString();
    }

private:
    QProcess process_;
    std::string seen_;
};

}  // namespace test_support
