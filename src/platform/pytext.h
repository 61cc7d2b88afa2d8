#pragma once
// Text exactly as the Python runtime would write it: json.dumps, repr(float),
// round(), int(text), str(value) and the date-time texts. Peers and stored
// files rely on these bytes, so each function is frozen by case tables.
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

// repr(float): shortest round-trip text, ".0" on whole numbers, exponent form
// as Python chooses it (1e-05, 1e+16, inf, nan).
std::string repr(double value);

// round(x, ndigits) on the exact double, ties to even (Python 3 semantics).
double round(double value, int ndigits);
// round(x) with no digits: an integer, ties to even.
long long round_int(double value);

// int(text): optional blanks, optional sign, decimal digits (underscores
// between digits allowed as Python does). Anything else gives nullopt.
std::optional<long long> to_int(std::string_view text);
// float(text): Python's accepted forms; nullopt otherwise.
std::optional<double> to_float(std::string_view text);

// str(value) of a JSON value: texts as they are, numbers as Python prints
// them, true/false/null as True/False/None, containers as Python's repr.
std::string str(const Json& value);

// Local date-time as "%Y-%m-%d %H:%M:%S.%f" (always six fraction digits).
using TimePoint = std::chrono::system_clock::time_point;
std::string datetime_text(TimePoint t);
// str(datetime): as above, but the fraction is left out when it is zero.
std::string datetime_str(TimePoint t);
// Strict parser of "%Y-%m-%d %H:%M:%S.%f" (1 to 6 fraction digits, local time).
std::optional<TimePoint> parse_datetime_text(std::string_view text);

}  // namespace platform::py
