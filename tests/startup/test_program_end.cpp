// How the program ends: SIGTERM and SIGINT quit it the way closing its window
// does (the event loop ends and the exit hooks run), a second signal ends a
// quit that hangs, and a child the program waits for dies with it when the
// program is killed. Each case runs this test program again as a child.
#include "chromedriver_lookup.h"
#include "platform/exit_hooks.h"
#include "platform/quit_signals.h"
#include "support/role_child.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using test_support::file_text;
using test_support::in_role;
using test_support::RoleChild;
using test_support::tell_parent;

// ---- roles ----

TEST(ProgramEndRole, QuitsOnSignals)
{
    // In an ordinary run of the test program the roles are skipped. Only a child started by
    // RoleChild with this role goes on.
    if (!in_role("quit"))
        GTEST_SKIP() << "a role for another test";
    platform::ExitHooks::instance().install_on_about_to_quit();
    platform::ExitHooks::instance().add([] {
        QFile f(qEnvironmentVariable("HOOK_FILE"));
        if (f.open(QIODevice::WriteOnly))
            f.write("the exit hooks ran");
    });
    ASSERT_TRUE(platform::quit_signals::install());
    // Sent only after the hook and the signal handling are in place. A signal that came earlier
    // would meet the default action and kill the child without running the hook.
    tell_parent("ready");
    const int rc = QCoreApplication::exec();
    tell_parent("loop ended " + std::to_string(rc));
}

TEST(ProgramEndRole, QuitThatHangs)
{
    if (!in_role("stuck"))
        GTEST_SKIP() << "a role for another test";
    // The function given here only reports the request and does not end the event loop, so the
    // first signal leaves the child hanging in exec().
    ASSERT_TRUE(platform::quit_signals::install([] { tell_parent("asked to quit"); }));
    tell_parent("ready");
    QCoreApplication::exec();
}

TEST(ProgramEndRole, WaitsForAProgram)
{
    if (!in_role("lookup"))
        GTEST_SKIP() << "a role for another test";
    // Ten minutes is far more than the test needs, so the lookup's own time limit does not end the
    // hanging program first.
    chromedriver_lookup::version_text(qEnvironmentVariable("HANGING_PROGRAM"), std::chrono::minutes(10));
}

// ---- tests ----

TEST(ProgramEnd, TermAndIntQuitTheEventLoopAndRunTheExitHooks)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QTemporaryDir dir;
        const QString hook_file = dir.filePath("hook");
        RoleChild child("quit", "ProgramEndRole.QuitsOnSignals", {"HOOK_FILE=" + hook_file});
        ASSERT_TRUE(child.wait_line("ready")) << child.transcript();
        ASSERT_EQ(::kill(child.pid(), sig), 0);
        ASSERT_TRUE(child.wait_end()) << child.transcript();
        EXPECT_TRUE(child.ended_normally()) << child.transcript();
        // Exit code 0 and a normal end show that the signal was turned into a regular quit. A
        // process killed by the signal would have no exit code.
        EXPECT_EQ(child.exit_code(), 0) << child.transcript();
        EXPECT_NE(child.transcript().find("loop ended 0"), std::string::npos) << child.transcript();
        EXPECT_EQ(file_text(hook_file), "the exit hooks ran");
    }
}

TEST(ProgramEnd, ASecondSignalEndsAQuitThatHangs)
{
    RoleChild child("stuck", "ProgramEndRole.QuitThatHangs");
    ASSERT_TRUE(child.wait_line("ready")) << child.transcript();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    // The second signal has to wait for this answer, because two pending signals of the same
    // number merge into one and the child might see only a single SIGTERM.
    ASSERT_TRUE(child.wait_line("asked to quit")) << child.transcript();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_TRUE(child.wait_end()) << child.transcript();
    EXPECT_FALSE(child.ended_normally());
}

TEST(ProgramEnd, AProgramItWaitsForDiesWithIt)
{
    QTemporaryDir dir;
    const QString pid_file = dir.filePath("pid");
    const QString script = dir.filePath("hanging-chromium");
    {
        // The inner block closes the file before it is run, so the script is fully written and no
        // longer open for writing.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The shell writes its own process id and then becomes sleep through exec, so the id in
        // the file is that of the process that hangs.
        f.write(("#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 600\n").toUtf8());
    }
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    RoleChild child("lookup", "ProgramEndRole.WaitsForAProgram", {"HANGING_PROGRAM=" + script});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file_text(pid_file).empty(); }, 60000));
    const pid_t hanging = std::stoi(file_text(pid_file));
    // Makes sure that the process was alive before the kill; otherwise the last check would pass
    // for one that had ended earlier.
    ASSERT_FALSE(test_support::process_gone(hanging));
    // SIGKILL cannot be caught, so no cleanup in the program can run. Whatever ends the hanging
    // process must have been arranged beforehand.
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
    EXPECT_TRUE(test_support::ends_by_itself(hanging)) << "the program's child outlived it";
}
