// The build script the README's commands run: a job count the caller set
// for the build holds, and only without one does it use every processor.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs scripts/build.sh with a cmake on PATH that only writes down its
// arguments, one call a line; returns the build call's line.
std::string build_call(const QProcessEnvironment& base, const QStringList& script_args = {})
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return "no temporary folder";
    const QString calls = dir.filePath("calls");
    const QString stub = dir.filePath("cmake");
    QFile f(stub);
    if (!f.open(QIODevice::WriteOnly))
        return "no stub";
    f.write("#!/bin/sh\necho \"$*\" >>\"$CMAKE_CALLS\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = base;
    env.insert("PATH", dir.path() + ":" + env.value("PATH"));
    env.insert("CMAKE_CALLS", calls);
    env.insert("BUILD_DIR", dir.filePath("build"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("bash", QStringList{QStringLiteral(PEXARON_SOURCE_DIR "/scripts/build.sh")} + script_args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return "the script failed: " + p.readAllStandardError().toStdString();
    QFile out(calls);
    if (!out.open(QIODevice::ReadOnly))
        return "cmake was not called";
    for (const QByteArray& line : out.readAll().split('\n'))
        if (line.startsWith("--build "))
            return line.toStdString();
    return "no build call";
}

}  // namespace

TEST(BuildScript, AJobCountTheCallerSetHoldsAndOnlyWithoutOneEveryProcessorIsUsed)
{
    QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
    clean.remove("CMAKE_BUILD_PARALLEL_LEVEL");
    clean.remove("MAKEFLAGS");
    struct Case {
        const char* variable;
        const char* value;
        bool own_job_count;  // the script passes -j of its own
    };
    const Case cases[] = {
        {nullptr, nullptr, true},
        {"CMAKE_BUILD_PARALLEL_LEVEL", "3", false},
        {"MAKEFLAGS", "-j5", false},
        {"MAKEFLAGS", "-kj2", false},
        {"MAKEFLAGS", "--jobs=2", false},
        {"MAKEFLAGS", "kj", false},
        // A parent make shares its jobs with the build.
        {"MAKEFLAGS", "w -j4 --jobserver-auth=3,4", false},
        // Flags that set no job count leave it to the script.
        {"MAKEFLAGS", "-k", true},
        {"MAKEFLAGS", "s --no-print-directory", true},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = clean;
        if (c.variable)
            env.insert(c.variable, c.value);
        SCOPED_TRACE(c.variable ? std::string(c.variable) + "=" + c.value : std::string("neither set"));
        const std::string call = build_call(env, {"--target", "pexaron-signal"});
        ASSERT_EQ(call.rfind("--build ", 0), 0u) << call;
        EXPECT_EQ(call.find(" -j ") != std::string::npos, c.own_job_count) << call;
        // What the caller asks for is passed on.
        EXPECT_NE(call.find("--target pexaron-signal"), std::string::npos) << call;
    }
}
