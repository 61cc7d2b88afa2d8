// What a broken or hostile peer may send, made up by a seeded generator
// (the same inputs on every run): mutations of real frames, records and number
// texts fed to the JSON parser, the socket.io toolkit and the Python number
// texts. Nothing may throw, and what is read must write and read back the same.
// The sanitized build runs it too, where any bad memory access or undefined
// behaviour on the way ends the test.
#include "platform/json.h"
#include "platform/pytext.h"
#include "platform/socketio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::Json;
namespace py = platform::py;
namespace sio = platform::socketio;

// In the sanitized build every allocation records its whole stack, which
// makes a round a hundred times dearer; a tenth of the rounds still reaches
// every kind of input there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 10000;
#else
constexpr int kRounds = 100000;
#endif

// Texts the way peers send them: records, frames and number texts.
const std::vector<std::string> kSeeds = {
    R"({"symbol": "EURUSD", "side": "buy", "TP": 1.0835, "SL": "1.07"})",
    R"({"name":"buyComplete","msg":{"isSuccessful":true,"result":{"id":[12345678901]}},"request_id":"7"})",
    R"([1, -2, 3.5, 1e-05, 1e+16, -0.0, NaN, Infinity, -Infinity, true, false, null])",
    R"({"a": {"b": [{"c": "\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"}]}, "a": 2})",
    R"("just a text")",
    "18446744073709551615",
    "-9223372036854775808",
    R"(0{"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":5000,"maxPayload":1000000})",
    R"(42["successauth",{"id":"x"}])",
    R"(451-["updateStream",{"_placeholder":true,"num":0}])",
    R"(452-/nsp,7["ev",{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}])",
    R"(43/nsp,12["ack",1])",
    "40/nsp,{\"sid\":\"q\"}",
    "2probe",
    "3",
    "6",
    "44{\"message\":\"refused\"}",
    "\x04[[\"EURUSD\",1714564800,1.0835]]",
    " +1_000_000 ",
    "-3.5e10",
    "  inf",
    "-nan",
    "1e400",
    "0x10",
    "\xef\xbc\x91\xef\xbc\x92",  // full-width digits
};

// Pieces that break parsers: openers, escapes, the special numbers, bytes
// that are not UTF-8.
const std::vector<std::string> kTokens = {
    "[", "]", "{", "}", "\"", "\\", "\\u", "\\ud800", "\\udc00", ",", ":", "NaN", "Infinity", "-Infinity",
    "1e400", "-", "e", ".", "_", "0", "9999999999999999999999", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82",
    "\x00", "42", "451-", "-[", "/", "{\"_placeholder\":true,\"num\":", "}", "\x04",
};

// A seeded source of choices; the generator's raw numbers only, so the
// inputs are the same with every standard library.
class Choices {
public:
    explicit Choices(std::uint64_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(engine_() % n); }
    bool coin() { return below(2) == 0; }
    std::uint64_t bits() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

std::string mutate(std::string text, Choices& c)
{
    const int steps = 1 + static_cast<int>(c.below(4));
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = c.below(text.size() + 1);
        switch (c.below(7)) {
        case 0:  // a byte changed
            if (!text.empty())
                text[c.below(text.size())] = static_cast<char>(c.below(256));
            break;
        case 1:  // a byte put in
            text.insert(at, 1, static_cast<char>(c.below(256)));
            break;
        case 2:  // a stretch taken out
            text.erase(at, c.below(8));
            break;
        case 3: {  // a stretch repeated
            const std::size_t n = c.below(16);
            text.insert(at, text.substr(at, n));
            break;
        }
        case 4:  // a token put in
            text.insert(at, kTokens[c.below(kTokens.size())]);
            break;
        case 5:  // cut short
            text.resize(at);
            break;
        default:  // the start of another seed spliced in
            text.insert(at, kSeeds[c.below(kSeeds.size())].substr(0, c.below(40)));
            break;
        }
    }
    return text;
}

// The input as C++ source would write it, for the failure message.
std::string shown(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u < 0x7f && ch != '"' && ch != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out + "\"";
}

