// Reading JSON as Python's json.loads does, and comparing values as Python
// compares them; expected results frozen from CPython 3.11.
#include "platform/json.h"
#include "platform/pytext.h"
#include "support/allocation_count.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using platform::Json;
using platform::find_member;
using platform::json_key_comparisons;
using platform::parse_json;
using platform::py_equal;
namespace py = platform::py;

// A record of many keys, {"k0": 0, "k1": 1, ...}, from first to last or
// from last to first.
std::string record_of_keys(std::size_t keys, bool backwards = false)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        const std::size_t n = backwards ? keys - 1 - i : i;
        text += (i ? ", \"k" : "\"k") + std::to_string(n) + "\": " + std::to_string(n);
    }
    return text + "}";
}

// Work on n keys that grows as n log n, with room; a scan of every key
// for every key costs thousands of times more on records this large.
std::uint64_t budget_for(std::size_t keys)
{
    return 4 * keys * std::bit_width(keys);
}

TEST(ParseJson, ReadsWhatJsonLoadsReads)
{
    // Read, then written back with json.dumps: kinds, member order, duplicate
    // keys (first place, last value) and the numbers Python writes.
    const struct {
        const char* text;
        const char* dumped;
    } cases[] = {
        {R"({"z": 1, "a": [1, 2.5, "x", null, true, false, {}]})", R"({"z": 1, "a": [1, 2.5, "x", null, true, false, {}]})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a": 3, "b": 2})"},
        {" \t\r\n[7, 7.0, -0, -0.0, 1e2, 1E-5] \n", "[7, 7.0, 0, -0.0, 100.0, 1e-05]"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {R"("caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \n")", R"("caf\u00e9 \ud83d\ude00 \"q\" \\ / \n")"},
        {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", R"("caf\u00e9 \ud83d\ude00")"},
        // Python's own words for the non-finite floats
        {"[NaN, Infinity, -Infinity]", "[NaN, Infinity, -Infinity]"},
        {R"({"NaN": NaN, "s": "Infinity", "t": ["-Infinity", -Infinity]})",
         R"({"NaN": NaN, "s": "Infinity", "t": ["-Infinity", -Infinity]})"},
        {"NaN", "NaN"},
        {R"("a")", R"("a")"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_json(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(py::dumps(*parsed), c.dumped) << c.text;
    }
}

TEST(ParseJson, KeepsIntegerAndFloatApart)
{
    const auto parsed = parse_json(R"([7, 7.0, -3, 18446744073709551615, Infinity])");
    ASSERT_TRUE(parsed);
    const Json& v = *parsed;
    EXPECT_TRUE(v[0].is_number_integer());
    EXPECT_TRUE(v[1].is_number_float());
    EXPECT_EQ(v[2].get<std::int64_t>(), -3);
    EXPECT_EQ(v[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(v[4].is_number_float());
    EXPECT_TRUE(std::isinf(v[4].get<double>()));
}

TEST(ParseJson, RefusesWhatJsonLoadsRefuses)
{
    for (const char* text : {
             "",
             "   ",
             "{",
             "[1,]",
             R"({"a":1,})",
             "{'a': 1}",
             R"({a: 1})",
             "[1 2]",
             "1 2",
             "01",
             "+1",
             ".5",
             "tru",
             "None",
             "nan",
             "-NaN",
             "NaNa",
             "Infinityx",
             "[Infinity1]",
             R"({NaN: 1})",
             "\"unterminated",
             "\"tab\tinside\"",
             R"("\x41")",
             "// comment\n1",
             "\"\xff\"",
             "\"\xc3\"",
             "\"\xc0\xaf\"",  // overlong
         })
        EXPECT_FALSE(parse_json(text)) << text;
    // Python keeps a lone surrogate in its text and reads 1e400 as inf; a
    // UTF-8 text cannot hold the one, nlohmann refuses the other.
    for (const char* text : {R"("\ud800")", "\"\xed\xa0\x80\"", "1e400"})
        EXPECT_FALSE(parse_json(text)) << text;
    // Text cut short inside a string must not read past its end.
    const std::string longer = R"(["abc\)";
    EXPECT_FALSE(parse_json(std::string_view(longer).substr(0, 6)));
    EXPECT_FALSE(parse_json(std::string_view("[1]", 2)));
    EXPECT_TRUE(parse_json(std::string_view("[1]x", 3)));
}

TEST(ParseJson, RefusesAnythingButBlanksAfterTheValueANulByteIncluded)
{
    using namespace std::string_literals;
    // A NUL is no blank: what follows it does not belong to the value, and
    // a text of more than one value is malformed. A NUL inside a string must
    // be written \u0000.
    const std::string refused[] = {
        "{\"a\":1}\0"s,
        "{\"a\":1}\0\xff{\"b\":[[["s,
        "{\"a\":1}\0{\"a\":2}"s,
        "{\"a\":1} \n\0 "s,
        "[1]\0]"s,
        "7\0"s,
        "-0.5\0" "1"s,
        "\"x\"\0\"y\""s,
        "null\0"s,
        "[NaN, Infinity]\0x"s,
        "NaN\0"s,
        "\0"s,
        "\0{\"a\":1}"s,
        " \0 1"s,
        "[1,\0 2]"s,
        "\"a\0b\""s,
        record_of_keys(1000) + "\0"s + record_of_keys(1000),
    };
    for (const std::string& text : refused)
        EXPECT_FALSE(parse_json(text)) << testing::PrintToString(text);

    // Blanks after the value are none of it; a NUL written as \u0000 in a
    // string is a character of it; a text that ends before a NUL reads.
    const auto blanks = parse_json("{\"a\": 1} \t\r\n ");
    ASSERT_TRUE(blanks);
    EXPECT_EQ(py::dumps(*blanks), R"({"a": 1})");
    const auto escaped = parse_json(R"({"a\u0000": "b\u0000c"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->begin().key(), "a\0"s);
    EXPECT_EQ(escaped->begin().value(), "b\0c"s);
    const std::string framed = "{\"a\": 1}\0"s;
    const auto unframed = parse_json(std::string_view(framed).substr(0, framed.size() - 1));
    ASSERT_TRUE(unframed);
    EXPECT_EQ(py::dumps(*unframed), R"({"a": 1})");
}

TEST(ParseJson, RefusesNestingDeeperThanTheLimitWithOneLogLine)
{
    const auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    const std::size_t limit = platform::kMaxJsonDepth;
    // At the limit a value reads and writes back; one level more is refused.
    const auto at_limit = parse_json(nested(limit, "[", "]"));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(py::dumps(*at_limit), nested(limit, "[", "]"));
    std::string records;
    for (std::size_t i = 0; i < limit; ++i)
        records += "{\"a\": ";
    records += "1" + std::string(limit, '}');
    EXPECT_TRUE(parse_json(records));

    test_support::LogCapture log;
    EXPECT_FALSE(parse_json(nested(limit + 1, "[", "]")));
    EXPECT_EQ(log.lines_with("nested deeper").size(), 1u);
    EXPECT_FALSE(parse_json("{\"a\": " + nested(limit, "[", "]") + "}"));
    // A frame of 200 KB nested 100,000 deep, also cut short or with NaN in it.
    const std::string deep = nested(100000, "[", "]");
    EXPECT_FALSE(parse_json(deep));
    EXPECT_FALSE(parse_json(std::string_view(deep).substr(0, deep.size() / 2)));
    EXPECT_FALSE(parse_json(nested(100000, "[NaN, ", "]")));
    EXPECT_EQ(log.lines_with("nested deeper").size(), 5u);

    // Brackets inside texts, escaped quotes included, are no nesting.
    const std::string in_text = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
    const auto text = parse_json(in_text);
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)[0].get<std::string>().size(), 2001u);
    // Many values side by side are no nesting either.
    std::string wide = "[";
    for (int i = 0; i < 10000; ++i)
        wide += (i ? ", " : "") + nested(3, "[", "]");
    wide += "]";
    EXPECT_TRUE(parse_json(wide));
}

TEST(ParseJson, ReadsARecordOfManyKeysInWorkThatGrowsWithItsSize)
{
    // A broker frame of 20,000 keys (about 250 KB), with and without NaN in it.
    const std::size_t keys = 20000;
    for (const std::string& text : {record_of_keys(keys), record_of_keys(keys) + " ", "[NaN, " + record_of_keys(keys) + "]"}) {
        const std::uint64_t before = json_key_comparisons();
        const auto parsed = parse_json(text);
        const std::uint64_t spent = json_key_comparisons() - before;
        ASSERT_TRUE(parsed) << text.substr(0, 20);
        EXPECT_LE(spent, budget_for(keys)) << text.substr(0, 20);
        const Json& record = parsed->is_array() ? (*parsed)[1] : *parsed;
        ASSERT_EQ(record.size(), keys);
        // Read in the order written, every key with its own value.
        std::size_t n = 0;
        for (const auto& [key, value] : record.items()) {
            ASSERT_EQ(key, "k" + std::to_string(n));
            ASSERT_EQ(value, n);
            ++n;
        }
    }
}

// depth levels of {"k0": 1, ..., "a": <the next level>, ..., "k<width-1>": 1}
// around a 1, "a" the member at the place given; or of lists, the next level
// at that place among ones. Written as json.dumps writes it.
std::string deep_and_wide(std::size_t depth, std::size_t width, std::size_t at, bool records)
{
    std::string head = records ? "{" : "[";
    std::string tail;
    for (std::size_t i = 0; i < width; ++i) {
        std::string& side = i <= at ? head : tail;
        if (i > 0)
            side += ", ";
        if (records)
            side += "\"" + (i == at ? std::string("a") : "k" + std::to_string(i)) + "\": ";
        if (i != at)
            side += "1";
    }
    tail += records ? "}" : "]";
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
        text += head;
    text += "1";
    for (std::size_t level = 0; level < depth; ++level)
        text += tail;
    return text;
}

TEST(ParseJson, ReadsADeepAndWideRecordInWorkThatGrowsWithItsSize)
{
    // Frames of 160 KB and 1.4 MB nested as deep as may be read, the large
    // value first, inside or last in every level.
    const std::size_t depth = platform::kMaxJsonDepth - 1;
    const struct {
        std::size_t width;
        std::size_t at;
        bool records;
    } cases[] = {
        {64, 0, true}, {64, 31, true}, {64, 63, true}, {512, 0, true}, {64, 0, false}, {512, 0, false},
    };
    for (const auto& c : cases) {
        const std::string text = deep_and_wide(depth, c.width, c.at, c.records);
        const std::string name = std::to_string(c.width) + " wide, the next at " + std::to_string(c.at) +
                                 (c.records ? " in records" : " in lists");
        test_support::Allocations allocations;
        const std::uint64_t before = json_key_comparisons();
        std::optional<Json> parsed;
        {
            const test_support::CountAllocations count(allocations);
            parsed = parse_json(text);
        }
        const std::uint64_t compared = json_key_comparisons() - before;
        ASSERT_TRUE(parsed) << name;
        // Each level makes its value, the room for its members as they
        // double and the index of its keys: about one allocation and a
        // hundred or two bytes for each member. A copy of all below a level
        // each time its members grow costs hundreds of times the bytes.
        const std::size_t members = depth * c.width;
        EXPECT_LE(allocations.count, 2 * members) << name;
        EXPECT_LE(allocations.bytes, 256 * members) << name;
        EXPECT_LE(compared, depth * budget_for(c.width)) << name;
        // Every level holds all its members, the next at its place.
        const Json* level = &*parsed;
        for (std::size_t i = 0; i < depth; ++i) {
            ASSERT_EQ(level->size(), c.width) << name << " at level " << i;
            if (c.records) {
                const auto& member = level->get_ref<const Json::object_t&>().begin()[c.at];
                ASSERT_EQ(member.first, "a") << name << " at level " << i;
                level = &member.second;
            } else {
                level = &(*level)[c.at];
            }
        }
        EXPECT_EQ(*level, 1) << name;
        EXPECT_EQ(py::dumps(*parsed), text) << name;
    }
}

TEST(ParseJson, ARepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValueInARecordOfAnySize)
{
    // Small records are scanned and large ones indexed: a key repeated
    // before the record grows large, at the step and after it behaves alike.
    for (const std::size_t keys : {3u, 16u, 17u, 18u, 40u, 1000u}) {
        std::string text = "{";
        std::string expected = "{";
        for (std::size_t i = 0; i < keys; ++i) {
            text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
            // k0 is repeated at every step; the first place holds the last value.
            if (i % 5 == 4)
                text += "\"k0\": {\"again\": " + std::to_string(i) + "}, ";
        }
        text += "\"k1\": [NaN], \"k0\": \"last\", \"k" + std::to_string(keys - 1) + "\": -1}";
        for (std::size_t i = 0; i < keys; ++i) {
            const std::string value = i == 0 ? "\"last\"" : i == 1 ? "[NaN]" : i == keys - 1 ? "-1" : std::to_string(i);
            expected += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + value;
        }
        expected += "}";
        const auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << keys;
        EXPECT_EQ(py::dumps(*parsed), expected) << keys;
    }
    // A nested record replaced by the later value keeps nothing of its own.
    const auto replaced = parse_json(R"({"a": {"x": 1, "y": 2}, "b": 0, "a": {"z": 3}})");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(py::dumps(*replaced), R"({"a": {"z": 3}, "b": 0})");
}

TEST(PyEqual, ComparesRecordsOfManyKeysInWorkThatGrowsWithTheirSize)
{
    // Just past a scan of every member, and large.
    for (const std::size_t keys : {std::size_t{17}, std::size_t{18}, std::size_t{20000}}) {
        const Json forwards = *parse_json(record_of_keys(keys));
        const Json backwards = *parse_json(record_of_keys(keys, true));
        std::uint64_t before = json_key_comparisons();
        EXPECT_TRUE(py_equal(forwards, backwards)) << keys;
        EXPECT_TRUE(py_equal(backwards, forwards)) << keys;
        EXPECT_LE(json_key_comparisons() - before, 2 * budget_for(keys)) << keys;

        // One value, or one key, that differs makes them unequal, wherever it
        // is written and wherever it sorts: "k0" sorts first, the key of
        // most nines last, and "other" after every key.
        std::string sorts_last;
        for (std::size_t n = 0; n < keys; ++n)
            sorts_last = std::max(sorts_last, "k" + std::to_string(n));
        for (const std::string& key : {std::string("k0"), "k" + std::to_string(keys / 2),
                                       "k" + std::to_string(keys - 1), sorts_last}) {
            const std::string name = std::to_string(keys) + " keys, " + key;
            const Json& value = forwards[key];
            Json other_value = backwards;
            other_value[key] = "other";
            Json other_key = backwards;
            other_key.erase(key);
            other_key["other"] = value;
            Json as_floats = backwards;
            as_floats[key] = value.get<double>();
            before = json_key_comparisons();
            EXPECT_FALSE(py_equal(forwards, other_value)) << name;
            EXPECT_FALSE(py_equal(other_value, forwards)) << name;
            EXPECT_FALSE(py_equal(forwards, other_key)) << name;
            EXPECT_FALSE(py_equal(other_key, forwards)) << name;
            EXPECT_TRUE(py_equal(forwards, as_floats)) << name;
            EXPECT_LE(json_key_comparisons() - before, 5 * budget_for(keys)) << name;
        }
    }
}

TEST(PyEqual, ComparesAsPythonComparesDecodedValues)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        // numbers by exact value, bools as 0 and 1
        {"7", "7.0", true},
        {"0", "-0.0", true},
        {"0.5", "0.5", true},
        {"true", "1", true},
        {"true", "1.0", true},
        {"false", "0", true},
        {"2", "true", false},
        {"9007199254740992", "9007199254740992.0", true},
        {"9007199254740993", "9007199254740992.0", false},
        {"18446744073709551615", "18446744073709551615", true},
        {"18446744073709551615", "18446744073709551616.0", false},
        {"-9223372036854775808", "-9223372036854775808.0", true},
        {"-1", "18446744073709551615", false},
        {"Infinity", "Infinity", true},
        {"NaN", "NaN", false},
        // kinds that never meet
        {"7", "\"7\"", false},
        {"false", "null", false},
        {"\"\"", "null", false},
        {"[]", "{}", false},
        {"null", "null", true},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"A\"", false},
        // lists in order, dicts by key
        {"[1,2]", "[1.0,2]", true},
        {"[1,2]", "[2,1]", false},
        {"[1]", "[1,1]", false},
        {"[]", "[]", true},
        {"{}", "{}", true},
        {R"({"a":1,"b":[true]})", R"({"b":[1],"a":1.0})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1})", R"({"b":1})", false},
        {R"({"a":null})", "{}", false},
        {R"([[1,{"x":"y"}]])", R"([[1.0,{"x":"y"}]])", true},
    };
    for (const auto& c : cases) {
        const auto a = parse_json(c.a);
        const auto b = parse_json(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(py_equal(*a, *b), c.equal) << c.a << " == " << c.b;
        EXPECT_EQ(py_equal(*b, *a), c.equal) << c.b << " == " << c.a;
    }
}

TEST(FindMember, ReadsWithoutInserting)
{
    const Json object = *parse_json(R"({"a": 1, "b": null, "": "empty"})");
    ASSERT_NE(find_member(object, "a"), nullptr);
    EXPECT_EQ(*find_member(object, "a"), 1);
    ASSERT_NE(find_member(object, "b"), nullptr);
    EXPECT_TRUE(find_member(object, "b")->is_null());
    ASSERT_NE(find_member(object, ""), nullptr);
    EXPECT_EQ(*find_member(object, ""), "empty");
    EXPECT_EQ(find_member(object, "c"), nullptr);
    EXPECT_EQ(find_member(object, "A"), nullptr);
    EXPECT_EQ(object.size(), 3u);

    for (const char* other : {"[\"a\"]", "\"a\"", "null", "1"})
        EXPECT_EQ(find_member(*parse_json(other), "a"), nullptr) << other;
}

}  // namespace
