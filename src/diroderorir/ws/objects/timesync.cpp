/*
 * Holds the time as the raw JSON value and converts it at each read, so a value that is no number
 * reads as unavailable. The date-time methods build on server_timestamp and throw with it while no
 * number is held. The expiry adds the set minutes to the local date-time before turning it back
 * into epoch seconds.
 */
#include "diroderorir/ws/objects/timesync.h"

#include "platform/clock.h"

namespace diroderorir::ws::objects {

namespace {

std::optional<double> seconds_of(const std::optional<platform::Json>& stored)
{
    if (!stored || !stored->is_number())
        return std::nullopt;
    // Integers are read in their own signedness, then divided as doubles so the fraction survives:
    // 1500 gives 1.5.
    if (stored->is_number_integer())
        return stored->is_number_unsigned() ? static_cast<double>(stored->get<unsigned long long>()) / 1000.0
                                            : static_cast<double>(stored->get<long long>()) / 1000.0;
    return stored->get<double>() / 1000.0;
}

}  // namespace

bool TimeSync::is_broker_clock(const platform::Json& milliseconds)
{
    if (!milliseconds.is_number())
        return false;
    const double ms = milliseconds.get<double>();
    // Zero passes; the end of the range itself does not.
    return ms >= 0 && ms < kEndTimestamp * 1000.0;  // NaN fails both
}

TimeSync::TimeSync() : Base("timeSync")
{
    using namespace std::chrono;
    server_time_.set(platform::Json(duration_cast<milliseconds>(platform::now().time_since_epoch()).count()));
}

double TimeSync::server_timestamp() const
{
    if (auto seconds = try_server_timestamp())
        return *seconds;
    throw ServerTimeUnavailable();
}

std::optional<double> TimeSync::try_server_timestamp() const { return seconds_of(server_time_.get()); }

void TimeSync::set_server_timestamp(platform::Json timestamp)
{
    if (timestamp.is_null()) {
        server_time_.clear();
        server_time_.notify_all();
        return;
    }
    server_time_.set(std::move(timestamp));
}

platform::Json TimeSync::raw_server_timestamp() const
{
    auto stored = server_time_.get();
    return stored ? *stored : platform::Json(nullptr);
}

std::optional<double> TimeSync::wait_server_timestamp(std::chrono::milliseconds timeout) const
{
    // A stored value that is no number does not end the wait. After a timeout the result is empty,
    // which seconds_of passes on as nullopt.
    auto stored = server_time_.wait_until_value([](const platform::Json& v) { return v.is_number(); }, timeout);
    return seconds_of(stored);
}

LocalDateTime TimeSync::server_datetime() const { return local_datetime(server_timestamp()); }

LocalDateTime TimeSync::expiration_datetime() const
{
    return add_minutes(server_datetime(), expiration_time());
}

double TimeSync::expiration_timestamp() const { return date_to_timestamp(expiration_datetime()); }

}  // namespace diroderorir::ws::objects
