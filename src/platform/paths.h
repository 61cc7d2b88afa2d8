#pragma once
// Per-user folders and safe file names.
#include <QString>

namespace platform::paths {

// The per-user local application-data folder (created when absent).
QString app_data_dir();
// The per-user cache folder (created when absent, mode 0700); session caches
// live here, never in a shared temporary folder.
QString cache_dir();
// A file name made from outside text: separators, "..", control characters
// and characters file systems refuse become "_"; never empty; at most 200 bytes.
QString safe_file_name(const QString& text);

}  // namespace platform::paths
