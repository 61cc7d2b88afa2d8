#pragma once
// Endpoint and program settings: one INI file in the per-user config folder
// ("pexaron-signal/settings.ini"), or the file named by the environment
// variable PEXARON_SETTINGS (tests point it at a temporary file). Every
// address the program talks to is read from here; the defaults live in one
// table, settings_defaults.inc. Trading settings per broker use QSettings
// elsewhere (see private_store). All functions are safe to call from any
// thread.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <string_view>

class QSettings;

namespace platform::settings {

// The file in use.
QString file_path();
// The value of key, or its default from the table (empty text when the key is
// not in the table). An empty stored text also gives the default.
QString value(const QString& key);
// The key's text as its line in the file holds it after "=" (blanks around
// it dropped, and a backslash that goes on with it on the next line), before
// the INI reader takes quotes and backslashes out and splits it at commas.
// The file is read as the INI reader reads it (comments, sections, line
// ends, which of two lines for a key wins), and the text is given only when
// the reader read that line, unquoted, as value() holds it; empty otherwise
// and when no line holds the key. For a value whose own quotes count:
// browser/extra_args=["--no-sandbox"] gives ["--no-sandbox"] here,
// [--no-sandbox] from value().
QString written_value(const QString& key);
// value(key) as a decimal integer; the default's number when the stored text
// is not one, 0 when neither is.
int int_value(const QString& key);
// Stores value under key and writes the file at once (replacing it whole,
// mode 0600). False when the file could not be written; the value then
// still holds until the next reload(). The INI writer writes every line in
// its own quoting: a JSON text written plainly in another line loses its
// quotes.
bool set_value(const QString& key, const QVariant& value);
// The default of key from the table.
QString default_value(const QString& key);
// Every key of the defaults table, in table order (duplicates kept, so a
// doubled row can be found).
QStringList keys();
// Re-reads PEXARON_SETTINGS and the file (after either changed, in tests).
void reload();

// The settings file is the user's own and is never changed here, but it may
// hold secrets: when it holds a non-empty mqtt/password, captcha/key or
// vendor/envelope_key and its group or others may read it, an error line
// names the file, the keys and "chmod 600". The program looks once, at start.
void warn_when_secrets_readable();

// A store that cannot be made private (a symbolic link, a file of another
// user's): it is not opened, and what() names the file and says why.
class StoreRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A per-user QSettings store in the native format, as
// QSettings(organization, application) opens it (the saved logins, the
// trading settings per broker, the broker sessions the login keeps). It may
// hold a saved login, a session or the signal key, so its file is readable
// by the user alone (0600) and so is its folder (0700), whatever the umask:
// both are made so before the store is opened (paths::private_store_file),
// and an existing file or folder of the user's that is wider is narrowed.
// Without an application the file lies in the config folder itself, which
// other programs share and which is left as it is. QSettings keeps the mode
// of an existing file when it saves. A file that cannot be made private is
// not opened: StoreRefused.
std::unique_ptr<QSettings> private_store(const QString& organization, const QString& application);
// private_store() for a feature that goes on without the store: nullptr
// when the store is refused, with the refusal and `without` (a sentence
// that says what is not done then: "The login is not saved.") logged as an
// error, and the refusal's text put in *refusal when one is given (for a
// feature that also tells the trader).
std::unique_ptr<QSettings> private_store_or_none(const QString& organization, const QString& application,
                                                 std::string_view without, std::string* refusal = nullptr);

}  // namespace platform::settings
