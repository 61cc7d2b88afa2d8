/*
 * Keeps the two fields of a bet-info reply under one mutex and lets a requester sleep until the
 * reply arrives. Setting the flag to null re-arms the wait, and store_reply ends it.
 */
#include "diroderorir/ws/objects/betinfo.h"

namespace diroderorir::ws::objects {

platform::Json Game_betinfo_data::isSuccessful() const
{
    std::lock_guard lock(mutex_);
    return is_successful_;
}

void Game_betinfo_data::set_isSuccessful(platform::Json v)
{
    {
        std::lock_guard lock(mutex_);
        is_successful_ = std::move(v);
    }
    cv_.notify_all();
}

platform::Json Game_betinfo_data::dict() const
{
    std::lock_guard lock(mutex_);
    return dict_;
}

void Game_betinfo_data::set_dict(platform::Json v)
{
    // No wake here: wait_reply tests only is_successful_, so a new dict alone cannot end a wait.
    std::lock_guard lock(mutex_);
    dict_ = std::move(v);
}

void Game_betinfo_data::store_reply(platform::Json is_successful, platform::Json msg)
{
    {
        std::lock_guard lock(mutex_);
        dict_ = std::move(msg);
        is_successful_ = std::move(is_successful);
    }
    cv_.notify_all();
}

std::pair<platform::Json, platform::Json> Game_betinfo_data::snapshot() const
{
    std::lock_guard lock(mutex_);
    return {is_successful_, dict_};
}

std::optional<std::pair<platform::Json, platform::Json>>
Game_betinfo_data::wait_reply(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // A reply stored before the call returns at once, and a stored false also ends the wait, since
    // only null means no reply.
    if (!cv_.wait_for(lock, timeout, [&] { return !is_successful_.is_null(); }))
        return std::nullopt;
    return std::make_pair(is_successful_, dict_);
}

}  // namespace diroderorir::ws::objects
