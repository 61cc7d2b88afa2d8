#pragma once
// Keeps every log line written while it lives, at debug level by default,
// so a test can look for a secret in them; the default sink (and level) come
// back after it.
#include "platform/logging.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class LogCapture {
public:
    // Debug: every level is written while it lives; AsTheyAre: only what the
    // levels in force let through, as the program would log it.
    enum class Levels { Debug, AsTheyAre };

    explicit LogCapture(Levels levels = Levels::Debug) : levels_(levels)
    {
        if (levels_ == Levels::Debug)
            platform::log::set_level(platform::log::Level::Debug);
        platform::log::set_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture()
    {
        platform::log::set_sink({});
        if (levels_ == Levels::Debug)
            platform::log::set_level(platform::log::Level::Error);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far that contains `text`.
    std::vector<std::string> lines_with(std::string_view text) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    // Every line so far.
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    const Levels levels_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace test_support
