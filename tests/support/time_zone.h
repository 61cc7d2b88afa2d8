#pragma once
// The process's local time zone (TZ) pinned for one scope: local-time texts
// and conversions then do not depend on the machine the tests run on.
#include <optional>
#include <string>

namespace test_support {

// Sets TZ and re-reads it; at the end of the scope puts back the zone it
// found, set or unset.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace test_support
