#pragma once
// Logging: named loggers ("diroderorir.api", "quotex_client.ws.client", ...)
// print "asctime message" lines on the standard error stream when their level
// is at or above the threshold in force for them: their own level, else the
// nearest dotted ancestor's, else the process-wide one (setting "log/level",
// default ERROR). Qt's qDebug/qWarning/... and QLoggingCategory messages take
// the same road, the category name being the logger name. Lines are written
// whole; writers on several threads never interleave. Every message passes
// through mask_secrets before it is written, so no secret reaches the console.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// Reads "log/level" from the settings and installs the Qt message handler
// that writes "%(asctime)s %(message)s" lines. Later calls change nothing.
void install();
// The process-wide threshold.
void set_level(Level level);
Level level();
bool enabled(Level level);

// A logger's own threshold; nullopt removes it, so the logger inherits again.
// The empty name (or "root") is the process-wide threshold.
void set_logger_level(std::string_view logger, std::optional<Level> level);
// Whether a record of this level on this logger is written.
bool enabled(std::string_view logger, Level level);

// "DEBUG", "info", "Warn", "FATAL", "40", ... -> a level; nullopt otherwise.
std::optional<Level> parse_level(std::string_view text);

// Writes one line (masked) when the logger lets the level through. The
// empty logger name is the root logger. Never throws.
void write(std::string_view logger, Level level, std::string_view message);
inline void debug(std::string_view logger, std::string_view m) { write(logger, Level::Debug, m); }
inline void info(std::string_view logger, std::string_view m) { write(logger, Level::Info, m); }
inline void warning(std::string_view logger, std::string_view m) { write(logger, Level::Warning, m); }
inline void error(std::string_view logger, std::string_view m) { write(logger, Level::Error, m); }
inline void critical(std::string_view logger, std::string_view m) { write(logger, Level::Critical, m); }

// Where finished lines go (each ends with '\n'); the default writes them to
// the standard error stream. Tests and the log viewer may take them instead;
// an empty function restores the default. Calls to the sink are serialised.
using Sink = std::function<void(std::string_view line)>;
void set_sink(Sink sink);

// Replaces the values of secret-bearing members ("ssid", "password", "token",
// "session", "cookie", "secret", "apiKey", "api_key", "signature", "authorization",
// "clientKey", ...) in JSON-like or form-like text with "***", as well as an
// "authorize" text (an API token), a "code" made of digits (a two-factor
// code) and the bot token in ".../bot<digits>:<token>/" addresses. Works on
// texts that are not valid JSON too (socket.io frames, query strings, header
// lines, JSON inside JSON strings). Never throws; if masking itself fails, the
// whole text is replaced by "***".
std::string mask_secrets(std::string_view text);

// The "asctime" part: local time "YYYY-MM-DD HH:MM:SS,mmm" (platform::Clock).
std::string asctime_now();

// At most the first max_bytes bytes of text, cut between two UTF-8
// characters, with "…" after a cut: an outside text of any size that goes
// into a log line, an error or a record.
std::string clip(std::string text, std::size_t max_bytes);

}  // namespace platform::log
