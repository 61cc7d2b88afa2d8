#include "diroderorir/expiration.h"

#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string>

namespace diroderorir {

namespace {

constexpr long long kDay = 24 * 3600;

struct Split {
    long long seconds;
    int microsecond;
};

// A moment as whole seconds and microseconds, the fraction rounded to the
// microsecond half to even, as a date-time built from a float timestamp is.
[[noreturn]] void out_of_range()
{
    throw std::out_of_range("timestamp out of range for platform localtime()");
}

// Whether a timestamp lies in the date-time range (NaN does not).
bool in_range(double epoch_seconds)
{
    return epoch_seconds >= kFirstTimestamp && epoch_seconds < kEndTimestamp;
}

Split split(double epoch_seconds)
{
    if (!in_range(epoch_seconds))
        out_of_range();
    double whole = std::floor(epoch_seconds);
    double us = std::nearbyint((epoch_seconds - whole) * 1e6);
    long long seconds = static_cast<long long>(whole);
    if (us >= 1e6) {
        seconds += 1;
        us -= 1e6;
    }
    return {seconds, static_cast<int>(us)};
}

std::tm local_tm(long long seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (static_cast<long long>(t) != seconds || !localtime_r(&t, &tm))
        out_of_range();
    return tm;
}

long long wall_seconds(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    const sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                      std::chrono::day{static_cast<unsigned>(day)}};
    return static_cast<long long>(d.time_since_epoch().count()) * kDay + hour * 3600LL + minute * 60LL + second;
}

long long wall_seconds(const LocalDateTime& dt)
{
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{dt.year}, std::chrono::month{static_cast<unsigned>(dt.month)},
                             std::chrono::day{static_cast<unsigned>(dt.day)}};
    if (!ymd.ok() || dt.hour < 0 || dt.hour > 23 || dt.minute < 0 || dt.minute > 59 || dt.second < 0
        || dt.second > 59 || dt.microsecond < 0 || dt.microsecond > 999999)
        throw std::out_of_range("not a calendar date-time");
    return wall_seconds(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
}

LocalDateTime from_wall_seconds(long long wall, int microsecond)
{
    using namespace std::chrono;
    long long days = wall >= 0 ? wall / kDay : -((-wall + kDay - 1) / kDay);
    long long rest = wall - days * kDay;
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    LocalDateTime dt;
    dt.year = static_cast<int>(ymd.year());
    dt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    dt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    dt.hour = static_cast<int>(rest / 3600);
    dt.minute = static_cast<int>(rest % 3600 / 60);
    dt.second = static_cast<int>(rest % 60);
    dt.microsecond = microsecond;
    return dt;
}

// The local wall clock of a moment, counted like epoch seconds.
long long local_wall(long long seconds)
{
    const std::tm tm = local_tm(seconds);
    return wall_seconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int local_minute(long long seconds) { return local_tm(seconds).tm_min; }

// Whole seconds of the clock in force, cut toward zero.
long long clock_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(platform::now().time_since_epoch()).count();
}

// Candidate marks: five whole minutes, then `quarters` quarter hours lying
// more than 300 s after the moment. Both walks step through real minutes from
// the start of the moment's local minute.
std::vector<long long> candidate_marks(double timestamp, int quarters)
{
    const Split s = split(timestamp);
    const long long minute_start = s.seconds - local_tm(s.seconds).tm_sec;

    std::vector<long long> marks;
    marks.reserve(5 + quarters);
    // 30 seconds or less left in the current minute skips the next one.
    long long mark = static_cast<double>(minute_start + 60) - timestamp > 30 ? minute_start + 60 : minute_start + 120;
    for (int i = 0; i < 5; ++i, mark += 60)
        marks.push_back(mark);

    const long long whole = static_cast<long long>(std::trunc(timestamp));
    int count = 0;
    for (long long t = minute_start; count < quarters; t += 60) {
        if (local_minute(t) % 15 == 0 && t - whole > 300) {
            marks.push_back(t);
            ++count;
        }
    }
    return marks;
}

}  // namespace

