#pragma once
// The broker's clock as the last "timeSync" message gave it (milliseconds),
// read back in seconds. The connection empties it before it waits for the
// first time of a new session; readers then fail until the broker's time is in.
#include "diroderorir/expiration.h"
#include "diroderorir/ws/objects/base.h"
#include "platform/json.h"
#include "platform/reply_slot.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace diroderorir::ws::objects {

// Reading the server time while none (or no number) is held.
struct ServerTimeUnavailable : std::runtime_error {
    ServerTimeUnavailable() : std::runtime_error("server time is not available") {}
};

class TimeSync : public Base {
public:
    // Seeded with the local clock (platform::Clock) in milliseconds, so that a
    // fresh object reads the local time in seconds.
    TimeSync();

    // The stored time divided by 1000: seconds, fraction kept.
    double server_timestamp() const;
    std::optional<double> try_server_timestamp() const;
    // Whether a "timeSync" value can be the broker's clock: a number of
    // milliseconds from 1970 to the end of the date-time range. Anything
    // else (a text, NaN, a negative or a far too large number) is refused by
    // the dispatcher and the last good clock stays.
    static bool is_broker_clock(const platform::Json& milliseconds);
    // Stores the value as given (the dispatcher passes the broker's
    // milliseconds); null empties the time. Wakes every waiter.
    void set_server_timestamp(platform::Json timestamp);
    void clear_server_timestamp() { set_server_timestamp(nullptr); }
    // The value as stored; null when empty.
    platform::Json raw_server_timestamp() const;
    // Blocks until a number is held; nullopt when the timeout passed first.
    std::optional<double> wait_server_timestamp(std::chrono::milliseconds timeout) const;

    // The local date-time of server_timestamp, to the microsecond.
    LocalDateTime server_datetime() const;
    // The default expiry length in minutes (1 unless set).
    int expiration_time() const { return expiration_time_.load(); }
    void set_expiration_time(int minutes) { expiration_time_.store(minutes); }
    // server_datetime plus expiration_time minutes on the wall clock.
    LocalDateTime expiration_datetime() const;
    // expiration_datetime back in epoch seconds, whole.
    double expiration_timestamp() const;

private:
    platform::ReplySlot<platform::Json> server_time_;
    std::atomic<int> expiration_time_{1};
};

}  // namespace diroderorir::ws::objects
