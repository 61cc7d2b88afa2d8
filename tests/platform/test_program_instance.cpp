// Which program instances run: each holds a lock on a file of its own in the
// private per-user folder for its whole life, so one that is killed is seen
// as ended at once, and the next one to start removes its file. Each program
// here is this test program run again as a child.
#include "platform/paths.h"
#include "platform/program_instance.h"
#include "support/role_child.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

using test_support::in_role;
using test_support::RoleChild;
using test_support::tell_parent;
using test_support::TestEnv;

namespace {

// A program that has taken its id; the parent kills it.
std::string started_instance(RoleChild& child)
{
    const std::optional<std::string> id = child.wait_line("instance ", 60000);
    return id ? *id : std::string();
}

void kill_it(RoleChild& child)
{
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.wait_end());
}

}  // namespace

TEST(ProgramInstanceRole, Runs)
{
    if (!in_role("instance"))
        GTEST_SKIP() << "a role for another test";
    const std::string id = platform::instance::id();
    // The same id for the whole life of the program, and it runs.
    if (platform::instance::id() != id || !platform::instance::running(id))
        tell_parent("not running");
    tell_parent("instance " + id);
    QCoreApplication::exec();
}

TEST(ProgramInstance, ARunningProgramHoldsItsPrivateLockFile)
{
    TestEnv env;
    RoleChild child("instance", "ProgramInstanceRole.Runs");
    const std::string id = started_instance(child);
    ASSERT_EQ(id.size(), 32u) << child.transcript();
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    const QString file = QString::fromStdString(platform::instance::lock_file(id));
    EXPECT_EQ(QFileInfo(file).absolutePath(), QDir(platform::paths::app_data_dir()).filePath("instances"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(test_support::permission_bits(file), 0600u);
    EXPECT_EQ(test_support::permission_bits(QFileInfo(file).absolutePath()), 0700u);
    EXPECT_TRUE(platform::instance::running(id));
    EXPECT_EQ(child.transcript().find("not running"), std::string::npos) << child.transcript();
    kill_it(child);
}

TEST(ProgramInstance, AKilledProgramHasEndedAndTheNextStartRemovesItsFile)
{
    TestEnv env;
    RoleChild first("instance", "ProgramInstanceRole.Runs");
    const std::string killed = started_instance(first);
    ASSERT_EQ(killed.size(), 32u) << first.transcript();
    RoleChild second("instance", "ProgramInstanceRole.Runs");
    const std::string other = started_instance(second);
    ASSERT_EQ(other.size(), 32u) << second.transcript();
    EXPECT_NE(killed, other);
    EXPECT_TRUE(platform::instance::running(killed));
    EXPECT_TRUE(platform::instance::running(other));

    kill_it(first);
    EXPECT_FALSE(platform::instance::running(killed));
    EXPECT_TRUE(platform::instance::running(other));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(platform::instance::lock_file(killed))));

    // The next program to start takes away the file of the one that ended,
    // and leaves that of the one that runs.
    RoleChild third("instance", "ProgramInstanceRole.Runs");
    ASSERT_EQ(started_instance(third).size(), 32u) << third.transcript();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(platform::instance::lock_file(killed))));
    EXPECT_FALSE(platform::instance::running(killed));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(platform::instance::lock_file(other))));
    EXPECT_TRUE(platform::instance::running(other));
    kill_it(second);
    kill_it(third);
}

TEST(ProgramInstance, TextsThatNameNoInstanceHaveEnded)
{
    TestEnv env;
    for (const std::string& text : {std::string(), std::string("x"), std::string("0123456789abcdef0123456789abcdef"),
                                   std::string("0123456789ABCDEF0123456789ABCDEF"), std::string("../../../etc/passwd"),
                                   std::string(32, '.')})
        EXPECT_FALSE(platform::instance::running(text)) << text;
}
