// Reading JSON as Python's json.loads does, and comparing values as Python
// compares them; expected results frozen from CPython 3.11.
#include "platform/json.h"
#include "platform/pytext.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using platform::Json;
using platform::find_member;
using platform::parse_json;
using platform::py_equal;
namespace py = platform::py;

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
