#pragma once
// Logging: named loggers ("diroderorir.api", "quotex_client.ws.client", ...)
// print "asctime message" lines on the console when their level is at or above
// the configured one (setting "log/level", default ERROR). Secrets never reach
// a log: frames are passed through mask_secrets first.
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// Reads "log/level" from the settings and installs the Qt message handler
// that writes "%(asctime)s %(message)s" lines. Call once at start-up.
void install();
void set_level(Level level);
Level level();
bool enabled(Level level);

void write(std::string_view logger, Level level, std::string_view message);
inline void debug(std::string_view logger, std::string_view m) { write(logger, Level::Debug, m); }
inline void info(std::string_view logger, std::string_view m) { write(logger, Level::Info, m); }
inline void warning(std::string_view logger, std::string_view m) { write(logger, Level::Warning, m); }
inline void error(std::string_view logger, std::string_view m) { write(logger, Level::Error, m); }

// Replaces the values of secret-bearing members ("ssid", "password", "token",
// "session", "cookie", "secret", "apiKey", "api_key", "signature", "authorization",
// ...) in JSON-like or form-like text with "***". Works on texts that are not
// valid JSON too (socket.io frames, query strings, header lines).
std::string mask_secrets(std::string_view text);

// The "asctime" part: local time "YYYY-MM-DD HH:MM:SS,mmm".
std::string asctime_now();

}  // namespace platform::log
