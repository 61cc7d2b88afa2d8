// The Python texts our peers and stored files hold, frozen from CPython 3.11:
// json.dumps, repr(float), round(), int(), float(), str() and datetime texts.
#include "platform/pytext.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using platform::Json;
namespace py = platform::py;

// Both constants serve as input and as expected value in the tables below. A NaN is unequal to
// itself, so a table that expects one has to compare through same_double instead of ==.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Bitwise sameness, so -0.0 and 0.0 differ and NaN equals NaN.
bool same_double(double a, double b)
{
    // The bit patterns tell 0.0 (all bits clear) from -0.0 (sign bit set), which == calls equal.
    // The second half is needed because NaN has many bit patterns: any two NaNs count as the same
    // here, whatever their sign or payload.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// ------------------------------------------------------------------ repr

TEST(PyRepr, MatchesPythonReprOfFloat)
{
    // Both limits of the fixed form are tried from either side. Doubles just below 1e16 lie 2
    // apart, so 9999999999999998.0 is the last one before the exponent form starts; at the low end
    // 0.0001 stays fixed and 1e-05 does not.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // whole numbers keep ".0"; fixed form up to 16 integer digits
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456780000000.0, "123456780000000.0"},
        // exponent form from 1e16 on and below 1e-4
        {1e16, "1e+16"},
        {1e22, "1e+22"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.0001, "0.0001"},
        {0.000123, "0.000123"},
        {1e-05, "1e-05"},
        {2.5e-05, "2.5e-05"},
        {-1.5e-07, "-1.5e-07"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},
        // shortest text that reads back to the same double
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123.456, "123.456"},
        {2.675, "2.675"},
        // non-finite
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
    };
    // The expected text also names the case in the failure message, so a wrong repr does not hide
    // which value was tried.
    for (const auto& c : cases)
        EXPECT_EQ(py::repr(c.value), c.text) << "value " << c.text;
}

// The table above fixes chosen texts; this test checks the property behind them on many values:
// the text is read by std::from_chars, independently of the module's own to_float, and must give
// the same bits.
TEST(PyRepr, ReadsBackToTheSameDouble)
{
    // A spread of bit patterns: normal, subnormal, both signs, all exponents.
    std::uint64_t bits = 0x9E3779B97F4A7C15ull;
    // The seed is fixed, so each run tries the same values and a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        // One xorshift step. Each of the three shift-and-xor parts can be undone, so a nonzero
        // state never becomes zero; a zero seed would stay zero and try 0.0 on each pass.
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        const double value = std::bit_cast<double>(bits);
        // An exponent field of all ones means infinity or NaN, about one pattern in 2048. Those
        // are skipped but still use up a pass, so somewhat fewer than 20000 values may be checked.
        if (!std::isfinite(value))
            continue;
        const std::string text = py::repr(value);
        double back = 0;
        // The minus sign is stepped over here and put back in the comparison below, so from_chars
        // reads the magnitude alone. Negating a magnitude of 0.0 gives -0.0, so the sign of a zero
        // is kept too.
        const char* begin = text.data() + (text[0] == '-' ? 1 : 0);
        const auto read = std::from_chars(begin, text.data() + text.size(), back);
        ASSERT_EQ(read.ec, std::errc()) << text;
        // from_chars stops at the first character it cannot use and still reports success, so
        // "1.5x" would pass the check above. The end pointer shows that the whole text was read.
        ASSERT_EQ(read.ptr, text.data() + text.size()) << text;
        EXPECT_TRUE(same_double(text[0] == '-' ? -back : back, value)) << text;
    }
}

// ------------------------------------------------------------------ round