// Every input of a run, seeds first.
std::vector<std::string> inputs(std::uint64_t seed)
{
    Choices c(seed);
    std::vector<std::string> out = kSeeds;
    while (out.size() < static_cast<std::size_t>(kRounds))
        out.push_back(mutate(kSeeds[c.below(kSeeds.size())], c));
    return out;
}

TEST(RandomInput, WhatTheParserReadsWritesAndReadsBackTheSame)
{
    int read = 0;
    for (const std::string& text : inputs(1)) {
        std::optional<Json> value;
        ASSERT_NO_THROW(value = platform::parse_json(text)) << shown(text);
        if (!value)
            continue;
        ++read;
        // A NUL is no blank: nothing may follow the value but blanks.
        EXPECT_FALSE(platform::parse_json(text + '\0' + text)) << shown(text);
        std::string written;
        ASSERT_NO_THROW(written = py::dumps(*value)) << shown(text);
        const std::optional<Json> again = platform::parse_json(written);
        ASSERT_TRUE(again) << shown(text) << " wrote " << written;
        EXPECT_EQ(py::dumps(*again), written) << shown(text);
        ASSERT_NO_THROW(py::str(*value)) << shown(text);
        ASSERT_NO_THROW(py::repr_json(*value)) << shown(text);
        ASSERT_NO_THROW(py::dumps_compact(*value)) << shown(text);
    }
    // The generator must have reached past the parser's refusals.
    EXPECT_GT(read, kRounds / 50);
}

TEST(RandomInput, TheSocketIoToolkitReadsAnyFrame)
{
    for (const std::string& text : inputs(2)) {
        for (const sio::Version version : {sio::Version::Eio3, sio::Version::Eio4}) {
            for (const bool binary : {false, true}) {
                sio::Frame frame;
                ASSERT_NO_THROW(frame = sio::classify(text, binary, version)) << shown(text);
                ASSERT_NO_THROW({
                    const std::optional<Json> json = frame.json();
                    frame.event_name();
                    sio::open_info(frame);
                    if (json && json->is_array())
                        sio::resolve_placeholders(*json, {text, "{\"a\": 1}"});
                }) << shown(text);
            }
        }
    }
}

TEST(RandomInput, AttachmentPairingTakesAnyStreamOfFrames)
{
    const std::vector<std::string> texts = inputs(3);
    for (const sio::Version version : {sio::Version::Eio3, sio::Version::Eio4}) {
        Choices c(4);
        sio::AttachmentPairing pairing;
        for (const std::string& text : texts) {
            const sio::Frame frame = sio::classify(text, c.below(3) == 0, version);
            ASSERT_NO_THROW({
                if (const std::optional<sio::BinaryEvent> event = pairing.feed(frame))
                    event->packet();
            }) << shown(text);
        }
    }
}

TEST(RandomInput, NumberTextsReadBackWhatTheyWrite)
{
    for (const std::string& text : inputs(5)) {
        std::optional<long long> whole;
        ASSERT_NO_THROW(whole = py::to_int(text)) << shown(text);
        if (whole) {
            EXPECT_EQ(py::to_int(std::to_string(*whole)), whole) << shown(text);
        }
        std::optional<double> number;
        ASSERT_NO_THROW(number = py::to_float(text)) << shown(text);
        if (number && !std::isnan(*number)) {
            EXPECT_EQ(py::to_float(py::repr(*number)), number) << shown(text);
        }
    }
}

TEST(RandomInput, AnyDoubleRoundsAndWritesAsPython)
{
    Choices c(6);
    for (int i = 0; i < kRounds; ++i) {
        // Any bit pattern: subnormals, the largest values, NaNs with payloads.
        const std::uint64_t bits = c.bits();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        const std::string text = py::repr(value);
        const std::optional<double> back = py::to_float(text);
        ASSERT_TRUE(back) << text;
        if (std::isnan(value)) {
            EXPECT_TRUE(std::isnan(*back)) << text;
        } else {
            EXPECT_EQ(*back, value) << text;
        }
        const int digits = static_cast<int>(c.below(61)) - 30;
        const double rounded = py::round(value, digits);
        EXPECT_EQ(std::isnan(rounded), std::isnan(value)) << text << " to " << digits;
        py::round_int(value);
        Json as_json = value;
        EXPECT_EQ(py::dumps(Json::array({as_json})).empty(), false);
    }
}

}  // namespace
