#pragma once
// Per-user data protection for saved passwords and broker sessions:
// AES-256-GCM with a random key kept in a file only the user can read
// (mode 0600, in the per-user data folder). Protected data is text-safe
// (base64) so it can sit in QSettings or SQLite.
#include <QByteArray>

#include <optional>

namespace platform::user_protect {

QByteArray protect(const QByteArray& plain);
// nullopt when the data was not made by protect() with this user's key,
// or was altered.
std::optional<QByteArray> unprotect(const QByteArray& protected_data);

}  // namespace platform::user_protect
