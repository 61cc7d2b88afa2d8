#pragma once
// Expiry times of IQ Option options: from a moment (epoch seconds) and a trade
// length in minutes to the expiry a binary, turbo or digital option is bought
// for. Marks are whole minutes of the local time zone (the process's TZ); the
// remaining time of a mark is measured against platform::Clock, so tests pin
// both the instant and the zone.
//
// The marks step through real minutes and read the local minute of each
// instant, so on the nights the clocks change a mark is never placed in the
// past or an hour off (a wall-clock walk would repeat or skip an hour there).
// On every other day this is the same as walking the local wall clock.
#include "platform/json.h"

#include <compare>
#include <utility>
#include <vector>

namespace diroderorir {

// The moments a date-time can stand for, in epoch seconds: from the start of
// year 1 up to (not including) the start of year 10000, UTC. A timestamp
// outside, NaN or an infinity is refused with std::out_of_range.
inline constexpr double kFirstTimestamp = -62135596800.0;
inline constexpr double kEndTimestamp = 253402300800.0;

// A naive local date-time: the wall-clock reading with no zone attached.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

// The local date-time of a moment, to the microsecond (rounded half to even).
// Throws std::out_of_range when the platform cannot convert it.
LocalDateTime local_datetime(double epoch_seconds);
// Wall-clock arithmetic: the reading the given seconds later on the calendar,
// whatever the clocks did in between.
LocalDateTime add_seconds(const LocalDateTime& dt, long long seconds);
inline LocalDateTime add_minutes(const LocalDateTime& dt, long long minutes) { return add_seconds(dt, minutes * 60); }

// Epoch seconds of a naive local date-time, whole (sub-seconds dropped). A
// reading that occurs twice (clocks set back) gives the first occurrence; one
// skipped by clocks set forward is read with the offset in force before the
// change.
double date_to_timestamp(const LocalDateTime& dt);

// The expiry for `duration` minutes from `timestamp`: (expiry in whole epoch
// seconds, index of the chosen mark). Indices 0 to 4 are the next five whole
// minutes (turbo), 5 to 54 the quarter hours more than 5 minutes ahead
// (binary). The mark whose remaining time (against the local clock) is closest
// to the duration wins; on a tie the lower index.
std::pair<long long, int> get_expiration_time(double timestamp, double duration);

// The 16 marks of the expiry menu: (label in minutes, seconds remaining
// against the local clock); labels 1 to 5, then 15, 30, ..., 165.
std::vector<std::pair<int, long long>> get_remaning_time(double timestamp);

// A digital expiry. Its number kind travels on the wire: an integer for
// one-minute options, a float (for example 1704110740.0) for longer ones.
struct DigitalExpiry {
    long long seconds = 0;
    bool integral = true;
    platform::Json to_json() const;
    bool operator==(const DigitalExpiry&) const = default;
};

// The first moment timestamp + 90 s + k minutes whose local minute is a
// multiple of `duration`; for a one-minute duration the expiry of
// get_expiration_time. Throws std::domain_error for a duration of 0.
DigitalExpiry get_digital_exp(double timestamp, double duration);

// The next digital expiry of the quote and strike-list requests, from the
// server time: the start of a whole minute whose local minute is the next
// multiple of `duration` (a full duration ahead when the current minute is
// one), moved one duration further when fewer than 10 seconds would be left.
// Throws std::domain_error for a duration below 1, std::out_of_range for a
// server time outside the date-time range or a duration longer than half
// that range.
long long digital_expiration_time(double server_seconds, long long duration);

}  // namespace diroderorir