LocalDateTime local_datetime(double epoch_seconds)
{
    const Split s = split(epoch_seconds);
    return from_wall_seconds(local_wall(s.seconds), s.microsecond);
}

LocalDateTime add_seconds(const LocalDateTime& dt, long long seconds)
{
    return from_wall_seconds(wall_seconds(dt) + seconds, dt.microsecond);
}

double date_to_timestamp(const LocalDateTime& dt)
{
    // Solves local_wall(u) == t for u; where two moments share the reading the
    // earlier one wins, where none has it the offset before the change holds.
    const long long t = wall_seconds(dt);
    const long long a = local_wall(t) - t;
    const long long u1 = t - a;
    const long long t1 = local_wall(u1);
    long long b;
    if (t1 == t) {
        const long long earlier = u1 - kDay;
        b = local_wall(earlier) - earlier;
        if (a == b)
            return static_cast<double>(u1);
    } else {
        b = t1 - u1;
    }
    const long long u2 = t - b;
    if (local_wall(u2) == t)
        return static_cast<double>(u2);
    if (t1 == t)
        return static_cast<double>(u1);
    return static_cast<double>(std::max(u1, u2));
}

std::pair<long long, int> get_expiration_time(double timestamp, double duration)
{
    const std::vector<long long> marks = candidate_marks(timestamp, 50);
    int best = 0;
    double best_distance = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const long long remaining = marks[i] - clock_seconds();
        const double distance = std::fabs(static_cast<double>(remaining) - 60.0 * duration);
        if (i == 0 || distance < best_distance) {
            best = static_cast<int>(i);
            best_distance = distance;
        }
    }
    return {marks[best], best};
}

std::vector<std::pair<int, long long>> get_remaning_time(double timestamp)
{
    const std::vector<long long> marks = candidate_marks(timestamp, 11);
    std::vector<std::pair<int, long long>> menu;
    menu.reserve(marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const int label = i >= 5 ? 15 * (static_cast<int>(i) - 4) : static_cast<int>(i) + 1;
        menu.emplace_back(label, marks[i] - clock_seconds());
    }
    return menu;
}

platform::Json DigitalExpiry::to_json() const
{
    return integral ? platform::Json(seconds) : platform::Json(static_cast<double>(seconds));
}

DigitalExpiry get_digital_exp(double timestamp, double duration)
{
    if (duration == 1)
        return {get_expiration_time(timestamp, duration).first, true};
    if (duration == 0)
        throw std::domain_error("integer division or modulo by zero");
    if (!std::isfinite(duration))
        throw std::domain_error("duration must be a finite number of minutes");
    // Minute 0 of every hour qualifies, so the walk ends within the hour.
    for (long long t = split(timestamp).seconds + 90;; t += 60) {
        if (std::fmod(static_cast<double>(local_minute(t)), duration) == 0 && static_cast<double>(t) - timestamp > 30)
            return {t, false};
    }
}

long long digital_expiration_time(double server_seconds, long long duration)
{
    if (duration < 1)
        throw std::domain_error("duration must be a positive number of minutes");
    if (!in_range(server_seconds))
        out_of_range();
    // At most two durations are added to the server time below; within half
    // the date-time range they stay far within a long long.
    if (duration > static_cast<long long>(kEndTimestamp) / 120)
        throw std::out_of_range("duration longer than half the date-time range");
    const long long exp = static_cast<long long>(std::trunc(server_seconds));
    const long long minute = local_minute(exp);
    const long long into_minute = ((exp % 60) + 60) % 60;
    long long ans = exp - into_minute + (duration - minute % duration) * 60;
    if (exp > ans - 10)
        ans += duration * 60;
    return ans;
}

}  // namespace diroderorir
