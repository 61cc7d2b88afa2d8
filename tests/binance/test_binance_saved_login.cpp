// The saved Binance login: API key and secret are kept only in protected
// form, each network's login apart, and a key saved before in clear is still
// read.
#include "DuraZavuzovi/login_dialog.h"
#include "dialogs/dialog_test_support.h"
#include "platform/user_protect.h"
#include "support/binance_peer.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using DuraZavuzovi::LoginDialogue;
using test_support::BinancePeer;

TEST(BinanceSavedLogin, KeyAndSecretAreSavedOnlyProtected)
{
    dialog_test::DialogEnv env;
    LoginDialogue::save_login("Binance", true, BinancePeer::kApiKey, BinancePeer::kApiSecret);
    // Both networks are saved before either is read, so a login that overwrote the other would
    // show in the checks at the end.
    LoginDialogue::save_login("Binance", false, "live-key-0123456789", "live-secret-0123456789");

    QSettings settings(QStringLiteral("Pexaron"), QStringLiteral("Binance"));
    settings.sync();
    // The network is part of the key's name: EmailTrue for the test network, EmailFalse for the
    // live one.
    const QString key = settings.value(QStringLiteral("Login/EmailTrue")).toString();
    EXPECT_FALSE(key.isEmpty());
    EXPECT_EQ(platform::user_protect::unprotect(key.toLatin1()), QByteArray(BinancePeer::kApiKey));
    QFile file(settings.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw file is searched, not single settings, so a clear copy under any name would be
    // found.
    const QByteArray bytes = file.readAll();
    for (const char* secret : {BinancePeer::kApiKey, BinancePeer::kApiSecret, "live-key-0123456789",
                               "live-secret-0123456789"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;

    const auto test_network = LoginDialogue::saved_login("Binance", true);
    EXPECT_EQ(test_network.email, QString::fromLatin1(BinancePeer::kApiKey));
    EXPECT_EQ(test_network.password, QString::fromLatin1(BinancePeer::kApiSecret));
    const auto live = LoginDialogue::saved_login("Binance", false);
    EXPECT_EQ(live.email, QStringLiteral("live-key-0123456789"));
    EXPECT_EQ(live.password, QStringLiteral("live-secret-0123456789"));
}

TEST(BinanceSavedLogin, AKeySavedInClearBeforeIsStillRead)
{
    dialog_test::DialogEnv env;
    {
        // The inner block ends this object before the login is read, since QSettings writes
        // pending changes at the latest when destroyed.
        QSettings settings(QStringLiteral("Pexaron"), QStringLiteral("Binance"));
        settings.setValue(QStringLiteral("Login/EmailFalse"), QStringLiteral("old-clear-key"));
    }
    // A stored value that isn't in protected form comes back as it stands, so users with an older
    // entry keep their login.
    EXPECT_EQ(LoginDialogue::saved_login("Binance", false).email, QStringLiteral("old-clear-key"));
}

TEST(BinanceSavedLogin, OtherBrokersKeepTheirLoginNameReadable)
{
    dialog_test::DialogEnv env;
    LoginDialogue::save_login("Deriv", false, "1089", "a1-deriv-token-0123");
    QSettings settings(QStringLiteral("Pexaron"), QStringLiteral("Deriv"));
    // For this broker the name has no network suffix and stays in clear; the password alone is
    // protected.
    EXPECT_EQ(settings.value(QStringLiteral("Login/Email")).toString(), QStringLiteral("1089"));
    // Looks for a part of the token, so a value stored in clear with something added around it
    // would fail too.
    EXPECT_FALSE(settings.value(QStringLiteral("Login/Password")).toString().contains(QLatin1String("deriv-token")));
    EXPECT_EQ(LoginDialogue::saved_login("Deriv", false).password, QStringLiteral("a1-deriv-token-0123"));
}

}  // namespace
