#pragma once
// Per-user data protection for saved passwords and broker sessions:
// AES-256-GCM with a random key kept in a file only the user can read
// ("user.key", mode 0600, in the per-user data folder). Protected data is
// text-safe (base64) so it can sit in QSettings or SQLite:
// base64(version byte 1, 12-byte IV, ciphertext, 16-byte tag), the version
// byte being authenticated too. Safe to call from any thread.
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::user_protect {

// Empty when no key could be read or made (the folder is not writable, or
// the key file is damaged; a damaged key file is never replaced, so data
// protected with it is not lost for good). A key file that is not the user's
// own, or that other users can read or write, or one in a data folder that
// is not the user's own or that others can write, is refused and never used
// (nothing is narrowed behind the owner's back); see key_error().
QByteArray protect(const QByteArray& plain);
// nullopt when the data was not made by protect() with this user's key,
// or was altered.
std::optional<QByteArray> unprotect(const QByteArray& protected_data);
// Whether the data has the form protect() gives, whoever's key made it: what
// unprotect() refuses in this form was made with another key or altered;
// data of any other form was never protected.
bool has_protected_form(const QByteArray& data);
// A stored value as it was before it was protected: opened when it has the
// form protect() gives; a value of any other form was stored before values
// were protected and is returned as it is. nullopt when it has the protected
// form but cannot be opened (open_error() says why): such a value is never
// to be used in place of what it protects.
std::optional<QByteArray> open_stored(const QByteArray& stored);
// Why a value in the protected form cannot be opened now, naming the key
// file: the key's refusal (key_error()), else that the value was protected
// with another key or altered. Never any part of the value.
QString open_error();
// The key file in use (in paths::app_data_dir()).
QString key_file_path();
// Why protect() and unprotect() cannot work now (the key file belongs to
// another user, others can reach it, it is damaged...), naming the file;
// empty when they can. Makes the key when there is none yet, as protect()
// would.
QString key_error();

}  // namespace platform::user_protect
