#pragma once
// One JSON type for the whole program: member order and int-vs-float are kept,
// so what we read can be written back exactly as the peer sent it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Json = nlohmann::ordered_json;

// How deep lists and records may nest in a text from outside. Copying,
// writing and comparing a value recurse once per level, so a deeper value
// could overflow a receive thread's stack; no broker, exchange or service
// message comes near this.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses text as Python's json.loads does, NaN, Infinity and -Infinity
// included (py::dumps writes them, so our own texts read back). Malformed
// text, invalid UTF-8 or lists and records nested deeper than kMaxJsonDepth
// give nullopt (the last with one log line); never throws. Nothing but
// blanks may follow the value, and a NUL byte is none: a caller whose framing
// ends a text with one cuts it off first. Duplicate keys keep the first key's
// place and the last value, as a Python dict does. A record of many keys
// finds each key again through an index, not a scan, so the work grows about
// as the text does (keys times their logarithm), not with the square of its
// keys, nor with its depth times its size.
std::optional<Json> parse_json(std::string_view text);

// Equality as Python compares the decoded values: numbers by exact value
// (7 == 7.0, True == 1, 2**53 + 1 != 2.0**53), 7 != "7", null only equals
// null, lists element by element, dicts by keys whatever their order (in
// work that grows with their size, not with its square).
bool py_equal(const Json& a, const Json& b);

// Reads a member without inserting it; nullptr when absent or not an object.
const Json* find_member(const Json& object, std::string_view key);

// A whole JSON number that a long long holds (an id, a code, a precision);
// nothing for a float, a text, a missing value or a number past the range.
std::optional<long long> whole_number(const Json* value);

// A JSON number that is finite; nothing for NaN, the infinities, a missing
// value and anything that is no number (a text, true, null).
std::optional<double> finite_number(const Json* value);

// Whether a value is an id a broker hands out (an order, a deal, a
// position, an account): a JSON integer from 1 up to the largest long long.
// Texts, fractions, booleans, zero and negative numbers are none.
bool is_positive_id(const Json& value);

// How many times the reading, comparing and lookups above held one key
// against another on this thread so far; tests read it to see the work on
// records of many keys stay far below the square of their count.
std::uint64_t json_key_comparisons();

}  // namespace platform
