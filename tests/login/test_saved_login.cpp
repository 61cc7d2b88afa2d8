// A saved login whose protected text cannot be opened now (the key file is
// refused, or it is another key than the one the text was saved with) is
// never filled in nor sent: the field stays empty, the dialog says why,
// naming the key file, and the broker receives what the field holds, never
// the stored text. A text saved before texts were protected is still used.
// Through the login dialog and the real login thread against the scripted
// IQ Option broker (the password) and Binance exchange (the API key).
#include "dialog_login_fixture.h"

#include "DuraZavuzovi/msgbox_dialog.h"
#include "platform/user_protect.h"
#include "support/binance_peer.h"
#include "support/param_name.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace login_test;
using DuraZavuzovi::LoginDialogue;
using test_support::BinancePeer;

enum class Key { OpenToOthers, ALink, Replaced, PlainValueOfBefore };

struct Row {
    std::string name;
    std::string broker;  // "IQ Option": the password; "Binance": the API key (and secret)
    Key key;
    // In the key's refusal, after "The key file <path>"; empty: the text
    // was saved with another key, or no refusal at all.
    std::string refusal;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

const std::string kOpenToOthers = " can be read or written by other users (mode 0644); make it private with: chmod 600";
const std::string kALink = " cannot be read: Too many levels of symbolic links";

const Row kRows[] = {
    {"PasswordKeyOpenToOthers", "IQ Option", Key::OpenToOthers, kOpenToOthers},
    {"PasswordKeyIsALink", "IQ Option", Key::ALink, kALink},
    {"PasswordKeyReplaced", "IQ Option", Key::Replaced, ""},
    {"PasswordPlainValueOfBefore", "IQ Option", Key::PlainValueOfBefore, ""},
    {"ApiKeyKeyOpenToOthers", "Binance", Key::OpenToOthers, kOpenToOthers},
    {"ApiKeyKeyIsALink", "Binance", Key::ALink, kALink},
    {"ApiKeyKeyReplaced", "Binance", Key::Replaced, ""},
    {"ApiKeyPlainValueOfBefore", "Binance", Key::PlainValueOfBefore, ""},
};

QByteArray native(const QString& path) { return QFile::encodeName(path); }

class SavedLoginThatCannotBeOpened : public DialogLoginFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        DialogLoginFixture::SetUp();
        ASSERT_TRUE(binance.start()) << binance.error();
        binance.apply_settings(env.env);
        reset_state(GetParam().broker);
        if (binance_row())
            global_value::state().broker_icon.set("BinanceIcon.png");
    }

    bool binance_row() const { return GetParam().broker == "Binance"; }
    const char* first() const { return binance_row() ? BinancePeer::kApiKey : kEmail; }
    const char* second() const { return binance_row() ? BinancePeer::kApiSecret : kPassword; }
    // The saved text of the row: the password, or Binance's API key.
    QString row_key() const
    {
        return binance_row() ? LoginDialogue::email_key("Binance", false) : LoginDialogue::password_key("IQ Option", false);
    }

    // Saves the login as the program does; for a value of before, the row's
    // text is then put back in clear, as it was saved before texts were
    // protected. Returns the stored text of the row.
    QString save() const
    {
        const QString broker = QString::fromStdString(GetParam().broker);
        LoginDialogue::save_login(broker, false, first(), second());
        QSettings store(QStringLiteral("Pexaron"), broker);
        if (GetParam().key == Key::PlainValueOfBefore)
            store.setValue(row_key(), QString::fromLatin1(binance_row() ? first() : second()));
        store.sync();
        return store.value(row_key()).toString();
    }

    // Makes the key of the protected texts unusable in the row's way.
    void spoil_key() const
    {
        const QString key = platform::user_protect::key_file_path();
        switch (GetParam().key) {
        case Key::OpenToOthers:
            ASSERT_EQ(::chmod(native(key).constData(), 0644), 0);
            break;
        case Key::ALink: {
            const QString moved = key + ".moved";
            ASSERT_TRUE(QFile::rename(key, moved));
            ASSERT_TRUE(QFile::link(moved, key));
            break;
        }
        case Key::Replaced: {
            ASSERT_TRUE(QFile::remove(key));
            unsigned char other[32];
            ASSERT_EQ(RAND_bytes(other, sizeof other), 1);
            QFile file(key);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(reinterpret_cast<const char*>(other), sizeof other), qint64(sizeof other));
            file.close();
            ASSERT_EQ(::chmod(native(key).constData(), 0600), 0);
            break;
        }
        case Key::PlainValueOfBefore:
            break;
        }
    }

    // What the broker received as the row's text when the login was pressed.
    std::optional<std::string> received()
    {
        if (binance_row()) {
            const auto request = binance.wait_request("/fapi/v2/balance");
            if (!request)
                return std::nullopt;
            const platform::Json& key = (*request)["api_key"];
            return key.is_string() ? key.get<std::string>() : std::string();
        }
        const auto login = peer.wait_http("/api/v2/login");
        if (!login)
            return std::nullopt;
        return (*login)["form"].value("password", std::string("(none)"));
    }

    BinancePeer binance;
};

