#pragma once
// Common base of the state objects that incoming IQ Option messages fill; it
// carries the name of the message kind an object holds. Not the request
// channel base, which lives in ws/chanels.
#include <optional>
#include <string>
#include <utility>

namespace diroderorir::ws::objects {

class Base {
public:
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // Set once at construction; no name for objects that give none.
    const std::optional<std::string>& name() const { return name_; }

protected:
    Base() = default;
    explicit Base(std::string name) : name_(std::move(name)) {}
    ~Base() = default;

private:
    const std::optional<std::string> name_;
};

}  // namespace diroderorir::ws::objects
