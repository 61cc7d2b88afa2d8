#pragma once
// Text exactly as the Python runtime would write it: json.dumps, repr(float),
// round(), int(text), str(value), the date-time texts and print(). Peers and
// stored files rely on these bytes, so each function is frozen by case tables.
#include "platform/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::py {

// json.dumps(value) with the default separators ", " and ": ", member order
// kept, ensure_ascii (non-ASCII as \uXXXX, surrogate pairs above U+FFFF),
// floats as repr, NaN/Infinity as Python writes them.
std::string dumps(const Json& value);
// json.dumps(value, separators=(",", ":")): the same text without a blank
// between items or after a key.
std::string dumps_compact(const Json& value);

// repr(float): shortest round-trip text, ".0" on whole numbers, exponent form
// as Python chooses it (1e-05, 1e+16, inf, nan).
std::string repr(double value);

// round(x, ndigits) on the exact double, ties to even, as CPython's float
// round: round(2.675, 2) == 2.67, round(0.125, 2) == 0.12, round(-0.4) == -0.0.
// ndigits may be negative (round(1250.0, -2) == 1200.0). NaN and infinities
// come back as they are; where Python raises OverflowError (a result past
// the float range) this gives the infinity of that sign.
double round(double value, int ndigits);
// round(x) with no digits: an integer, ties to even. Python raises for NaN
// and infinities; here NaN gives 0 and values past the long long range
// saturate at its ends.
long long round_int(double value);

// int(text): blanks around (Unicode white space as Python's), optional sign,
// decimal digits with single underscores between them; any Unicode decimal
// digit counts, as in Python. Anything else, or a number outside long long,
// gives nullopt.
std::optional<long long> to_int(std::string_view text);
// float(text): the same blanks and underscores, decimal and exponent forms,
// "inf", "infinity" and "nan" in any case with an optional sign; past the
// float range gives the infinity or zero of that sign, as Python does.
// Anything else gives nullopt.
std::optional<double> to_float(std::string_view text);

// str(value) of a JSON value: texts as they are, numbers as Python prints
// them, true/false/null as True/False/None, containers as Python's repr
// (str({'a': [1, 'x']}) == "{'a': [1, 'x']}").
std::string str(const Json& value);
// repr(value): as str(), but a text is quoted and escaped as Python's repr of
// a str does. Unassigned code points are taken as printable.
std::string repr_json(const Json& value);

// Local date-time (the process's TZ) as "%Y-%m-%d %H:%M:%S.%f": always six
// fraction digits; sub-microsecond time is dropped, as datetime.now() does.
using TimePoint = std::chrono::system_clock::time_point;
std::string datetime_text(TimePoint t);
// str(datetime): as above, but the fraction is left out when it is zero.
std::string datetime_str(TimePoint t);
// Strict parser of local "YYYY-MM-DD HH:MM:SS" with an optional "." and 1 to 6
// fraction digits (a short fraction counts as leading digits, as %f does).
// Anything else, a date or time that does not exist on the calendar, or one
// past what TimePoint holds (about 1678 to 2262), gives nullopt. A text that
// datetime_text() wrote reads back to an instant it writes the same. A wall
// time that occurs twice (clocks set back) gives the first; one skipped by
// clocks set forward maps as Python's datetime.timestamp() maps it (fold 0).
std::optional<TimePoint> parse_datetime_text(std::string_view text);

// print(line): the line and a newline on standard output, flushed at once and
// written in one piece, so lines of several threads never cut into each other.
void print(std::string_view line);

}  // namespace platform::py
