// The per-broker Qt settings stores that the dialogs write (the saved login,
// and the trading settings that hold the signal key) are readable by the
// user alone, whatever the umask the program was started with.
#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/subscription_window.h"
#include "dialog_test_support.h"
#include "platform/user_protect.h"
#include "support/log_capture.h"
#include "support/scoped_umask.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace {

using DuraZavuzovi::LoginDialogue;
using DuraZavuzovi::SubscriptionWindow;
using test_support::permission_bits;
using test_support::ScopedUmask;

class StoreRightsTest : public ::testing::TestWithParam<mode_t> {
protected:
    QString store_file(const char* organization, const char* broker) const
    {
        return env.env.path("config/") + organization + "/" + broker + ".conf";
    }
    void expect_private(const char* organization, const char* broker) const
    {
        const QString file = store_file(organization, broker);
        EXPECT_EQ(permission_bits(env.env.path("config/") + organization), 0700u) << organization;
        EXPECT_EQ(permission_bits(file), 0600u) << file.toStdString();
    }

    dialog_test::DialogEnv env;
};

TEST_P(StoreRightsTest, SavedLoginIsTheUsersAlone)
{
    ScopedUmask umask(GetParam());
    LoginDialogue::save_login("Quotex", false, "trader@example.org", "very-secret-password");
    expect_private("Pexaron", "Quotex");
    EXPECT_EQ(LoginDialogue::saved_login("Quotex", false).password, QStringLiteral("very-secret-password"));
    // Saved once more over the existing file.
    LoginDialogue::save_login("Quotex", false, "other@example.org", "changed");
    expect_private("Pexaron", "Quotex");
}

TEST_P(StoreRightsTest, SignalKeyStoreIsTheUsersAlone)
{
    ScopedUmask umask(GetParam());
    dialog_test::set_broker("IQ Option");
    {
        SubscriptionWindow w;
        dialog_test::child<QLineEdit>(&w, "lineEdit")->setText("my-signal-key");
    }
    expect_private("Dozudiru_Rovoz_UvirUrovAdiro_DUde", "IQ Option");
    EXPECT_EQ(QSettings("Dozudiru_Rovoz_UvirUrovAdiro_DUde", "IQ Option").value("lineEdit_MQTT_key").toString(),
              QStringLiteral("my-signal-key"));
}

INSTANTIATE_TEST_SUITE_P(Umasks, StoreRightsTest, ::testing::Values(mode_t(022), mode_t(000)),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "umask_%03o", static_cast<unsigned>(info.param));
                             return std::string(name);
                         });

// Without a usable key no password is saved in place of the one saved before.
TEST(StoreRights, ARefusedKeyNeverReplacesTheSavedPassword)
{
    dialog_test::DialogEnv env;
    LoginDialogue::save_login("Quotex", false, "trader@example.org", "first-password");
    const QString key = platform::user_protect::key_file_path();
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
    LoginDialogue::save_login("Quotex", false, "trader@example.org", "second-password");
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0600), 0);
    EXPECT_EQ(LoginDialogue::saved_login("Quotex", false).password, QStringLiteral("first-password"));
}

// A saved-login store that is a symbolic link is never opened: nothing is
// saved through it nor read from it, the log names it, and the file it
// points to is left as it was.
TEST(StoreRights, ASavedLoginStoreThatIsALinkIsNeverOpened)
{
    dialog_test::DialogEnv env;
    const QString folder = env.env.path("config/Pexaron");
    const QString store = folder + "/Quotex.conf";
    const QString elsewhere = env.env.path("elsewhere.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Login]\nEmail=someone@example.org\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(elsewhere, store));
    test_support::LogCapture log;
    LoginDialogue::save_login("Quotex", false, "trader@example.org", "very-secret-password");
    EXPECT_TRUE(LoginDialogue::saved_login("Quotex", false).email.isEmpty());
    const std::string refused =
        "The store " + store.toStdString() + " is not opened: it is a symbolic link, so it cannot be made readable by "
                                             "you alone.";
    EXPECT_EQ(log.lines_with(refused + " The login is not saved.").size(), 1u);
    EXPECT_EQ(log.lines_with(refused + " No saved login is filled in.").size(), 1u);
    EXPECT_EQ(permission_bits(elsewhere), 0644u);
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "[Login]\nEmail=someone@example.org\n");
}

}  // namespace