TEST(PyRound, HalfEvenOnTheExactDouble)
{
    // The rounding must work on the exact binary value, not on its short text. 0.375 is exactly
    // 3/8, a true half between 0.37 and 0.38, and goes to the even 8; 2.675 is stored slightly
    // below its decimal text and goes down to 2.67. With negative digits anything past the half
    // counts: 250.5 at -2 goes up to 300, though 250 itself would be a tie and go to 200.
    const struct {
        double value;
        // Digits after the point; negative ones count to its left. The table goes far outside the
        // range of a double's exponent: at 400 the value has no digit left to drop, at -400 it is
        // far below half a unit. At 323 the smallest subnormal, about 4.94e-324, is just under
        // half of 1e-323 and becomes zero.
        int ndigits;
        double expected;
    } cases[] = {
        // exact halves go to the even neighbour
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {2.5, 0, 2.0},
        {-2.5, 0, -2.0},
        {9.5, 0, 10.0},
        {999.5, 0, 1000.0},
        {1234.5, 0, 1234.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        // "halves" that are not, once the double is written out exactly
        {2.675, 2, 2.67},
        {1.005, 2, 1.0},
        {0.285, 2, 0.28},
        {99.95, 1, 100.0},
        {0.1 + 0.2, 15, 0.3},
        {0.1 + 0.2, 16, 0.3},
        {123456789.12345679, 5, 123456789.12346},
        // the sign stays on a zero result
        {-0.5, 0, -0.0},
        {-0.4, 0, -0.0},
        {-0.0, 2, -0.0},
        // negative ndigits round to tens, hundreds, ...
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {150.5, -2, 200.0},
        {250.5, -2, 300.0},
        {-1234.5678, -3, -1000.0},
        {1e22, -22, 1e22},
        {1e300, -299, 1e300},
        // far digits: kept whole, or zero
        {123.456, 400, 123.456},
        {123.456, -400, 0.0},
        {-123.456, -400, -0.0},
        {5e-324, 323, 0.0},
        {1e-323, 323, 1e-323},
        {4.5e-320, 321, 4.5e-320},
        // Python raises OverflowError here; we give the infinity
        {1.7976931348623157e308, -308, inf},
        {-1.7976931348623157e308, -308, -inf},
        // non-finite come back as they are
        {inf, 2, inf},
        {-inf, 0, -inf},
        {nan, 2, nan},
    };
    for (const auto& c : cases) {
        const double got = py::round(c.value, c.ndigits);
        // EXPECT_EQ would not do: it would take 0.0 for the expected -0.0 of round(-0.4), and
        // would fail on NaN, which the table expects back.
        EXPECT_TRUE(same_double(got, c.expected))
            << "round(" << py::repr(c.value) << ", " << c.ndigits << ") gave " << py::repr(got) << ", Python gives "
            << py::repr(c.expected);
    }
}

TEST(PyRound, WithoutDigitsGivesAnInteger)
{
    // An integer has no signed zero, so -0.5 gives plain 0 here while py::round keeps -0.0. From
    // 2^52 on doubles have no fraction: the literal 4503599627370497.5 is already 4503599627370498
    // when round_int gets it.
    const struct {
        double value;
        long long expected;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {1234.5, 1234},
        {2.675, 3},
        {4503599627370497.5, 4503599627370498},
        {9007199254740992.0, 9007199254740992},
        {-1e18, -1000000000000000000},
        // Python raises; we saturate (and NaN gives 0)
        {1e300, std::numeric_limits<long long>::max()},
        {-inf, std::numeric_limits<long long>::min()},
        {nan, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::round_int(c.value), c.expected) << "round(" << py::repr(c.value) << ")";
}

// ------------------------------------------------------------------ int(), float()

TEST(PyNumberText, IntAcceptsWhatPythonIntAccepts)
{
    const struct {
        const char* text;
        // Empty means the text must be refused, which is different from reading as 0. The lowest
        // value is accepted although its magnitude is one more than the highest value, so the
        // digits cannot simply be gathered as a positive long long and negated.
        std::optional<long long> expected;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+5", 5},
        {"007", 7},
        {" 12 ", 12},
        {"\t12\n", 12},
        {"\v3\f", 3},
        {"1_000", 1000},
        {"0_0", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        // Unicode white space and decimal digits, as Python reads them
        {"\u00a07\u3000", 7},
        {"\u0661\u0662\u0663", 123},        // Arabic-Indic
        {"\u06f1\u06f2", 12},                // Persian
        {"\uff11\uff12", 12},                // full width
        {"\u3000-5\u3000", -5},
        // refused
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"- 1", std::nullopt},
        {"+-1", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"+_1", std::nullopt},
        {"1e3", std::nullopt},
        {"\x1c" "5", std::nullopt},          // Python's int() does not strip these
        {"\u00b2", std::nullopt},            // superscript two is no decimal digit
        {"\xff" "1", std::nullopt},          // invalid UTF-8
        // valid for Python (a big int), out of our range
        {"9223372036854775808", std::nullopt},
    };
    // Two optionals are equal when both are empty or both hold the same number, so a single
    // comparison checks refusal and value, and 0 for an empty text would fail.
    for (const auto& c : cases)
        EXPECT_EQ(py::to_int(c.text), c.expected) << "int(" << c.text << ")";
}

TEST(PyNumberText, FloatAcceptsWhatPythonFloatAccepts)
{
    // The edges of the range are tried closely. 2.4703282292062328e-324 is just over half the
    // smallest subnormal, so it rounds up to 5e-324 and not to zero; 1.7976931348623159e308 is
    // just past the halfway point above the largest double, so it becomes infinity. In the long
    // "0.00...1e-300" the exponent alone is in range, and it is the leading zeros that take the
    // value down to zero.
    const struct {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"1.5", 1.5},
        {" 1.5 ", 1.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"00.5", 0.5},
        {"-0", -0.0},
        {"1.e5", 100000.0},
        {"1.5e+3", 1500.0},
        {"1E5", 100000.0},
        {"1e-0", 1.0},
        {"+.5e-3", 0.0005},
        {"1_0.5", 10.5},
        {"1e1_0", 1e10},
        {"123456789012345678901234567890", 1.2345678901234568e+29},
        {"\u0663.5", 3.5},
        {"\u20001\u2000", 1.0},
        {"2.4703282292062328e-324", 5e-324},
        {"2.5e-324", 5e-324},
        // past the float range: infinity or zero of that sign
        {"1e400", inf},
        {"-1e400", -inf},
        {"1.7976931348623159e308", inf},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"0.000000000000000000000000000001e-300", 0.0},
        // special values, any case
        {"inf", inf},
        {"-Infinity", -inf},
        {"iNfInItY", inf},
        {"+nan", nan},
        {"nAn", nan},
        // refused
        {"", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1._5", std::nullopt},
        {"1_e5", std::nullopt},
        {"_1.0", std::nullopt},
        {"1.0_", std::nullopt},
        {"1.0e_5", std::nullopt},
        {"1__0", std::nullopt},
        {"+-1", std::nullopt},
        {"1,5", std::nullopt},
        {"0x1p3", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = py::to_float(c.text);
        // This must end the test on a mismatch: below, *c.expected is read on the strength of got
        // holding a value, which is right only when both agree.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "float(" << c.text << ")";
        if (got) {
            // Compared by bits because the table expects -0.0 for "-0" and "-1e-400", and NaN for
            // "nAn".
            EXPECT_TRUE(same_double(*got, *c.expected)) << "float(" << c.text << ") gave " << py::repr(*got);
        }
    }
}

// ------------------------------------------------------------------ json.dumps

TEST(PyDumps, TextsEscapedAsJsonDumpsDoes)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", R"("")"},
        {"caf\u00e9 \u4e2d \U0001F600", R"("caf\u00e9 \u4e2d \ud83d\ude00")"},
        {"\U0010FFFF \U00010000", R"("\udbff\udfff \ud800\udc00")"},
        {"quote \" back \\ slash / nl \n cr \r tab \t bs \b ff \f",
         R"("quote \" back \\ slash / nl \n cr \r tab \t bs \b ff \f")"},
        {"\x01\x1f \x7f \u0080 \u00a0 \u2028 \ufeff", R"("\u0001\u001f \u007f \u0080 \u00a0 \u2028 \ufeff")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::dumps(Json(c.text)), c.expected);
    // The length is passed because a string built from the bare literal would end at the NUL and
    // hold just "a".
    EXPECT_EQ(py::dumps(Json(std::string("a\0b", 3))), R"("a\u0000b")");
    // Bytes that are no UTF-8 cannot come from Python; each stands for U+FFFD.
    EXPECT_EQ(py::dumps(Json(std::string("a\xff\xc3"))), R"("a\ufffd\ufffd")");
}

TEST(PyDumps, ScalarsAsJsonDumpsWritesThem)
{
    // The kind of number has to survive inside Json: 0 prints without a point and 7.0 with one,
    // and the largest unsigned value must not come out as -1. The non-finite words are those of
    // json.dumps, "NaN" and "Infinity", not the "nan" and "inf" that repr gives.
    const struct {
        Json value;
        const char* expected;
    } cases[] = {
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json(false), "false"},
        {Json(0), "0"},
        {Json(-7), "-7"},
        {Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(7.0), "7.0"},
        {Json(1e16), "1e+16"},
        {Json(1e-05), "1e-05"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(-0.0), "-0.0"},
        {Json(1e22), "1e+22"},
        {Json(5e-324), "5e-324"},
        {Json(nan), "NaN"},
        {Json(inf), "Infinity"},
        {Json(-inf), "-Infinity"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::dumps(c.value), c.expected);
}

TEST(PyDumps, ContainersKeepMemberOrder)
{
    // Keys are put in against the alphabet, b before a here and z before a below, so a container
    // that sorts its members would give a different text.
    Json inner = Json::object();
    inner["b"] = 1;
    inner["a"] = 2;
    Json value = Json::object();
    value["z"] = 1;
    value["a"] = Json::array({1, 2.5, "x", nullptr, true, Json::object()});
    value["m"] = Json::object({{"\u00e9", Json::array()}, {"k", inner}});
    EXPECT_EQ(py::dumps(value),
              R"({"z": 1, "a": [1, 2.5, "x", null, true, {}], "m": {"\u00e9": [], "k": {"b": 1, "a": 2}}})");
    EXPECT_EQ(py::dumps(Json::array()), "[]");
    EXPECT_EQ(py::dumps(Json::object()), "{}");
    EXPECT_EQ(py::dumps(Json::array({Json::array({Json::array()})})), "[[[]]]");
}

TEST(PyDumps, CompactSeparatorsLeaveNoBlankOutsideTexts)
{
    Json value = Json::object();
    // The text "a, b: c" holds both default separators, so stripping blanks from the output of
    // dumps would damage it; the blanks may be left out just between the parts.
    value["z"] = Json::array({1, 2.0, "a, b: c", nullptr, false});
    value["\u00e9"] = Json::object({{"k", Json::array()}, {"q", "\"\\"}});
    EXPECT_EQ(py::dumps_compact(value), R"({"z":[1,2.0,"a, b: c",null,false],"\u00e9":{"k":[],"q":"\"\\"}})");
    EXPECT_EQ(py::dumps_compact(Json::array()), "[]");
    EXPECT_EQ(py::dumps_compact(Json("x y")), R"("x y")");
}

