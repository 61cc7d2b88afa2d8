#pragma once
// The last bet-info reply: its "isSuccessful" and its whole "msg". The two
// belong to one reply, so store_reply makes them visible together; a reader
// that sees a reply's isSuccessful also sees that reply's dict.
#include "diroderorir/ws/objects/base.h"
#include "platform/json.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace diroderorir::ws::objects {

class Game_betinfo_data : public Base {
public:
    // No name of its own. isSuccessful starts as none (null), dict as an
    // empty object.
    Game_betinfo_data() = default;

    platform::Json isSuccessful() const;
    // null resets it (before a new request is sent).
    void set_isSuccessful(platform::Json v);
    platform::Json dict() const;
    void set_dict(platform::Json v);

    // Stores one reply: both fields in one step. Wakes every waiter.
    void store_reply(platform::Json is_successful, platform::Json msg);
    // Both fields read in one step: (isSuccessful, dict).
    std::pair<platform::Json, platform::Json> snapshot() const;
    // Blocks until isSuccessful holds a value; nullopt when the timeout
    // passed first.
    std::optional<std::pair<platform::Json, platform::Json>> wait_reply(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    platform::Json is_successful_;
    platform::Json dict_ = platform::Json::object();
};

}  // namespace diroderorir::ws::objects
