#pragma once
// One JSON type for the whole program: member order and int-vs-float are kept,
// so what we read can be written back exactly as the peer sent it.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Json = nlohmann::ordered_json;

// Parses text; malformed text (or invalid UTF-8) gives nullopt, never throws.
std::optional<Json> parse_json(std::string_view text);

// Key/value equality as Python compares JSON values: 7 == 7.0, 7 != "7",
// true != 1 is *not* Python (True == 1 there), so bools compare as numbers too.
bool py_equal(const Json& a, const Json& b);

// Reads a member without inserting it; nullptr when absent or not an object.
const Json* find_member(const Json& object, std::string_view key);

}  // namespace platform
