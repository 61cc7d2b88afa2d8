// The settings file: where it is, defaults from the table, the empty-text
// rule, reload after the file or PEXARON_SETTINGS changed, writes, threads;
// the per-user stores readable by the user alone.
#include "platform/settings.h"
#include "support/log_capture.h"
#include "support/scoped_umask.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

using platform::settings::default_value;
using platform::settings::file_path;
using platform::settings::int_value;
using platform::settings::reload;
using platform::settings::set_value;
using platform::settings::value;
using test_support::permission_bits;
using test_support::ScopedUmask;
using test_support::TestEnv;

namespace {

// Returns void because ASSERT_TRUE needs it. The file is closed, and so flushed, when f goes out
// of scope, so a reload() right after the call sees the whole text.
void write_file(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

}  // namespace

TEST(Settings, FileComesFromTheEnvironmentVariable)
{
    TestEnv env;
    EXPECT_EQ(file_path(), env.settings_file());
}

TEST(Settings, WithoutTheVariableTheFileIsInTheUserConfigFolder)
{
    TestEnv env;
    unsetenv("PEXARON_SETTINGS");
    // The changed variable is picked up here.
    reload();
    EXPECT_EQ(file_path(), env.path("config") + "/pexaron-signal/settings.ini");
    set_value("mqtt/host", "127.0.0.1");
    EXPECT_TRUE(QFile::exists(env.path("config") + "/pexaron-signal/settings.ini"));
}

TEST(Settings, AbsentKeysGiveTheTableDefault)
{
    TestEnv env;
    struct Case {
        const char* key;
        const char* expected;
    };
    // An unknown key gives the same empty text as a known key whose default is empty, so the value
    // alone does not tell them apart. No settings are written in this test, so value() and
    // default_value() must agree.
    const Case cases[] = {
        {"log/level", "ERROR"},
        {"iqoption/host", "iqoption.com"},
        {"deriv/app_id", "1089"},
        {"vendor/version_url", ""},  // vendor addresses are off until set
        {"no/such_key", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value(c.key), QString(c.expected)) << c.key;
        EXPECT_EQ(default_value(c.key), QString(c.expected)) << c.key;
    }
}

TEST(Settings, StoredTextWinsAndEmptyTextGivesTheDefault)
{
    TestEnv env;
    // Both ways of writing an empty text are here, "auth_host=" and "host=\"\"", and both must
    // give the default. The two binance lines differ just in their quotes.
    write_file(env.settings_file(),
               "[iqoption]\n"
               "host=127.0.0.1:8443\n"
               "auth_host=\n"
               "[quotex]\n"
               "host=\"\"\n"
               "[mqtt]\n"
               "host=broker.test\n"
               "[binance]\n"
               "live_url=\"https://127.0.0.1:9/a,b\"\n"
               "testnet_url=https://127.0.0.1:9/a,b\n");
    reload();
    EXPECT_EQ(value("iqoption/host"), "127.0.0.1:8443");
    EXPECT_EQ(value("iqoption/auth_host"), "auth.iqoption.com");
    EXPECT_EQ(value("quotex/host"), "qxbroker.com");
    EXPECT_EQ(value("mqtt/host"), "broker.test");
    EXPECT_EQ(value("binance/live_url"), "https://127.0.0.1:9/a,b");
    // An unquoted comma makes Qt read a list; it is joined back.
    EXPECT_EQ(value("binance/testnet_url"), "https://127.0.0.1:9/a,b");
}

TEST(Settings, WrittenValueIsTheTextOfTheKeysLine)
{
    TestEnv env;
    // The port is given twice, and the later line wins. "quotex\\host" puts one backslash into the
    // file, which Qt reads as the slash of quotex/host; the [General] section adds nothing to the
    // key.
    write_file(env.settings_file(),
               "browser/extra_args=[\"--no-sandbox\", \"--window-size=1024,768\"]\n"
               "; plain=comment\n"
               "[mqtt]\n"
               "host = \"a.test\" \n"
               "port=1884\n"
               "port=1885\n"
               "[General]\n"
               "quotex\\host=q.test\n"
               // Qt names a section "General" only as "[%General]".
               "[%General]\n"
               "host=\"g.test\"\n");
    reload();
    struct Case {
        const char* key;
        const char* written;
        const char* read;
    };
    // The written form keeps the quotes that value() loses. In the first row Qt splits the text at
    // the comma between the two quoted parts, drops the quotes and the space, and the pieces are
    // joined with ",". What value() gives is then no longer JSON, while written_value() still is.
    const Case cases[] = {
        {"browser/extra_args", R"(["--no-sandbox", "--window-size=1024,768"])", "[--no-sandbox,--window-size=1024,768]"},
        {"mqtt/host", "\"a.test\"", "a.test"},
        {"mqtt/port", "1885", "1885"},
        {"quotex/host", "q.test", "q.test"},
        {"General/host", "\"g.test\"", "g.test"},
        {"plain", "", ""},
        {"no/such_key", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::settings::written_value(c.key), QString(c.written)) << c.key;
        EXPECT_EQ(value(c.key), QString(c.read)) << c.key;
    }

    // After a write, the lines of the file as written now.
    set_value("mqtt/user", "trader");
    EXPECT_EQ(platform::settings::written_value("mqtt/user"), "trader");
    // Writing one key must leave the others findable, whatever form their lines have in the new
    // file.
    EXPECT_EQ(platform::settings::written_value("quotex/host"), "q.test");
}

TEST(Settings, ReloadReadsAChangedFileAndAChangedVariable)
{
    TestEnv env;
    write_file(env.settings_file(), "[mqtt]\nport=1884\n");
    reload();
    EXPECT_EQ(int_value("mqtt/port"), 1884);

    write_file(env.settings_file(), "[mqtt]\nport=1885\n");
    reload();
    EXPECT_EQ(int_value("mqtt/port"), 1885);

    const QString other = env.path("other.ini");
    write_file(other, "[mqtt]\nport=1999\n");
    // The variable now names another file, but the settings follow it at the next reload(): the
    // port goes from 1885 to 1999.
    setenv("PEXARON_SETTINGS", other.toUtf8().constData(), 1);
    reload();
    EXPECT_EQ(file_path(), other);
    EXPECT_EQ(int_value("mqtt/port"), 1999);
}

TEST(Settings, SetValueWritesTheFileAtOnce)
{
    TestEnv env;
    set_value("captcha/url", "https://127.0.0.1:1/in.php");
    // Holds a letter outside ASCII and a comma, the two things an INI file can garble: the first
    // by its encoding, the second by being read as a list.
    set_value("news/calendar_url", QString::fromUtf8("https://127.0.0.1:1/kalender/über,a"));
    EXPECT_EQ(value("captcha/url"), "https://127.0.0.1:1/in.php");

    // A separate reader of the same file, used before any reload(), so it finds the value just if
    // set_value has already written it.
    QSettings direct(env.settings_file(), QSettings::IniFormat);
    direct.setIniCodec("UTF-8");
    EXPECT_EQ(direct.value("captcha/url").toString(), "https://127.0.0.1:1/in.php");
    // Drops what is held in memory, so the next value has to come from the file.
    reload();
    EXPECT_EQ(value("news/calendar_url"), QString::fromUtf8("https://127.0.0.1:1/kalender/über,a"));
    // It may hold the captcha key: readable by the user only.
    EXPECT_EQ(QFile::permissions(env.settings_file()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // Nothing is left beside it.
    EXPECT_EQ(QDir(env.root()).entryList({"settings.ini*"}, QDir::Files), QStringList{"settings.ini"});
}

TEST(Settings, SetValueKeepsWhatWasWrittenToTheFileMeanwhile)
{
    TestEnv env;
    set_value("mqtt/host", "a.test");
    // Changes the file without a reload(), as another program would. A set_value that wrote back
    // just what it remembered would lose the quotex line.
    write_file(env.settings_file(), "[mqtt]\nhost=a.test\n[quotex]\nhost=q.test\n");
    set_value("mqtt/port", "1999");
    EXPECT_EQ(value("quotex/host"), "q.test");
    EXPECT_EQ(value("mqtt/host"), "a.test");
    EXPECT_EQ(int_value("mqtt/port"), 1999);
}

TEST(Settings, AnUnwritableFileStillHoldsTheValueForThisRun)
{
    TestEnv env;
    // A plain file stands where a folder is needed, so settings.ini cannot be made below it, not
    // even by a privileged run.
    const QString blocked = env.path("not-a-folder");
    write_file(blocked, "x");
    setenv("PEXARON_SETTINGS", (blocked + "/settings.ini").toUtf8().constData(), 1);
    reload();
    // False says that the file was not written; the value still holds in memory until the reload()
    // below, which brings back the empty default.
    EXPECT_FALSE(set_value("mqtt/host", "held.test"));
    EXPECT_EQ(value("mqtt/host"), "held.test");
    reload();
    EXPECT_EQ(value("mqtt/host"), "");
}

TEST(Settings, IntValueFallsBackToTheDefaultNumber)
{
    TestEnv env;
    struct Case {
        const char* key;
        const char* stored;
        int expected;
    };
    // Spaces around a number are ignored. Text that is no number falls back to the table's 1883,
    // and to 0 for a key that has no default.
    const Case cases[] = {
        {"mqtt/port", "8883", 8883},
        {"mqtt/port", " 8884 ", 8884},
        {"mqtt/port", "not a port", 1883},
        {"mqtt/port", "", 1883},
        {"area/no_default", "12", 12},
        {"area/no_default", "x", 0},
    };
    for (const Case& c : cases) {
        set_value(c.key, c.stored);
        EXPECT_EQ(int_value(c.key), c.expected) << c.key << " = " << c.stored;
    }
}

namespace {

// Reads a default while static objects are torn down, as a connection that
// outlives main reads its close wait: armed by the test below, it reads once
// the tests are over and ends the process with 1 on a wrong value (a read
// of freed memory is what AddressSanitizer reports).
class DefaultReadAtExit {
public:
    ~DefaultReadAtExit()
    {
        // Not armed when the test below was filtered out; there is then nothing to compare with.
        if (!armed_)
            return;
        if (default_value(key_) != expected_) {
            std::fputs("a default read while static objects are torn down came out wrong\n", stderr);
            // exit() must not be called again while static objects are being destroyed. _Exit ends
            // the process at once, runs no further destructors and still gives the failing code.
            std::_Exit(1);
        }
    }
    void arm(const QString& key)
    {
        key_ = key;
        // Read now, while everything is alive, as the value that the late read must match.
        expected_ = default_value(key);
        armed_ = true;
    }

private:
    bool armed_ = false;
    QString key_;
    QString expected_;
};

// Made before any test reads a default, so torn down after what those reads made.
DefaultReadAtExit read_at_exit;

}  // namespace

TEST(Settings, ADefaultCanStillBeReadWhileStaticObjectsAreTornDown)
{
    read_at_exit.arm("iqoption/close_wait_seconds");
    // The destructor just compares two reads with each other; this line pins the value itself.
    EXPECT_EQ(default_value("iqoption/close_wait_seconds"), "5");
}

TEST(Settings, TheDefaultsTableHasOneRowPerKey)
{
    const QStringList keys = platform::settings::keys();
    // An empty list would pass the loop below without checking anything.
    ASSERT_FALSE(keys.isEmpty());
    QSet<QString> seen;
    for (const QString& key : keys) {
        EXPECT_FALSE(seen.contains(key)) << "doubled row: " << key.toStdString();
        seen.insert(key);
        // One slash parts section and key, as in "tls/ca_bundle". Spaces at either end would make
        // a key that no lookup by its plain name finds.
        EXPECT_EQ(key.count('/'), 1) << key.toStdString();
        EXPECT_EQ(key.trimmed(), key) << key.toStdString();
    }
    EXPECT_TRUE(seen.contains("tls/ca_bundle"));
}

TEST(Settings, ReadsAndWritesFromManyThreads)
{
    TestEnv env;
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes a key of its own, so a wrong end value means that a write was lost,
        // not that two threads raced for one key. The reads in between mix in a key they all
        // share.
        threads.emplace_back([t] {
            const QString key = QString("threads/k%1").arg(t);
            for (int i = 0; i < kRounds; ++i) {
                set_value(key, QString::number(i));
                (void)value("iqoption/host");
                (void)value(key);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // The end values are taken from the file, not from memory. Each key must hold 24, the last of
    // 25 rounds; an absent key would give 0.
    reload();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(int_value(QString("threads/k%1").arg(t)), kRounds - 1);
}

// ------------------------------------------- secrets others can read ---

// A settings file that holds a secret and that others can read is named in
// one error line with "chmod 600"; the file itself is left as it is.
TEST(Settings, ASecretInAFileOthersCanReadIsNamedOnce)
{
    struct Case {
        const char* what;
        mode_t mode;
        QByteArray text;
        const char* keys;  // the keys the line names; nullptr for no line
    };
    // 0640 and 0604 open the file to the group alone and to others alone, and either is enough for
    // the line. A secret with empty text counts as none. With several secrets there is still one
    // line, which names the keys in a fixed order.
    const Case cases[] = {
        {"MQTT password, 0644", 0644, "[mqtt]\nhost=h\npassword=pw\n", "mqtt/password"},
        {"captcha key, group may read", 0640, "[captcha]\nkey=ck\n", "captcha/key"},
        {"envelope key, others may read", 0604, "[vendor]\nenvelope_key=ek\n", "vendor/envelope_key"},
        {"all three", 0644, "[mqtt]\npassword=pw\n[captcha]\nkey=ck\n[vendor]\nenvelope_key=ek\n",
         "mqtt/password, captcha/key, vendor/envelope_key"},
        {"MQTT password, 0600", 0600, "[mqtt]\npassword=pw\n", nullptr},
        {"no secret, 0644", 0644, "[mqtt]\nhost=h\nuser=u\n[captcha]\nservice=s\n", nullptr},
        {"empty secrets, 0644", 0644, "[mqtt]\npassword=\n[captcha]\nkey=\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnv env;
        write_file(env.settings_file(), c.text);
        // Set after writing, as the mode of a new file depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(env.settings_file()).constData(), c.mode), 0);
        reload();
        // Started after reload(), so the lines it holds come from the one call that follows.
        test_support::LogCapture log;
        platform::settings::warn_when_secrets_readable();
        const std::vector<std::string> lines = log.lines_with(env.settings_file().toStdString());
        if (!c.keys) {
            // lines.front() is evaluated just when the check fails, and then the list is not
            // empty.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            const std::string file = env.settings_file().toStdString();
            EXPECT_NE(lines[0].find("The settings file " + file + " holds " + c.keys +
                                    ", and others than you can read it; make it yours alone: chmod 600 " + file),
                      std::string::npos)
                << lines[0];
        }
        // The warning must not narrow the file by itself; changing the mode is left to the user.
        EXPECT_EQ(permission_bits(env.settings_file()), static_cast<unsigned>(c.mode));
    }
}

// ------------------------------------------------------ per-user stores ---

class PrivateStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This path holds for the whole process and for stores opened from now on, so it is set
        // anew for each test to point into that test's own folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env_.path("config"));
    }
    // QSettings names the folder after the organization and the file after the application, with
    // ".conf" added.
    QString folder() const { return env_.path("config/Store Maker"); }
    QString file() const { return folder() + "/IQ Option.conf"; }

    TestEnv env_;
};

TEST_F(PrivateStoreTest, FileAndFolderAreTheUsersAloneWhateverTheUmask)
{
    // 000 takes nothing off a new file's mode, 022 and 002 leave it readable by others, and 077 is
    // the narrowest. The result must be the same for all four.
    for (const mode_t mask : {022, 000, 002, 077}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        // Each round starts without the folder, so both folder and file are made under that
        // round's mask.
        QDir(folder()).removeRecursively();
        {
            const auto store = platform::settings::private_store("Store Maker", "IQ Option");
            EXPECT_EQ(store->fileName(), file());
            store->setValue("lineEdit_MQTT_key", "signal-key");
            // Written out here so that status() can report a failure; otherwise the write would
            // wait for the store's end.
            store->sync();
            EXPECT_EQ(store->status(), QSettings::NoError);
        }
        EXPECT_EQ(permission_bits(folder()), 0700u);
        EXPECT_EQ(permission_bits(file()), 0600u);
        // Saved again (QSettings writes a new file and renames it over).
        {
            const auto store = platform::settings::private_store("Store Maker", "IQ Option");
            EXPECT_EQ(store->value("lineEdit_MQTT_key").toString(), "signal-key");
            // There is no sync() here: the destructor at the end of the block writes the value,
            // which is why the mode is checked after it.
            store->setValue("other", 1);
        }
        EXPECT_EQ(permission_bits(file()), 0600u);
        // A plain QSettings with the same two names finds the same file, so code that opens the
        // store the usual way sees these values.
        EXPECT_EQ(QSettings("Store Maker", "IQ Option").value("other").toInt(), 1);
    }
}

TEST_F(PrivateStoreTest, MissingFoldersAboveAreMadePrivateToo)
{
    // With mask 0 a folder made without an explicit mode would be open to everyone.
    ScopedUmask umask(0);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env_.path("fresh/config"));
    // The temporary store is destroyed at the end of this statement, and that writes the file the
    // checks below look at.
    platform::settings::private_store("Store Maker", "IQ Option")->setValue("k", "v");
    for (const char* made : {"fresh", "fresh/config", "fresh/config/Store Maker"})
        EXPECT_EQ(permission_bits(env_.path(made)), 0700u) << made;
    EXPECT_EQ(permission_bits(env_.path("fresh/config/Store Maker/IQ Option.conf")), 0600u);
}

TEST_F(PrivateStoreTest, AnOpenStoreOfTheUserIsNarrowedAndKept)
{
    ScopedUmask umask(0);
    ASSERT_TRUE(QDir().mkpath(folder()));
    write_file(file(), "[General]\nlineEdit_MQTT_key=kept\n");
    // The modes are set by chmod, so the folder and the file start as wide as stated here.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0666), 0);
    // Opening alone has to narrow both: nothing is set on the store, so no newly written file can
    // account for the 0600 below.
    const auto store = platform::settings::private_store("Store Maker", "IQ Option");
    EXPECT_EQ(store->value("lineEdit_MQTT_key").toString(), "kept");
    EXPECT_EQ(permission_bits(folder()), 0700u);
    EXPECT_EQ(permission_bits(file()), 0600u);
}

