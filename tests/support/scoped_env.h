/*
 * Both set and unset note a variable's earlier state in one map before they touch it, and the
 * destructor replays that map.
 */
#pragma once
// Sets or removes environment variables for one test and puts the old values
// back when it goes.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const char* name, const std::string& value)
    {
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name)
    {
        remember(name);
        unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name)
    {
        // Only the first change counts: after set("A", "1") and set("A", "2") the map still holds
        // what A was before both.
        if (saved_.count(name))
            return;
        const char* v = std::getenv(name);
        // The value is copied because a later setenv may invalidate getenv's pointer; nullopt
        // marks a variable to remove again.
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test_support