TEST_P(SavedLoginThatCannotBeOpened, IsNeitherFilledInNorSent)
{
    const Row& row = GetParam();
    const bool locked = row.key != Key::PlainValueOfBefore;
    const QString stored = save();
    ASSERT_FALSE(stored.isEmpty());
    spoil_key();
    // The broker refuses the login whose password is not the account's.
    if (locked && !binance_row())
        peer.login_refuse();

    dialog_test::BoxRecorder notices;
    // The failure box of the login, closed at once.
    dialog_test::EveryDialog<DuraZavuzovi::MsgBoxDialog> failures(
        [](DuraZavuzovi::MsgBoxDialog* d) { d->reject(); });
    QString shown_first, shown_second;
    dialog_test::on_next<LoginDialogue>([&](LoginDialogue* d) {
        shown_first = field(d, "lineEdit")->text();
        shown_second = field(d, "lineEdit_2")->text();
        login_button(d)->click();  // as it is filled in
    });
    {
        LoginDialogue dialog(nullptr);
        EXPECT_EQ(dialog.succeeded(), !locked);
        ASSERT_EQ(attempts.size(), 1u);
        keep_thread(attempts[0]);
    }
    EXPECT_TRUE(threads_gone());

    // What the fields held.
    if (binance_row()) {
        EXPECT_EQ(shown_first, locked ? QString() : QString::fromLatin1(first()));
        EXPECT_EQ(shown_second, locked ? QString() : QString::fromLatin1(second()));
    } else {
        EXPECT_EQ(shown_first, QString::fromLatin1(first()));
        EXPECT_EQ(shown_second, locked ? QString() : QString::fromLatin1(second()));
    }

    // What the dialog said.
    std::vector<ui_function::MessageBoxRequest> said;
    for (const auto& request : notices.requests)
        if (request.WindowTitle == QLatin1String(LoginDialogue::kLockedTitle))
            said.push_back(request);
    if (locked) {
        EXPECT_EQ(said.size(), 1u);
    }
    if (locked && !said.empty()) {
        EXPECT_EQ(said[0].title.toStdString(), "The login saved for " + row.broker +
                                                   " cannot be opened, so it is not filled in. Please type it again.");
        const std::string key = platform::user_protect::key_file_path().toStdString();
        const std::string why = row.refusal.empty() ? "It was protected with another key than the one in the key file " +
                                                          key + ", or it was altered"
                                                    : "The key file " + key + row.refusal;
        EXPECT_EQ(said[0].info.toStdString(), why);
        EXPECT_EQ(said[0].icon, QMessageBox::Warning);
        for (const QString& text : {said[0].title, said[0].info}) {
            EXPECT_FALSE(text.contains(stored));
            EXPECT_FALSE(text.contains(QLatin1String(second())));
        }
    } else if (!locked) {
        EXPECT_TRUE(said.empty());
    }

    // What the broker received: what the field held, never the stored text.
    const auto text = received();
    ASSERT_TRUE(text) << "the broker received no login";
    if (locked) {
        EXPECT_NE(*text, stored.toStdString());
    }
    EXPECT_EQ(*text, locked ? std::string() : std::string(binance_row() ? first() : second()));
    EXPECT_TRUE(log_lines_with(stored.toStdString()).empty());
    EXPECT_TRUE(log_lines_with(second()).empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, SavedLoginThatCannotBeOpened, ::testing::ValuesIn(kRows), test_support::ParamName());

}  // namespace
