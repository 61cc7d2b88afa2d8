// Process start-up: the steps before the application object, the font
// branches, the chromedriver lookup and its thread, and the program itself.
#include "chromedriver_lookup.h"
#include "core.h"
#include "global_value.h"
#include "startup/box_recorder.h"
#include "support/output_capture.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Runs the start-up functions against throwaway folders, so that real files, a real PATH search
// and real child processes decide the results. FakeTools writes shell scripts in place of browser
// and driver, PathScope points PATH at them, and WorkingFolder sets where relative paths resolve.
// The install tests pass their lookups as plain callables and read the outcome from the
// process-wide shared state and from captured stdout; their fixture clears that state around each
// test. The Program tests start the built executable as a child process and judge it by its
// output, its exit and the files it leaves.
global_value::SharedState& gv()
{
    return global_value::state();
}

// The first path that exists wins. An empty string means that none does, and the callers then skip
// their test.
QString system_roboto()
{
    for (const char* path : {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                             "/usr/share/fonts/truetype/roboto/hinted/Roboto-Regular.ttf",
                             "/usr/share/fonts/truetype/roboto/Roboto-Regular.ttf"})
        if (QFileInfo::exists(path))
            return path;
    return {};
}

// The current folder belongs to the whole process, so the destructor has to put it back. Its body
// runs before dir_ is destroyed, so the process has left the temporary folder by the time it is
// deleted.
class WorkingFolder {
public:
    WorkingFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~WorkingFolder() { QDir::setCurrent(previous_); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// A folder of small executables that answer "--version" like the real ones.
class FakeTools {
public:
    // version_line lands between single quotes in the script, so it must hold no single quote. It
    // is also filled in before exit_code, so a place marker such as %2 inside it would be replaced
    // by the second arg().
    QString add(const QString& name, const QString& version_line, int exit_code = 0, bool executable = true)
    {
        const QString path = QDir(dir_.path()).filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not
        // compile in a function that returns a QString.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\necho '%1'\nexit %2\n").arg(version_line).arg(exit_code).toUtf8());
        // Closing writes out the buffered text. Linux also refuses to run a file that is still
        // open for writing.
        f.close();
        if (executable)
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    // Only builds the name and creates nothing, so a test can also ask for a tool that does not
    // exist.
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Replaces PATH as a whole instead of adding to it, so a browser or driver installed on the
// machine is not found through it. The fake tools still run, since they name /bin/sh in full and
// use only echo and exit, which the shell has built in.
class PathScope {
public:
    explicit PathScope(const QString& path) : saved_(qgetenv("PATH")) { qputenv("PATH", path.toUtf8()); }
    ~PathScope() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

// ------------------------------- font --------------------------------------

TEST(StartupFont, EmbeddedFontFileBecomesTheApplicationFontAt9Points)
{
    const QString roboto = system_roboto();
    if (roboto.isEmpty())
        GTEST_SKIP() << "fonts-roboto is not installed";
    WorkingFolder wf;
    // QFile::link() creates no folders, so the image folder must be there first.
    QDir(wf.path()).mkpath("image");
    ASSERT_TRUE(QFile::link(roboto, QDir(wf.path()).filePath("image/Roboto-Regular.ttf")));
    testing::internal::CaptureStdout();
    const QFont font = core::load_application_font();
    // The whole output is compared, so an additional printed line fails the test too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "load embedded font\n");
    EXPECT_EQ(font.family(), "Roboto");
    EXPECT_EQ(font.pointSize(), 9);
}

TEST(StartupFont, MissingFileFallsBackToRobotoAtTheDefaultSize)
{
    WorkingFolder wf;
    // Taken before the call, so that the size is compared with the font the application had
    // beforehand.
    const QFont before = QApplication::font();
    testing::internal::CaptureStdout();
    const QFont font = core::load_application_font();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load embedded font\n");
    // QFont::family() returns the family that was asked for, not the one the system matched. This
    // holds without Roboto installed, so the test needs no skip.
    EXPECT_EQ(font.family(), "Roboto");
    EXPECT_EQ(font.pointSizeF(), before.pointSizeF());
}

// The file exists here but its bytes are no font, so the outcome has to depend on loading it and
// not on finding it.
TEST(StartupFont, UnreadableFileTakesTheSecondBranch)
{
    WorkingFolder wf;
    QDir(wf.path()).mkpath("image");
    QFile junk(QDir(wf.path()).filePath("image/Roboto-Regular.ttf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    // The bytes may still sit in the buffer until the file is closed, and the loader opens it by
    // itself.
    junk.close();
    testing::internal::CaptureStdout();
    const QFont font = core::load_application_font();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to load embedded font\n");
    EXPECT_EQ(font.family(), "Roboto");
}

// ----------------------- steps before the application ----------------------

TEST(StartupOrder, WindowModuleSetsTheLegacyAttributesThenStartUpSetsDpi100)
{
    test_support::TestEnv env;
    // A null QByteArray means that the variable was not set, which differs from set but empty. The
    // end of the test uses this to choose between unsetting and restoring.
    const QByteArray saved = qgetenv("QT_FONT_DPI");
    core::load_window_module();
    EXPECT_EQ(qgetenv("QT_FONT_DPI"), "2");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_Use96Dpi));

    // The order matters: both steps write QT_FONT_DPI and the later one wins, so the 2 from the
    // window module becomes 100. The pixmap attribute set by the first step has to survive the
    // second.
    core::before_application();
    EXPECT_EQ(qgetenv("QT_FONT_DPI"), "100");
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps));
    const auto store = gv().QSet.get();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->organizationName(), "Verivevi");
    EXPECT_EQ(store->applicationName(), "Marquix");
    // The store sits in the process-wide state and would otherwise be seen by the tests that run
    // later.
    gv().QSet.set(nullptr);
    if (saved.isNull())
        qunsetenv("QT_FONT_DPI");
    else
        qputenv("QT_FONT_DPI", saved);
}

// ---------------------------- driver lookup --------------------------------

TEST(DriverLookup, MajorVersionOfVersionTexts)
{
    struct Row {
        const char* text;
        std::optional<int> major;
    };
    // The first row also holds a later number, the 12 of the system release, and 120 must win.
    // "9.1" shows that one dot is enough, while "x64 build 7" has digits with no dot after them
    // and gives no value.
    const Row rows[] = {
        {"Chromium 120.0.6099.224 built on Debian GNU/Linux 12 (bookworm)\n", 120},
        {"ChromeDriver 120.0.6099.109 (3419140ab665596f21b385ce136419fde0924272-refs/branch-heads/6099@{#1483})", 120},
        {"Google Chrome 119.0.6045.105 \n", 119},
        {"Chromium 9.1", 9},
        {"x64 build 7", std::nullopt},
        {"no version here", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(chromedriver_lookup::major_version(row.text), row.major) << row.text;
}

TEST(DriverLookup, MatchingDriverSkipsMissingBrokenAndOtherVersions)
{
    FakeTools tools;
    const QString old_driver = tools.add("driver119", "ChromeDriver 119.0.6045.105 (abc)");
    const QString good = tools.add("driver120", "ChromeDriver 120.0.6099.109 (abc)");
    // Prints a fitting major version but exits with 1, so the exit code must count as well as the
    // text.
    const QString broken = tools.add("broken", "ChromeDriver 120.0.1.1", 1);
    // Has the right version but no execute permission, so it cannot be started.
    const QString not_executable = tools.add("plain", "ChromeDriver 120.0.1.1", 0, false);
    // The fitting driver comes last, so the lookup has to get past each of the four others to
    // reach it.
    const QStringList candidates{tools.path("missing"), not_executable, broken, old_driver, good};
    EXPECT_EQ(chromedriver_lookup::matching_driver(candidates, 120), good.toStdString());
    // Without a driver of the wanted major version the answer is null, not the nearest one: 119 is
    // not taken for 120.
    EXPECT_EQ(chromedriver_lookup::matching_driver({old_driver, broken}, 120), std::nullopt);
    EXPECT_EQ(chromedriver_lookup::matching_driver({}, 120), std::nullopt);
}

TEST(DriverLookup, FirstLookupTakesTheSettingThenPathWhenVersionsMatch)
{
    test_support::TestEnv env;
    FakeTools tools;
    tools.add("chromium", "Chromium 120.0.6099.224 built on Debian");
    const QString on_path = tools.add("chromedriver", "ChromeDriver 120.0.6099.109 (abc)");
    // A second folder that is not on PATH, so a result from it can only have come from the
    // setting.
    FakeTools elsewhere;
    const QString configured = elsewhere.add("my-driver", "ChromeDriver 120.0.6099.5 (abc)");
    const QString mismatched = elsewhere.add("old-driver", "ChromeDriver 118.0.1.2 (abc)");
    PathScope path(tools.folder());

    env.set("browser/chromedriver", configured);
    // Both the configured driver and the one on PATH have major version 120, so this result shows
    // which of them is asked first.
    EXPECT_EQ(chromedriver_lookup::configured_or_path_driver(), configured.toStdString());
    env.set("browser/chromedriver", mismatched);  // wrong version: PATH's driver instead
    EXPECT_EQ(chromedriver_lookup::configured_or_path_driver(), on_path.toStdString());
    env.set("browser/chromedriver", "");
    EXPECT_EQ(chromedriver_lookup::configured_or_path_driver(), on_path.toStdString());
}

TEST(DriverLookup, BrowserFromTheSettingAndNoBrowserMeansNoDriver)
{
    test_support::TestEnv env;
    FakeTools tools;
    const QString driver = tools.add("chromedriver", "ChromeDriver 121.0.1.1 (abc)");
    FakeTools browsers;
    const QString chrome = browsers.add("my-chrome", "Google Chrome 121.0.6167.85");
    PathScope path(tools.folder());

    // PATH holds a driver but no browser. With no browser version to match, the driver is not
    // returned either, although it could be found.
    EXPECT_EQ(chromedriver_lookup::browser_major_version(), std::nullopt);
    EXPECT_EQ(chromedriver_lookup::configured_or_path_driver(), std::nullopt);
    env.set("browser/chrome", chrome);
    EXPECT_EQ(chromedriver_lookup::browser_major_version(), 121);
    EXPECT_EQ(chromedriver_lookup::configured_or_path_driver(), driver.toStdString());
}

// Checks the list of names only, not whether the files exist, so it passes on a machine without a
// driver.
TEST(DriverLookup, SystemLocationsAreTheUsualPackagePlaces)
{
    const QStringList locations = chromedriver_lookup::system_locations();
    EXPECT_TRUE(locations.contains("/usr/bin/chromedriver"));
    EXPECT_TRUE(locations.contains("/usr/lib/chromium/chromedriver"));
}

// ----------------------------- driver install ------------------------------

class DriverInstall : public ::testing::Test {
protected:
    DriverInstall() { gv().chrome_path.set(std::nullopt); }
    ~DriverInstall() override { gv().chrome_path.set(std::nullopt); }
};

// The path is copied into the callable, but the counter is held by pointer, so the caller's int
// must outlive the callable. A null pointer means that the calls are not counted.
core::DriverLookup gives(std::optional<std::string> path, int* calls = nullptr)
{
    return [path, calls]() {
        if (calls)
            ++*calls;
        return path;
    };
}

core::DriverLookup fails(const char* why, int* calls = nullptr)
{
    // The return type is spelled out because the body only throws; the compiler would deduce void,
    // which does not convert to a DriverLookup.
    return [why, calls]() -> std::optional<std::string> {
        if (calls)
            ++*calls;
        throw std::runtime_error(why);
    };
}

TEST_F(DriverInstall, Branches)
{
    struct Row {
        const char* name;
        bool first_fails;
        std::optional<std::string> first;
        std::optional<std::string> second;
        std::optional<std::string> expected;
        // Expected number of calls of the second lookup: 0 when the first one gives a path,
        // otherwise 1.
        int second_calls;
    };
    const Row rows[] = {
        {"first gives a path", false, "/opt/d1", "/opt/d2", "/opt/d1", 0},
        {"first null, second a path", false, std::nullopt, "/opt/d2", "/opt/d2", 1},
        {"both null", false, std::nullopt, std::nullopt, std::nullopt, 1},
        {"first fails, second still runs", true, std::nullopt, "/opt/d2", "/opt/d2", 1},
        {"first fails, second null", true, std::nullopt, std::nullopt, std::nullopt, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture clears the path once per test, not once per row, so a path from the row
        // before would still be set here.
        gv().chrome_path.set(std::nullopt);
        int second_calls = 0;
        testing::internal::CaptureStdout();
        core::install_chrome_driver(row.first_fails ? fails("cache unreadable") : gives(row.first),
                                    gives(row.second, &second_calls));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gv().chrome_path.get(), row.expected);
        EXPECT_EQ(second_calls, row.second_calls);
        // The published value is printed just before the finish line. The first row must end with
        // "/opt/d1", then "chromedriver install finish"; a null path is printed as "None".
        const std::string tail = row.expected.value_or("None") + "\nchromedriver install finish\n";
        // Stops here if the output is shorter than the expected end, since the unsigned
        // subtraction below would wrap and substr() would throw.
        ASSERT_GE(out.size(), tail.size()) << out;
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
        // Compares two truth values, so the error text must appear when the first lookup fails and
        // must be absent when it does not.
        EXPECT_EQ(out.find("cache unreadable") != std::string::npos, row.first_fails) << out;
    }
}

TEST_F(DriverInstall, ErrorOfTheSecondLookupGoesToTheCaller)
{
    testing::internal::CaptureStdout();
    // A failure of the first lookup is printed and passed over, but one of the second reaches the
    // caller. The finish line is then not printed and the path stays null.
    EXPECT_THROW(core::install_chrome_driver(gives(std::nullopt), fails("disk full")), std::runtime_error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("chromedriver install finish"), std::string::npos);
    EXPECT_FALSE(gv().chrome_path.get());
}

TEST_F(DriverInstall, ThreadPublishesThePath)
{
    testing::internal::CaptureStdout();
    {
        core::Download_chrome_drive thread(gives("/opt/found/chromedriver"), gives(std::nullopt));
        thread.start();
        // Waits before the capture ends and the path is read, so both see the finished thread. The
        // limit is 30 seconds, given in milliseconds.
        ASSERT_TRUE(thread.wait(30000));
    }
    // The text is not needed, but the capture has to be ended: GoogleTest allows only one capture
    // of stdout at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gv().chrome_path.get(), "/opt/found/chromedriver");
}

TEST_F(DriverInstall, FailingThreadIsRecordedWithABoxOnTheGuiThread)
{
    test_support::TestEnv env;
    // Created before the thread starts, so that the recorder is in place when the box comes up.
    startup_test::BoxRecorder boxes;
    testing::internal::CaptureStdout();
    {
        core::Download_chrome_drive thread(gives(std::nullopt), fails("disk full"));
        thread.start();
        ASSERT_TRUE(thread.wait(30000));
    }
    // The end of the thread does not mean that the box has been shown, because that happens on a
    // different thread. Hence this separate wait.
    ASSERT_TRUE(boxes.wait_for(1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("disk full"), std::string::npos);
    EXPECT_NE(out.find("Download_chrome_drive.run"), std::string::npos);
    EXPECT_FALSE(gv().chrome_path.get());
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.title, "Please Send TO Engineer");
    // Compares the thread that showed the box with the application's own, so a box opened straight
    // from the worker fails.
    EXPECT_EQ(shown[0].thread, QCoreApplication::instance()->thread());
}

// ------------------------------ the program --------------------------------

// Starts the built program in a working folder, reads its standard output
// until the driver lookup has finished, then stops it.
class Program {
public:
    // Resolved from the folder of the test binary and not from the current folder, so it does not
    // matter where the tests are started.
    static QString executable()
    {
        return QDir(QCoreApplication::applicationDirPath()).filePath("../src/pexaron-signal");
    }

    std::string run_until_lookup_done(const QString& working_folder, const QString& path_env)
    {
        // On Unix terminate() sends SIGTERM, so the program can still end in an orderly way.
        return run(working_folder, path_env, [](QProcess& p) { p.terminate(); }).out;
    }

    struct Ended {
        std::string out;
        std::string err;  // the log
        // The defaults describe a failed run, so a program that did not start or had to be killed
        // cannot pass for one that exited with 0.
        QProcess::ExitStatus status = QProcess::CrashExit;
        int code = -1;
    };
    // Runs the program until the driver lookup has finished, then `end`s it.
    Ended run(const QString& working_folder, const QString& path_env, const std::function<void(QProcess&)>& end)
    {
        QProcess p;
        // A copy of this process's environment as it is now, so variables that a test has set
        // before the call reach the program too.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform needs no display, so the program also runs on a machine without
        // one.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PATH", path_env);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(working_folder);
        // Keeps the log out of the standard output, where it could fall between two lines that a
        // test expects next to each other.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(executable(), QStringList());
        std::string out;
        if (!p.waitForStarted(30000))
            return {};
        QDeadlineTimer deadline(60000);
        // The loop also ends after 60 seconds or when the program exits, so callers check for the
        // finish line themselves. The search covers all text so far, since one read may end in the
        // middle of that line.
        while (out.find("chromedriver install finish") == std::string::npos && !deadline.hasExpired() &&
               p.state() == QProcess::Running) {
            p.waitForReadyRead(1000);
            out += p.readAllStandardOutput().toStdString();
        }
        end(p);
        Ended ended;
        // waitForFinished() is also false for a process that has already finished. Status and code
        // are therefore filled in only if the program was still running here and then ended within
        // 30 seconds.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(10000);
        } else {
            ended.status = p.exitStatus();
            ended.code = p.exitCode();
        }
        // Collects what the program wrote between the last read in the loop and its end.
        out += p.readAllStandardOutput().toStdString();
        ended.out = out;
        ended.err = p.readAllStandardError().toStdString();
        return ended;
    }
};

TEST(Program, StartsPrintsTheFontLineAndFindsTheDriver)
{
    if (!QFileInfo(Program::executable()).isExecutable())
        GTEST_SKIP() << "the program is not built next to the tests";
    const QString roboto = system_roboto();
    if (roboto.isEmpty())
        GTEST_SKIP() << "fonts-roboto is not installed";
    test_support::TestEnv env;
    FakeTools tools;
    tools.add("chromium", "Chromium 130.0.6723.91 built on Debian");
    const QString driver = tools.add("chromedriver", "ChromeDriver 130.0.6723.91 (abc)");

    QTemporaryDir with_font;
    QDir(with_font.path()).mkpath("image");
    ASSERT_TRUE(QFile::link(roboto, QDir(with_font.path()).filePath("image/Roboto-Regular.ttf")));
    const std::string out = Program().run_until_lookup_done(with_font.path(), tools.folder());
    const std::size_t font_line = out.find("load embedded font\n");
    // Path and finish line are searched as one string, so the path must be the value printed
    // directly before the finish.
    const std::size_t path_line = out.find(driver.toStdString() + "\nchromedriver install finish\n");
    EXPECT_NE(font_line, std::string::npos) << out;
    // Needed besides the order check below: npos is the largest value, so a missing path line
    // would pass as coming later.
    EXPECT_NE(path_line, std::string::npos) << out;
    EXPECT_LT(font_line, path_line) << out;
    EXPECT_EQ(out.find("Failed to load embedded font"), std::string::npos) << out;
}

TEST(Program, WithoutTheFontFileItSaysSoAndRunsOn)
{
    if (!QFileInfo(Program::executable()).isExecutable())
        GTEST_SKIP() << "the program is not built next to the tests";
    test_support::TestEnv env;
    FakeTools no_tools;
    QTemporaryDir bare;
    const std::string out = Program().run_until_lookup_done(bare.path(), no_tools.folder());
    EXPECT_NE(out.find("Failed to load embedded font\n"), std::string::npos) << out;
    // The finish line proves that the program went on after the missing font. With neither browser
    // nor driver on PATH the printed path is "None".
    EXPECT_NE(out.find("None\nchromedriver install finish\n"), std::string::npos) << out;
}

// The program ended by SIGTERM or SIGINT quits as from its window: the event
// loop ends and it exits with 0, rather than dying by the signal.
TEST(Program, TermAndIntEndItAsItsWindowDoes)
{
    if (!QFileInfo(Program::executable()).isExecutable())
        GTEST_SKIP() << "the program is not built next to the tests";
    test_support::TestEnv env;
    FakeTools no_tools;
    QTemporaryDir bare;
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const auto ended = Program().run(bare.path(), no_tools.folder(),
                                         [sig](QProcess& p) { ::kill(static_cast<pid_t>(p.processId()), sig); });
        // Shows that the program had got through its start before the signal was sent, and that
        // the loop did not merely run out of time.
        EXPECT_NE(ended.out.find("chromedriver install finish"), std::string::npos) << ended.out;
        // A process killed by an unhandled signal is reported as CrashExit, so NormalExit means
        // that the program dealt with the signal itself.
        EXPECT_EQ(ended.status, QProcess::NormalExit) << ended.out;
        EXPECT_EQ(ended.code, 0) << ended.out;
    }
}

// A settings file that others can read and that holds a secret is named
// once in the log at start; the program leaves its mode as it is.
TEST(Program, ASecretInASettingsFileOthersCanReadIsNamedOnceAtStart)
{
    if (!QFileInfo(Program::executable()).isExecutable())
        GTEST_SKIP() << "the program is not built next to the tests";
    test_support::TestEnv env;
    {
        QFile settings(env.settings_file());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[mqtt]\npassword=broker-secret\n");
    }
    // Owner read and write, group read and others read together make 0644, the value that the last
    // check expects to find unchanged.
    ASSERT_TRUE(QFile::setPermissions(env.settings_file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
    FakeTools no_tools;
    QTemporaryDir bare;
    const auto ended = Program().run(bare.path(), no_tools.folder(), [](QProcess& p) { p.terminate(); });
    ASSERT_NE(ended.out.find("chromedriver install finish"), std::string::npos) << ended.out;
    // The log line is recognised by the command it suggests for this very file; the password
    // itself must not appear in the log.
    const std::string named = "chmod 600 " + env.settings_file().toStdString();
    EXPECT_EQ(test_support::lines_with(ended.err, named).size(), 1u) << ended.err;
    EXPECT_EQ(ended.err.find("broker-secret"), std::string::npos) << ended.err;
    EXPECT_EQ(test_support::permission_bits(env.settings_file()), 0644u);
}

// Browser profile folders that a killed run left behind are removed when the
// program starts again; one still in use (locked) by a running browser stays.
TEST(Program, ProfilesLeftByAKilledRunAreRemovedAtStart)
{
    if (!QFileInfo(Program::executable()).isExecutable())
        GTEST_SKIP() << "the program is not built next to the tests";
    test_support::TestEnv env;
    const QDir cache(env.path("cache/pexaron-signal"));
    // This profile has nested folders and a file, so removing it has to work recursively; the
    // second one is empty.
    ASSERT_TRUE(cache.mkpath("browser-profile-old1/Default/Cache"));
    ASSERT_TRUE(cache.mkpath("browser-profile-old2"));
    ASSERT_TRUE(cache.mkpath("browser-profile-inuse"));
    ASSERT_TRUE(cache.mkpath("not-a-profile"));
    {
        QFile cookie(cache.filePath("browser-profile-old1/Default/Cookies"));
        ASSERT_TRUE(cookie.open(QIODevice::WriteOnly));
        cookie.write("session=secret");
    }
    // flock() works on an open descriptor, so the folder itself is opened. O_CLOEXEC keeps the
    // descriptor out of the started program, which would otherwise share the lock.
    const int in_use = ::open(QFile::encodeName(cache.filePath("browser-profile-inuse")).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(in_use, 0);
    // The lock is held until the descriptor is closed after the run. LOCK_NB makes the call fail
    // at once instead of waiting.
    ASSERT_EQ(::flock(in_use, LOCK_EX | LOCK_NB), 0);
    FakeTools no_tools;
    QTemporaryDir bare;
    Program().run_until_lookup_done(bare.path(), no_tools.folder());
    ::close(in_use);
    EXPECT_FALSE(cache.exists("browser-profile-old1"));
    EXPECT_FALSE(cache.exists("browser-profile-old2"));
    EXPECT_TRUE(cache.exists("browser-profile-inuse"));
    // Lies in the same folder and is not locked, but lacks the profile prefix, so the clean-up has
    // to choose by name.
    EXPECT_TRUE(cache.exists("not-a-profile"));
}

}  // namespace
