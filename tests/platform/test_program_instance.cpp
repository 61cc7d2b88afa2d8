// Which program instances run: each holds a lock on a file of its own in the
// private per-user folder for its whole life, so one that is killed is seen
// as ended at once, and the next one to start removes its file; also where
// the file system refuses a rename's flags, where it locks only what is open
// for writing (NFS), and where another start takes a file away just before
// it is locked. Each program here is this test program run again as a child.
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

// A program started after another ended: what it holds, and what it tells
// of the ended one (named by PEXARON_ENDED_INSTANCE), then its own id.
TEST(ProgramInstanceRole, StartsAfterAnotherEnded)
{
    if (!in_role("instance after another"))
        GTEST_SKIP() << "a role for another test";
    const std::string ended = qEnvironmentVariable("PEXARON_ENDED_INSTANCE").toStdString();
    const std::string id = platform::instance::id();
    const auto failure = platform::instance::lock_failure();
    tell_parent("lock failure [" + (failure ? failure->reason : std::string()) + "]");
    tell_parent(std::string("ended one running ") + (platform::instance::running(ended) ? "yes" : "no"));
    const auto untold = platform::instance::probe_failure();
    tell_parent("probe failure [" + (untold ? untold->folder + ": " + untold->reason : std::string()) + "]");
    tell_parent("started [" + id + "]");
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

// As on NFS.
TEST(ProgramInstance, ARunningProgramHoldsItsLockWhereOnlyWhatIsOpenForWritingIsLocked)
{
    holds_its_private_lock_file(refusing("locks-need-writing"));
}

// A start clearing ended programs' files takes this program's file away
// after it was made and before it was locked: the program then holds the
// lock on a file that its name leads to, so another program sees it run.
TEST(ProgramInstance, AFileTakenAwayBeforeItWasLockedIsNotTheOneHeld)
{
    TestEnv env;
    RoleChild child("instance", "ProgramInstanceRole.Runs", refusing("taken-before-locked"));
    const std::string id = started_instance(child);
    ASSERT_EQ(id.size(), 32u) << child.transcript();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(platform::instance::lock_file(id))));
    EXPECT_TRUE(platform::instance::running(id));
    // A program that starts now leaves its file alone.
    RoleChild next("instance", "ProgramInstanceRole.Runs");
    ASSERT_EQ(started_instance(next).size(), 32u) << next.transcript();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(platform::instance::lock_file(id))));
    EXPECT_TRUE(platform::instance::running(id));
    kill_it(child);
    EXPECT_FALSE(platform::instance::running(id));
    kill_it(next);
    // The race did happen.
    const QString folder = QDir(platform::paths::app_data_dir()).filePath("instances");
    const std::string said = child.transcript();
    EXPECT_NE(said.find("taken away before it was locked: " + folder.toStdString() + "/"), std::string::npos) << said;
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

namespace {

// What the file systems of both programs refuse ("" for nothing).
class EndedProgram : public ::testing::TestWithParam<const char*> {};

}  // namespace

// A program that ends abruptly has ended for the next one to start, which
// removes its file, also where only what is open for writing is locked.
TEST_P(EndedProgram, HasEndedForTheNextProgramWhichRemovesItsFile)
{
    TestEnv env;
    const QStringList refused = *GetParam() ? refusing(GetParam()) : QStringList();
    RoleChild first("instance", "ProgramInstanceRole.Runs", refused);
    const std::string ended = started_instance(first);
    ASSERT_EQ(ended.size(), 32u) << first.transcript();
    kill_it(first);
    const QString ended_file = QString::fromStdString(platform::instance::lock_file(ended));
    ASSERT_TRUE(QFile::exists(ended_file));

    RoleChild next("instance after another", "ProgramInstanceRole.StartsAfterAnotherEnded",
                   refused + QStringList{"PEXARON_ENDED_INSTANCE=" + QString::fromStdString(ended)});
    const std::optional<std::string> started = next.wait_line("started [", 60000);
    const std::string said = next.transcript();
    ASSERT_TRUE(started) << said;
    const std::string id = started->substr(0, started->find(']'));
    ASSERT_EQ(id.size(), 32u) << said;
    EXPECT_NE(said.find("lock failure []\n"), std::string::npos) << said;
    EXPECT_NE(said.find("ended one running no\n"), std::string::npos) << said;
    EXPECT_NE(said.find("probe failure []\n"), std::string::npos) << said;
    EXPECT_FALSE(QFile::exists(ended_file));
    EXPECT_TRUE(platform::instance::running(id));
    kill_it(next);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, EndedProgram, ::testing::Values("", "locks-need-writing"),
                         [](const auto& info) { return *info.param ? "LocksNeedWriting" : "Local"; });

// Where another program's file cannot be locked for a reason other than its
// lock being held (a file system that takes no lock), whether it runs cannot
// be told: it is taken to run, and the first such reason is kept, with the
// folder.
TEST(ProgramInstance, AFileThatCannotBeLockedCannotTellAndItsReasonIsKept)
{
    TestEnv env;
    const std::string id = "0123456789abcdef0123456789abcdef";
    {
        QFile other(QString::fromStdString(platform::instance::lock_file(id)));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    }
    RoleChild child("instance after another", "ProgramInstanceRole.StartsAfterAnotherEnded",
                    refusing("locks") + QStringList{"PEXARON_ENDED_INSTANCE=" + QString::fromStdString(id)});
    ASSERT_EQ(child.wait_line("started [", 60000), "]") << child.transcript();
    const std::string said = child.transcript();
    EXPECT_NE(said.find("ended one running yes\n"), std::string::npos) << said;
    const QString folder = QDir(platform::paths::app_data_dir()).filePath("instances");
    EXPECT_NE(said.find("probe failure [" + folder.toStdString() + ": " + std::strerror(ENOLCK) + "]\n"),
              std::string::npos)
        << said;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(platform::instance::lock_file(id))));
    kill_it(child);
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
