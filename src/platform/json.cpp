#include "platform/json.h"

#include "platform/logging.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace platform {

namespace {

// Python's json module reads NaN, Infinity and -Infinity where a value may
// stand; nlohmann's parser does not. Outside string literals they are swapped
// for empty string literals, and the index of each such literal (keys and
// values counted in document order) remembers the number it stands for.
bool swap_special_numbers(std::string_view text, std::string& out, std::map<std::size_t, double>& numbers)
{
    static constexpr struct {
        std::string_view token;
        double value;
    } specials[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"Infinity", std::numeric_limits<double>::infinity()},
        {"-Infinity", -std::numeric_limits<double>::infinity()},
    };
    // Most texts hold neither word; they skip the scan.
    if (text.find("NaN") == std::string_view::npos && text.find("Infinity") == std::string_view::npos)
        return false;
    out.reserve(text.size());
    std::size_t literal = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, text.size());
            out.append(text.substr(start, i - start));
            ++literal;
            continue;
        }
        bool swapped = false;
        for (const auto& special : specials) {
            if (text.substr(i, special.token.size()) == special.token) {
                out += "\"\"";
                numbers.emplace(literal++, special.value);
                i += special.token.size();
                swapped = true;
                break;
            }
        }
        if (!swapped)
            out += text[i++];
    }
    return !numbers.empty();
}

std::optional<Json> parse_with_special_numbers(const std::string& text, const std::map<std::size_t, double>& numbers)
{
    std::size_t literal = 0;
    bool number_as_key = false;  // {NaN: 1} is no JSON
    auto restore = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key) {
            number_as_key = number_as_key || numbers.count(literal) != 0;
            ++literal;
        } else if (event == Json::parse_event_t::value && parsed.is_string()) {
            const auto found = numbers.find(literal++);
            if (found != numbers.end())
                parsed = found->second;
        }
        return true;
    };
    Json parsed = Json::parse(text, restore, false);
    if (parsed.is_discarded() || number_as_key)
        return std::nullopt;
    return parsed;
}

// Whether lists and records nest deeper than the limit anywhere in the text
// (brackets inside string literals do not count). One pass, no allocation;
// texts too short to nest that deep skip it.
bool nests_too_deep(std::string_view text)
{
    if (text.size() <= kMaxJsonDepth)
        return false;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            break;
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth)
                return true;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// A JSON number (or bool) as Python sees it: an exact integer or a float.
struct Number {
    bool is_float = false;
    double f = 0;
    bool negative = false;  // integers: sign and magnitude, so every int64 and uint64 fits
    std::uint64_t magnitude = 0;
};

std::optional<Number> as_number(const Json& v)
{
    Number n;
    switch (v.type()) {
    case Json::value_t::boolean:
        n.magnitude = v.get<bool>() ? 1 : 0;
        return n;
    case Json::value_t::number_unsigned:
        n.magnitude = v.get<std::uint64_t>();
        return n;
    case Json::value_t::number_integer: {
        const std::int64_t i = v.get<std::int64_t>();
        n.negative = i < 0;
        n.magnitude = n.negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
        return n;
    }
    case Json::value_t::number_float:
        n.is_float = true;
        n.f = v.get<double>();
        return n;
    default:
        return std::nullopt;
    }
}

bool int_equals_float(const Number& i, double f)
{
    // Exact comparison: the float must be a whole number inside the integer range.
    if (!std::isfinite(f) || std::trunc(f) != f)
        return false;
    const double magnitude = std::fabs(f);
    if (magnitude >= 18446744073709551616.0)  // 2**64
        return false;
    if (magnitude == 0)
        return i.magnitude == 0;
    return (f < 0) == i.negative && static_cast<std::uint64_t>(magnitude) == i.magnitude;
}

bool numbers_equal(const Number& a, const Number& b)
{
    if (a.is_float && b.is_float)
        return a.f == b.f;
    if (a.is_float)
        return int_equals_float(b, a.f);
    if (b.is_float)
        return int_equals_float(a, b.f);
    if (a.magnitude == 0 && b.magnitude == 0)
        return true;
    return a.negative == b.negative && a.magnitude == b.magnitude;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text)
{
    if (nests_too_deep(text)) {
        platform::log::error("platform.json", "a JSON text nested deeper than " + std::to_string(kMaxJsonDepth) +
                                                    " levels was refused");
        return std::nullopt;
    }
    try {
        std::string swapped;
        std::map<std::size_t, double> numbers;
        if (swap_special_numbers(text, swapped, numbers))
            return parse_with_special_numbers(swapped, numbers);
        Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
        if (parsed.is_discarded())
            return std::nullopt;
        return parsed;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool py_equal(const Json& a, const Json& b)
{
    const auto na = as_number(a);
    const auto nb = as_number(b);
    if (na || nb)
        return na && nb && numbers_equal(*na, *nb);
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!py_equal(a[i], b[i]))
                return false;
        }
        return true;
    }
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        for (const auto& [key, value] : a.items()) {
            const Json* other = find_member(b, key);
            if (!other || !py_equal(value, *other))
                return false;
        }
        return true;
    }
    case Json::value_t::discarded:
        return false;
    default:
        return a == b;
    }
}

std::optional<long long> whole_number(const Json* value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return value->get<long long>();
}

std::optional<double> finite_number(const Json* value)
{
    if (!value || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

bool is_positive_id(const Json& value)
{
    const std::optional<long long> id = whole_number(&value);
    return id && *id > 0;
}

const Json* find_member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key)
            return &it.value();
    }
    return nullptr;
}

}  // namespace platform
