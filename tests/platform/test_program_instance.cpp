// Which program instances run: each holds a lock on a file of its own in the
// private per-user folder for its whole life, so one that is killed is seen
// as ended at once, and the next one to start removes its file; also where
// the file system refuses a rename's flags. Each program here is this test
// program run again as a child.
#include "platform/paths.h"
#include "platform/program_instance.h"
#include "support/file_system_refusals.h"
#include "support/role_child.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

using test_support::in_role;
using test_support::refusing;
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

// Without a lock: whether it runs, its id, and where and why it has none.
TEST(ProgramInstanceRole, RunsWithoutALock)
{
    if (!in_role("instance without a lock"))
        GTEST_SKIP() << "a role for another test";
    const std::string id = platform::instance::id();
    tell_parent(std::string("running ") + (platform::instance::running(id) ? "yes" : "no"));
    const auto failure = platform::instance::lock_failure();
    if (failure)
        tell_parent("folder " + failure->folder + "\nreason " + failure->reason);
    tell_parent("id [" + id + "]");
    QCoreApplication::exec();
}

namespace {

// A program started with the extra environment `env` holds its lock.
void holds_its_private_lock_file(const QStringList& extra_env)
{
    TestEnv env;
    RoleChild child("instance", "ProgramInstanceRole.Runs", extra_env);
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
    EXPECT_FALSE(platform::instance::running(id));
}

}  // namespace

TEST(ProgramInstance, ARunningProgramHoldsItsPrivateLockFile)
{
    holds_its_private_lock_file({});
}

// As on eCryptfs, NFS, 9p and CephFS.
TEST(ProgramInstance, ARunningProgramHoldsItsLockWhereEveryRenameWithAFlagIsRefused)
{
    holds_its_private_lock_file(refusing("rename-flags"));
}

// Where no file can be locked at all, the program runs without an id, never
// counts as ended to itself, leaves no file, and says where and why.
TEST(ProgramInstance, WithoutAnyLockItRunsWithAnEmptyIdThatCannotBeToldAndSaysWhereAndWhy)
{
    TestEnv env;
    RoleChild child("instance without a lock", "ProgramInstanceRole.RunsWithoutALock", refusing("locks"));
    const std::optional<std::string> id = child.wait_line("id ", 60000);
    ASSERT_TRUE(id.has_value()) << child.transcript();
    EXPECT_EQ(*id, "[]");
    const std::string said = child.transcript();
    EXPECT_NE(said.find("running yes\n"), std::string::npos) << said;
    const QString folder = QDir(platform::paths::app_data_dir()).filePath("instances");
    EXPECT_NE(said.find("folder " + folder.toStdString() + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("reason its file system takes no lock: ") + std::strerror(ENOLCK) + "\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    // The program that runs without a lock is taken to run by any other.
    EXPECT_TRUE(platform::instance::running(""));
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
    for (const std::string& text : {std::string("x"), std::string("0123456789abcdef0123456789abcdef"),
                                   std::string("0123456789ABCDEF0123456789ABCDEF"), std::string("../../../etc/passwd"),
                                   std::string(32, '.')})
        EXPECT_FALSE(platform::instance::running(text)) << text;
}

// The id of a program that held no lock names no file to ask: whether that
// program still runs cannot be told, so it is taken to run.
TEST(ProgramInstance, AnEmptyIdCannotBeToldAndIsTakenToRun)
{
    TestEnv env;
    EXPECT_TRUE(platform::instance::running(""));
}
