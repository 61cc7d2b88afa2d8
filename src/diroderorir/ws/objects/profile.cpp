/*
 * Guards the plain fields with one mutex and keeps the message in a separate reply slot, so
 * waiting for a message never blocks access to the fields.
 */
#include "diroderorir/ws/objects/profile.h"

namespace diroderorir::ws::objects {

platform::Json Profile::read(const platform::Json& field) const
{
    std::lock_guard lock(mutex_);
    return field;
}

void Profile::write(platform::Json& field, platform::Json v)
{
    std::lock_guard lock(mutex_);
    field = std::move(v);
}

platform::Json Profile::msg() const
{
    auto v = msg_.get();
    return v ? *v : platform::Json(nullptr);
}

void Profile::set_msg(platform::Json v)
{
    // Only null empties the slot; false is stored like any other value.
    if (v.is_null()) {
        msg_.clear();
        msg_.notify_all();
        return;
    }
    msg_.set(std::move(v));
}

std::optional<platform::Json> Profile::wait_msg(std::chrono::milliseconds timeout) const
{
    return msg_.wait_for(timeout);
}

}  // namespace diroderorir::ws::objects
