#include "platform/json.h"

#include "platform/logging.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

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

thread_local std::uint64_t key_comparisons = 0;

bool same_key(std::string_view a, std::string_view b)
{
    ++key_comparisons;
    return a == b;
}

bool key_less(std::string_view a, std::string_view b)
{
    ++key_comparisons;
    return a < b;
}

// Up to this many members a scan finds a key sooner than an index would, and
// costs no allocation; most frames hold only such records.
constexpr std::size_t kScannedMembers = 16;

// The member of that key, or nullptr.
template <class Members>
auto scan_for_key(Members& members, std::string_view key)
{
    const auto found =
        std::find_if(members.begin(), members.end(), [&](const auto& member) { return same_key(member.first, key); });
    return found == members.end() ? nullptr : &*found;
}

// Orders an object's members by key through their places in it: the places
// stay right while the members move as the object grows.
struct KeyOrder {
    using is_transparent = void;
    const Json::object_t* members = nullptr;

    std::string_view key(std::size_t place) const { return members->begin()[place].first; }
    bool operator()(std::size_t a, std::size_t b) const { return key_less(key(a), key(b)); }
    bool operator()(std::size_t a, std::string_view b) const { return key_less(key(a), b); }
    bool operator()(std::string_view a, std::size_t b) const { return key_less(a, key(b)); }
};

// A member pairs a const key with its value, and std::vector copies rather
// than moves an element whose move may throw: were a record's members left
// to regrow by themselves, each growth would copy every value before, with
// all it holds, and a record whose first member holds the rest of a deep
// text would be copied again at every level. The builder makes the room
// itself, copying keys and moving values.
static_assert(std::is_nothrow_move_constructible_v<Json>);

void make_room_for_one_more(Json::object_t& members)
{
    if (members.size() < members.capacity())
        return;
    Json::object_t grown;
    grown.reserve(std::max<std::size_t>(4, 2 * members.size()));
    for (auto& [key, value] : members)
        grown.emplace_back(key, std::move(value));
    members.swap(grown);
}

// Builds the value of a text as nlohmann's own reader does, but an object
// past kScannedMembers finds a key again through an index of its keys, not
// by a scan of every member: a text of many keys reads in time that grows
// with its size, not with its square. A repeated key keeps its first place
// and takes the last value. The literals that swap_special_numbers put in
// place of NaN and the infinities take their numbers back.
class Builder {
public:
    explicit Builder(const std::map<std::size_t, double>& numbers) : numbers_(numbers) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool binary(Json::binary_t&) { return false; }  // no JSON text holds one
    bool string(Json::string_t& value)
    {
        const auto found = numbers_.find(literal_++);
        return found != numbers_.end() ? put(found->second) : put(std::move(value));
    }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key)
    {
        if (numbers_.count(literal_++) != 0)
            return false;  // {NaN: 1} is no JSON
        member_ = &slot(std::move(key));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    Json& value() { return root_; }

private:
    struct Open {
        Json* value;
        std::set<std::size_t, KeyOrder> index;  // empty until the object outgrows a scan
    };
    // The open values move, indexes and all, as their stack grows.
    static_assert(std::is_nothrow_move_constructible_v<Open>);

    template <class Value>
    bool put(Value&& value)
    {
        placed(std::forward<Value>(value));
        return true;
    }

    template <class Value>
    Json* placed(Value&& value)
    {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    bool open(Json::value_t kind)
    {
        Json* value = placed(kind);
        open_.push_back({value, std::set<std::size_t, KeyOrder>(
                                    KeyOrder{value->is_object() ? &value->get_ref<Json::object_t&>() : nullptr})});
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    // Where the value of a key of the innermost object goes.
    Json& slot(Json::string_t&& key)
    {
        Open& object = open_.back();
        auto& members = object.value->get_ref<Json::object_t&>();
        if (object.index.empty()) {
            if (auto* member = scan_for_key(members, key))
                return member->second;
            make_room_for_one_more(members);
            members.emplace_back(std::move(key), nullptr);
            if (members.size() > kScannedMembers) {
                for (std::size_t place = 0; place < members.size(); ++place)
                    object.index.insert(place);
            }
            return members.back().second;
        }
        const auto at = object.index.lower_bound(std::string_view(key));
        if (at != object.index.end() && !key_less(key, members.begin()[*at].first))
            return members.begin()[*at].second;
        make_room_for_one_more(members);
        members.emplace_back(std::move(key), nullptr);
        object.index.emplace_hint(at, members.size() - 1);
        return members.back().second;
    }

    const std::map<std::size_t, double>& numbers_;
    std::size_t literal_ = 0;  // keys and string values read so far
    Json root_;
    std::vector<Open> open_;
    Json* member_ = nullptr;
};

// An object's members in the order of their keys.
std::vector<const Json::object_t::value_type*> by_key(const Json& object)
{
    const auto& members = object.get_ref<const Json::object_t&>();
    std::vector<const Json::object_t::value_type*> sorted;
    sorted.reserve(members.size());
    for (const auto& member : members)
        sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return key_less(a->first, b->first); });
    return sorted;
}

bool py_equal_objects(const Json& a, const Json& b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() <= kScannedMembers) {
        const auto& others = b.get_ref<const Json::object_t&>();
        for (const auto& [key, value] : a.items()) {
            const auto* other = scan_for_key(others, key);
            if (!other || !py_equal(value, other->second))
                return false;
        }
        return true;
    }
    // Keys are unique in each, so equal objects hold the same keys in the
    // same order once sorted.
    const auto sorted_a = by_key(a);
    const auto sorted_b = by_key(b);
    for (std::size_t i = 0; i < sorted_a.size(); ++i) {
        if (!same_key(sorted_a[i]->first, sorted_b[i]->first) || !py_equal(sorted_a[i]->second, sorted_b[i]->second))
            return false;
    }
    return true;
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
    // nlohmann's reader takes a NUL for the end of the text, as in a C
    // string, and would read the value before one whatever follows it. No
    // JSON text holds a NUL byte (a string writes it \u0000), and none is a
    // blank: a text with one is malformed.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    try {
        std::string swapped;
        std::map<std::size_t, double> numbers;
        if (swap_special_numbers(text, swapped, numbers))
            text = swapped;
        Builder builder(numbers);
        if (!Json::sax_parse(text.begin(), text.end(), &builder))
            return std::nullopt;
        return std::move(builder.value());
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
    case Json::value_t::object:
        return py_equal_objects(a, b);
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
    const auto* member = scan_for_key(object.get_ref<const Json::object_t&>(), key);
    return member ? &member->second : nullptr;
}

std::uint64_t json_key_comparisons()
{
    return key_comparisons;
}

}  // namespace platform
