#pragma once
// Finds a chromedriver that can drive the installed Chromium/Chrome. Nothing
// is downloaded: the driver comes from the system's package or a configured
// path, and it is taken only when its major version matches the browser's.
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace chromedriver_lookup {

// The major version in a "--version" text: the first number of the first
// dotted version ("Chromium 120.0.6099.224 built on ..." -> 120).
std::optional<int> major_version(std::string_view version_text);

// Standard output of `program --version`; nullopt when it cannot be started,
// fails or does not finish within the deadline.
std::optional<std::string> version_text(const QString& program,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(15));

// The browser: the setting "browser/chrome" when set, else the first of the
// usual names found on PATH.
QStringList browser_candidates();
// Major version of the first candidate browser that answers; nullopt: none.
std::optional<int> browser_major_version();

// The first candidate whose major version equals browser_major; a candidate
// that is missing, not executable or silent is skipped.
std::optional<std::string> matching_driver(const QStringList& candidates, int browser_major);

// First lookup: the setting "browser/chromedriver", then chromedriver on PATH.
std::optional<std::string> configured_or_path_driver();
// Second lookup: the system's usual driver locations.
QStringList system_locations();
std::optional<std::string> system_location_driver();

}  // namespace chromedriver_lookup