// ------------------------------------------------------------------ str()

TEST(PyStr, ValuesAsPythonStrPrintsThem)
{
    // This value puts the harder cases inside containers, where texts are written as repr writes
    // them: the key c'd gets double quotes because it holds an apostrophe, and the value e"f keeps
    // single ones.
    Json nested = Json::object();
    nested["a"] = Json::array({1, "x", Json::object({{"b", nullptr}})});
    nested["c'd"] = "e\"f";
    nested["t"] = "\x01\x7f\u00a0\u00e9\u2028\U0001F600\ue000";
    // The same text differs by place: it's comes out bare as the whole value, but as "it's" in
    // double quotes inside a list. Single quotes are the rule, double ones are used when the text
    // has an apostrophe and no double quote, and with both kinds present the apostrophe is
    // escaped.
    const struct {
        Json value;
        const char* expected;
    } cases[] = {
        // texts bare, whatever they hold
        {Json("plain text"), "plain text"},
        {Json("it's \"quoted\"\n"), "it's \"quoted\"\n"},
        {Json("\u00e9"), "\u00e9"},
        // numbers and the Python constants
        {Json(7), "7"},
        {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json(7.0), "7.0"},
        {Json(1e16), "1e+16"},
        {Json(1e-05), "1e-05"},
        {Json(-0.0), "-0.0"},
        {Json(nan), "nan"},
        {Json(inf), "inf"},
        {Json(true), "True"},
        {Json(false), "False"},
        {Json(nullptr), "None"},
        // containers: repr of the members, quotes chosen as Python chooses them
        {Json::array({1, 2.5, "x", nullptr, true}), "[1, 2.5, 'x', None, True]"},
        {Json::object({{"a", 1}}), "{'a': 1}"},
        {Json::array({"it's"}), "[\"it's\"]"},
        {Json::array({"say \"hi\""}), "['say \"hi\"']"},
        {Json::array({"both ' and \""}), "['both \\' and \"']"},
        {Json::array({"a\\b\tc\nd\re"}), "['a\\\\b\\tc\\nd\\re']"},
        {Json::array({-inf}), "[-inf]"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {nested,
         "{'a': [1, 'x', {'b': None}], \"c'd\": 'e\"f', "
         "'t': '\\x01\\x7f\\xa0\u00e9\\u2028\U0001F600\\ue000'}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::str(c.value), c.expected) << py::dumps(c.value);
    // Called directly, repr_json quotes even a text that is the whole value, where str leaves it
    // bare; for a number such as 1.5 there is no such difference.
    EXPECT_EQ(py::repr_json(Json("it's")), "\"it's\"");
    EXPECT_EQ(py::repr_json(Json(1.5)), "1.5");
}

// ------------------------------------------------------------------ date-time

// Runs a test body under a time zone, restoring the process's zone after.
class PyDateTime : public ::testing::Test {
protected:
    // May be called again within a test. emplace destroys the zone held so far before it builds
    // the next; in the other order the old one would put its saved zone back over the new one.
    void use_zone(const char* tz) { zone_.emplace(tz); }

private:
    // Empty until use_zone is called. GoogleTest makes a new fixture object for each test, so the
    // zone ends with the test, also when an ASSERT leaves it early.
    std::optional<test_support::ScopedTimeZone> zone_;
};

// POSIX rules, so no zone database is needed: central Europe with its
// daylight-saving switches, and a fixed +03:30.
constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX counts offsets westward, so the minus sign means ahead of UTC: 22:13:20 UTC is 01:43:20 on
// the next day. The angle brackets allow a zone name with digits and a sign.
constexpr const char* plus_0330 = "<+0330>-3:30";

py::TimePoint at_us(long long us)
{
    // The conversion is exact: chrono accepts it without a cast just because the time point's unit
    // is no coarser than a microsecond.
    return py::TimePoint(std::chrono::microseconds(us));
}

long long us_of(py::TimePoint t)
{
    // The cast cuts toward zero, which would move an instant before 1970 forward if it had a finer
    // part. The parsed texts have at most six decimals, so nothing is cut here.
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

TEST_F(PyDateTime, TextsOfInstantsInLocalTime)
{
    // The instant -1 is one microsecond before 1970 and needs rounding down to the whole second:
    // cutting toward zero would leave second 0 with a negative fraction. 1711846800 is the very
    // second when central Europe jumps from 02:00 to 03:00, and 1729990800 the one when it falls
    // back from 03:00 to 02:00.
    const struct {
        const char* zone;
        long long us;
        const char* text;  // strftime("%Y-%m-%d %H:%M:%S.%f")
        // Differs from the text column just where the microseconds are zero: Python then leaves
        // out the whole fraction.
        const char* str;   // str(datetime)
    } cases[] = {
        {central_europe, 1700000000123456, "2023-11-14 23:13:20.123456", "2023-11-14 23:13:20.123456"},
        {central_europe, 1700000000000000, "2023-11-14 23:13:20.000000", "2023-11-14 23:13:20"},
        {central_europe, 1700000000000001, "2023-11-14 23:13:20.000001", "2023-11-14 23:13:20.000001"},
        {central_europe, -1, "1970-01-01 00:59:59.999999", "1970-01-01 00:59:59.999999"},
        {central_europe, 1711846800000000, "2024-03-31 03:00:00.000000", "2024-03-31 03:00:00"},
        {central_europe, 1729990800000000, "2024-10-27 02:00:00.000000", "2024-10-27 02:00:00"},
        {central_europe, 951825600500000, "2000-02-29 13:00:00.500000", "2000-02-29 13:00:00.500000"},
        {plus_0330, 1700000000123456, "2023-11-15 01:43:20.123456", "2023-11-15 01:43:20.123456"},
        {plus_0330, 1700000000000000, "2023-11-15 01:43:20.000000", "2023-11-15 01:43:20"},
        {plus_0330, -1, "1970-01-01 03:29:59.999999", "1970-01-01 03:29:59.999999"},
        {plus_0330, 1711846800000000, "2024-03-31 04:30:00.000000", "2024-03-31 04:30:00"},
        {plus_0330, 951825600500000, "2000-02-29 15:30:00.500000", "2000-02-29 15:30:00.500000"},
    };
    for (const auto& c : cases) {
        use_zone(c.zone);
        EXPECT_EQ(py::datetime_text(at_us(c.us)), c.text) << c.zone << " " << c.us;
        EXPECT_EQ(py::datetime_str(at_us(c.us)), c.str) << c.zone << " " << c.us;
    }
    // Time below a microsecond is dropped, not rounded.
    use_zone(plus_0330);
    // The instant is 999 nanoseconds past a whole second, so rounding to the nearest microsecond
    // would end in .000001.
    EXPECT_EQ(py::datetime_text(py::TimePoint(std::chrono::nanoseconds(1700000000000000999))),
              "2023-11-15 01:43:20.000000");
}

TEST_F(PyDateTime, ParsesLocalTextsAsPythonDoes)
{
    // The decimals are a fraction and not a count: .1 is 100000 microseconds. Midnight of 1970 in
    // central Europe is an hour before the epoch, hence the negative -3600000000, a valid result
    // that must not be taken for a failure.
    const struct {
        const char* zone;
        const char* text;
        // For the doubled 02:30 the expected value is 00:30 UTC, half an hour before the switch;
        // the second 02:30 would be 3600 seconds later. The skipped 02:30 is taken with the winter
        // offset, which gives 01:30 UTC, shown as 03:30 in summer time.
        long long us;  // datetime.strptime(text, ...).timestamp()
    } cases[] = {
        {central_europe, "2024-07-01 12:00:00.000001", 1719828000000001},
        {central_europe, "2024-01-01 00:00:00.1", 1704063600100000},
        {central_europe, "2024-02-29 23:59:59.999999", 1709247599999999},
        {central_europe, "1970-01-01 00:00:00", -3600000000},
        // 02:30 happens twice when clocks go back: the first (summer time) one
        {central_europe, "2024-10-27 02:30:00.5", 1729989000500000},
        // 02:30 is skipped when clocks go forward: Python lands on 03:30
        {central_europe, "2024-03-31 02:30:00", 1711848600000000},
        {plus_0330, "2024-07-01 12:00:00.000001", 1719822600000001},
        {plus_0330, "2024-01-01 00:00:00.1", 1704054600100000},
        {plus_0330, "2024-10-27 02:30:00.5", 1729983600500000},
        {plus_0330, "1970-01-01 00:00:00", -12600000000},
    };
    for (const auto& c : cases) {
        use_zone(c.zone);
        const auto parsed = py::parse_datetime_text(c.text);
        // Ends the test when nothing was parsed, since the next line reads the value.
        ASSERT_TRUE(parsed) << c.zone << " " << c.text;
        EXPECT_EQ(us_of(*parsed), c.us) << c.zone << " " << c.text;
    }
}

TEST_F(PyDateTime, RefusesAnythingButTheExactForm)
{
    use_zone(central_europe);
    // Shape and meaning are both checked. "+024" has the right width but would pass a number
    // reader that takes a sign, and 2023-02-29 has the right form but is no leap day. The year
    // 9999 is about 2.5e20 nanoseconds after 1970, while 64 bits hold about 9.2e18, so it must be
    // refused and not wrap round.
    for (const char* text : {
             "",
             "2024-01-01",
             "2024-01-01T00:00:00",
             "2024-1-01 00:00:00",
             "2024-01-01 0:00:00",
             " 2024-01-01 00:00:00",
             "2024-01-01 00:00:00 ",
             "2024-01-01 00:00:00.",
             "2024-01-01 00:00:00.1234567",
             "2024-01-01 00:00:00,5",
             "2024-01-01 00:00:0a",
             "2024-01-01 00:00:00.12a",
             "+024-01-01 00:00:00",
             "2023-02-29 12:00:00",
             "2024-04-31 12:00:00",
             "2024-13-01 00:00:00",
             "2024-00-10 00:00:00",
             "2024-01-00 00:00:00",
             "0000-01-01 00:00:00",
             "2024-01-01 24:00:00",
             "2024-01-01 23:60:00",
             "2024-01-01 23:59:60",
             // real dates, but past what a system_clock time point holds
             "0001-01-01 00:00:00",
             "9999-12-31 23:59:59.999999",
         })
        EXPECT_FALSE(py::parse_datetime_text(text)) << '"' << text << '"';
}

TEST_F(PyDateTime, WrittenTextsReadBackUnchanged)
{
    // Every quarter hour across both switch days, so the doubled and the
    // skipped hours are crossed; each written text reads back as itself.
    for (const char* zone : {central_europe, plus_0330}) {
        use_zone(zone);
        // Local midnight in central Europe on the two switch days of 2024: the clocks change two
        // hours after the first start and three hours after the second.
        for (long long start : {1711839600000000LL, 1729980000000000LL}) {
            for (long long step = 0; step < 24 * 4; ++step) {
                // A step is 15 minutes in microseconds, and 96 of them span 24 hours. The added
                // 123457 gives each text a fraction with six significant digits, so a lost or
                // shifted digit shows.
                const auto t = at_us(start + step * 900'000'000 + 123457);
                const std::string text = py::datetime_text(t);
                const auto back = py::parse_datetime_text(text);
                ASSERT_TRUE(back) << zone << " " << text;
                // Texts are compared, not instants: in the second 02:00 to 03:00 of the October
                // night the text reads back as the first pass, an hour earlier, and yet is written
                // the same.
                EXPECT_EQ(py::datetime_text(*back), text) << zone;
                // The str form must be readable by the same parser and lead to the same text.
                const auto from_str = py::parse_datetime_text(py::datetime_str(t));
                ASSERT_TRUE(from_str) << zone << " " << text;
                EXPECT_EQ(py::datetime_text(*from_str), text) << zone;
            }
        }
    }
}

// ------------------------------------------------------------------ print

TEST(PyPrint, WritesTheWholeLineAndANewline)
{
    // Standard output is caught from here until GetCapturedStdout, which ends the capture and
    // returns what was written, so all print calls belong between the two.
    testing::internal::CaptureStdout();
    py::print("a 'b'");
    py::print("");
    py::print(std::string_view("x\0y", 3));  // the whole text, not up to a NUL
    // The length 11 is needed because the literal holds a NUL: 6 characters for the first line, 1
    // for the empty one and 4 for x, NUL, y and the newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("a 'b'\n\nx\0y\n", 11));
}

}  // namespace
