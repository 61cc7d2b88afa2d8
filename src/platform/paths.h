#pragma once
// Per-user folders and safe file names.
#include <QString>

#include <string>
#include <string_view>

namespace platform::paths {

// The per-user local application-data folder (created when absent, mode
// 0700, and narrowed to 0700 when it is wider: it holds the key of the saved
// passwords). Without an application name set, "pexaron-signal" is used.
QString app_data_dir();
// The per-user cache folder (created when absent, mode 0700, and narrowed to
// 0700 when it is wider); session caches live here, never in a shared
// temporary folder.
QString cache_dir();
// Makes dir and every missing folder above it with mode 0700, whatever the
// umask, and narrows dir to 0700 when it is a folder of the user's own that
// others could reach, never following a symbolic link. Folders the user
// shares with other programs are never narrowed: the home folder, the
// per-user config, data and cache folders and every folder above one of
// them (other programs' settings lie there). Returns dir.
QString private_dir(const QString& dir);
// Makes file (empty) with mode 0600 when absent, whatever the umask, and
// narrows it to 0600 when it is the user's own and others could reach it.
// Empty when the file is private now; otherwise why it cannot be made so
// ("it is a symbolic link", "it belongs to another user", ...). Its folder
// must exist.
std::string private_file(const QString& file);
// A store of the user's own (a session, a key, a saved login, trades): its
// folder made or narrowed with private_dir(), then the file with
// private_file(), before anything is written to it, so that it is never
// readable by others, not even for a moment. Empty when the store is
// private; otherwise a message that names the file and says why it cannot be
// made private. Such a store must not be opened: the feature that needs it
// fails with this message.
std::string private_store_file(const QString& file);
// The message of private_store_file for a store that is not opened because
// of why ("it is a symbolic link").
std::string store_refusal(const QString& file, std::string_view why);
// file with the symbolic links of the folders it lies in resolved and its
// own name kept as it is: what an open that refuses a link is given (SQLite's
// SQLITE_OPEN_NOFOLLOW refuses one anywhere in the path), so that it refuses
// the file being a link, not a home folder reached through one.
QString with_folders_resolved(const QString& file);
// A file name made from outside text: separators, "..", control and format
// characters and characters file systems refuse (<>:"|?*) become "_";
// leading dots are neutralised; never empty; at most 200 bytes of UTF-8,
// never cut inside a character.
QString safe_file_name(const QString& text);

// A file name made from outside text (UTF-8 bytes, e.g. a broker name and an
// account e-mail) one to one: two different texts never give the same
// result. A text that needs no escaping stays exactly as it is (and so is
// what safe_file_name gives it): one that holds only well-formed characters
// safe_file_name keeps and no '%', no ".." and no leading dot, at most 200
// bytes long. Otherwise '%', every refused character, every byte that is no
// character and every dot that leads or touches another dot become "%XX"
// per byte. A result longer than 200 bytes becomes a relative path: folders
// of at most 200 bytes, each ending in a bare '%', then the rest; no part is
// ever "." or ".." or leaves the folder it is used in. The empty text gives "%".
QString escaped_file_path(std::string_view text);

}  // namespace platform::paths
