// socket.io frames: the writers and the classifier on case tables, the pairing
// of binary-event headers with their attachments, and a link over WebSocketApp
// against the real npm servers socket.io@2 (engine protocol 3) and socket.io@4
// (engine protocol 4) over TLS with the test CA.
#include "platform/socketio.h"

#include "platform/pytext.h"
#include "platform/websocket_app.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/websocket_recorder.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::socketio {
// Checks the frame writers, classify and the attachment pairing against fixed strings, then uses
// the same functions over a live connection. There SioLink's message handler classifies a frame,
// sends the reply its version asks for, records the frame and feeds the pairing, while the test
// thread waits on the recorder and on events reported by the peer process. The two threads share
// the completed packets under a mutex. SocketIoLink starts the peer in SetUp, before url() can ask
// for its port, and its tests run once per protocol version. PrintTo stands in the namespace of
// Version so that googletest finds it by argument-dependent lookup when it prints a parameter.
void PrintTo(Version version, std::ostream* out)
{
    *out << "EIO=" << traits(version).eio;
}
}  // namespace platform::socketio

namespace {

using namespace platform::socketio;
using platform::Json;
using platform::WebSocketApp;
using test_support::kWsWait;
using test_support::PeerProcess;
using test_support::TestCa;
using test_support::TestEnv;
using test_support::WsEvent;
using test_support::WsRecorder;
using test_support::WsRunner;

// Carries raw bytes through JSON commands to the peer, and keeps unprintable bytes readable in
// failure messages.
std::string b64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

Json parsed(const std::string& text)
{
    // Text that does not parse is a non-fatal failure and yields a null Json, so the caller's own
    // comparison still runs and reports as well.
    auto value = platform::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Json());
}

// ------------------------------------------------------------------ versions

TEST(SocketIoVersions, WhatEachVersionAsksOfTheClient)
{
    // The two versions are opposites in all three flags: with EIO=3 the client pings, the server
    // connects the namespace and attachments carry a type byte, while EIO=4 turns each of these
    // around. The link tests further down branch on the same flags.
    const Traits v3 = traits(Version::Eio3);
    EXPECT_EQ(v3.eio, 3);
    EXPECT_TRUE(v3.client_pings);
    EXPECT_FALSE(v3.client_connects);
    EXPECT_TRUE(v3.attachment_type_byte);
    const Traits v4 = traits(Version::Eio4);
    EXPECT_EQ(v4.eio, 4);
    EXPECT_FALSE(v4.client_pings);
    EXPECT_TRUE(v4.client_connects);
    EXPECT_FALSE(v4.attachment_type_byte);

    EXPECT_EQ(handshake_query(Version::Eio3), "EIO=3&transport=websocket");
    EXPECT_EQ(handshake_query(Version::Eio4), "EIO=4&transport=websocket");
    // The base goes in without a trailing slash, because endpoint_url adds "/socket.io/?" and then
    // the handshake query. A port in the base is kept as it is.
    EXPECT_EQ(endpoint_url("wss://ws.example.test", Version::Eio3),
              "wss://ws.example.test/socket.io/?EIO=3&transport=websocket");
    EXPECT_EQ(endpoint_url("wss://127.0.0.1:8443", Version::Eio4),
              "wss://127.0.0.1:8443/socket.io/?EIO=4&transport=websocket");
}

// ------------------------------------------------------------------ writing

TEST(SocketIoWriting, EventFramesAsPythonWritesTheirArray)
{
    // The values are picked for where Python's JSON text differs from a compact writer: 60.0 keeps
    // its ".0" while 1 stays whole, and the keys keep the order of insertion instead of being
    // sorted.
    Json order = Json::object();
    order["asset"] = "EURUSD";
    order["amount"] = 1;
    order["time"] = 60.0;
    order["isDemo"] = 1;
    order["flag"] = true;
    order["none"] = nullptr;
    order["text"] = "say \"hi\" \\ caf\u00e9";
    const struct {
        std::string frame;
        const char* expected;
    } cases[] = {
        {event_frame("tick"), R"(42["tick"])"},
        {event_frame("depth/follow", "EURUSD"), R"(42["depth/follow", "EURUSD"])"},
        {event_frame("orders/open", order),
         R"(42["orders/open", {"asset": "EURUSD", "amount": 1, "time": 60.0, "isDemo": 1, "flag": true, )"
         R"("none": null, "text": "say \"hi\" \\ caf\u00e9"}])"},
        {event_frame("instruments/update", Json::object({{"asset", "EURUSD"}, {"period", 60}})),
         R"(42["instruments/update", {"asset": "EURUSD", "period": 60}])"},
    };
    // Reading each frame back with classify ties writer and reader together, so a change to only
    // one of them shows up here.
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame, c.expected);
        // What follows "42" is JSON.
        const Frame frame = classify(c.frame, false, Version::Eio3);
        EXPECT_EQ(frame.kind, Kind::Event);
        EXPECT_TRUE(frame.json()) << c.frame;
    }
    // substr(2) drops the "42", which leaves the array of name and payload. Index 1 is the
    // payload, and it must equal the original after the round trip, types included.
    EXPECT_EQ(parsed(event_frame("orders/open", order).substr(2))[1], order);
}

TEST(SocketIoWriting, CompactFramesAreTheAuthorizationForm)
{
    // The five pieces of a session token authorization, joined without blanks.
    const std::string token = "Ab12cd34Ef56gh78Ij90kl12Mn34op56Qr78st90";
    // Built by joining strings instead of through Json, so that the expected text does not depend
    // on the serializer under test. There is no blank after a comma or colon, unlike in
    // event_frame.
    const std::string pieces = R"(42["authorization",{"session":")" + token + R"(","isDemo":)" + "1" + "}]";
    EXPECT_EQ(compact_event_frame("authorization", Json::object({{"session", token}, {"isDemo", 1}})), pieces);

    // A session text holding double quotes: each escaped by a backslash.
    Json auth = Json::object();
    // The text is opaque to the writer: braces, colons and semicolons pass through unchanged, and
    // only the double quotes gain a backslash.
    auth["session"] = R"(a:4:{s:10:"session_id";s:32:"c0ffee";s:10:"ip_address";s:9:"127.0.0.1";})";
    auth["isDemo"] = 0;
    auth["uid"] = 12345;
    auth["platform"] = 2;
    const std::string frame = compact_event_frame("auth", auth);
    EXPECT_EQ(frame, R"(42["auth",{"session":"a:4:{s:10:\"session_id\";s:32:\"c0ffee\";s:10:\"ip_address\";)"
                     R"(s:9:\"127.0.0.1\";}","isDemo":0,"uid":12345,"platform":2}])");
    EXPECT_NE(frame.find(R"("isDemo":0)"), std::string::npos);
    // Escaping must be reversible: parsing the frame gives back the session text with its plain
    // quotes.
    EXPECT_EQ(parsed(frame.substr(2)), Json::array({"auth", auth}));
}

TEST(SocketIoWriting, BinaryEventHeaderAndAttachmentsPerVersion)
{
    // "451-" reads as 4 for a message, 5 for a binary event and 1 for the number of attachments,
    // with the dash ending the count. The attachment's own bytes do not appear in the header, only
    // the placeholder does.
    const BinaryFrames v3 = binary_event_frames("history/list/v2", placeholder(0), {"[1, 2]"}, Version::Eio3);
    EXPECT_EQ(v3.header, R"(451-["history/list/v2", {"_placeholder": true, "num": 0}])");
    ASSERT_EQ(v3.attachments.size(), 1u);
    // In EIO=3 the byte 0x04 precedes the content, so the six bytes of "[1, 2]" become seven.
    // EIO=4 sends the six bytes alone, and the header is the same in both.
    EXPECT_EQ(v3.attachments[0], std::string("\x04[1, 2]"));
    const BinaryFrames v4 = binary_event_frames("history/list/v2", placeholder(0), {"[1, 2]"}, Version::Eio4);
    EXPECT_EQ(v4.header, v3.header);
    EXPECT_EQ(v4.attachments, std::vector<std::string>{"[1, 2]"});

    // Key b comes first but points to attachment 1, and a points to attachment 0 from inside an
    // array. The attachments must still go out in list order, since a placeholder's number is an
    // index into that list and not its position in the payload.
    Json two = Json::object();
    two["b"] = placeholder(1);
    two["a"] = Json::array({placeholder(0), "x"});
    const BinaryFrames both = binary_event_frames("pair", two, {"first", "second"}, Version::Eio4);
    EXPECT_EQ(both.header,
              R"(452-["pair", {"b": {"_placeholder": true, "num": 1}, "a": [{"_placeholder": true, "num": 0}, "x"]}])");
    EXPECT_EQ(both.attachments, (std::vector<std::string>{"first", "second"}));

    // The explicit lengths are needed because a std::string built from a bare literal stops at the
    // first zero byte, which would leave nothing of "\x00\xff".
    EXPECT_EQ(attachment_frame(std::string("\x00\xff", 2), Version::Eio3), std::string("\x04\x00\xff", 3));
    EXPECT_EQ(attachment_frame(std::string("\x00\xff", 2), Version::Eio4), std::string("\x00\xff", 2));

    // Placeholders that do not match the attachments one to one.
    const struct {
        // In order: an attachment no placeholder names, a placeholder with no attachment, number 1
        // where only 0 exists, number 0 used twice so that attachment 1 is left over, and a
        // negative number.
        Json payload;
        std::vector<std::string> attachments;
    } wrong[] = {
        {Json::object(), {"a"}},
        {placeholder(0), {}},
        {placeholder(1), {"a"}},
        {Json::array({placeholder(0), placeholder(0)}), {"a", "b"}},
        {Json::array({placeholder(0), placeholder(-1)}), {"a", "b"}},
    };
    for (const auto& c : wrong) {
        // The writer throws instead of returning a header whose count or numbers the receiver
        // could not match to the attachments that follow.
        EXPECT_THROW(binary_event_frames("bad", c.payload, c.attachments, Version::Eio3), std::invalid_argument)
            << platform::py::dumps(c.payload);
    }
}

// ------------------------------------------------------------------ reading

TEST(SocketIoReading, TextFramesClassifiedAlikeInBothVersions)
{
    // The defaults stand for a frame in the root namespace with no ack number and no attachments,
    // so a row names only what differs. As an example, 452-/x,5["a"] splits into 4 and 5 for the
    // kind, 2 attachments, namespace /x, ack number 5 and the data ["a"].
    const struct {
        std::string text;
        Kind kind;
        std::string data;
        std::string nsp = "/";
        std::optional<std::uint64_t> ack = std::nullopt;
        int attachments = 0;
    } cases[] = {
        {R"(0{"sid":"a","upgrades":[],"pingInterval":25000,"pingTimeout":5000})", Kind::Open,
         R"({"sid":"a","upgrades":[],"pingInterval":25000,"pingTimeout":5000})"},
        {"1", Kind::EngineClose, ""},
        {"2", Kind::Ping, ""},
        {"2probe", Kind::Ping, "probe"},
        {"3", Kind::Pong, ""},
        {"40", Kind::Connect, ""},
        {R"(40{"sid":"x1"})", Kind::Connect, R"({"sid":"x1"})"},
        {"40/chat,", Kind::Connect, "", "/chat"},
        {"40/chat", Kind::Connect, "", "/chat"},
        {"41", Kind::Disconnect, ""},
        {R"(42["s_authorization"])", Kind::Event, R"(["s_authorization"])"},
        {R"(4212["a",1])", Kind::Event, R"(["a",1])", "/", 12},
        {R"(42/chat,7["a"])", Kind::Event, R"(["a"])", "/chat", 7},
        {"433[1]", Kind::Ack, "[1]", "/", 3},
        {R"(44{"message":"refused"})", Kind::ConnectError, R"({"message":"refused"})"},
        {R"(451-["s_orders/close",{"_placeholder":true,"num":0}])", Kind::BinaryEvent,
         R"(["s_orders/close",{"_placeholder":true,"num":0}])", "/", std::nullopt, 1},
        {R"(452-/x,5["a"])", Kind::BinaryEvent, R"(["a"])", "/x", 5, 2},
        {"461-3[{}]", Kind::BinaryAck, "[{}]", "/", 3, 1},
        {"6", Kind::Noop, ""},
        // Nothing a client could read.
        {"", Kind::Unknown, ""},
        {"4", Kind::Unknown, "4"},
        {"47[]", Kind::Unknown, "47[]"},
        {"5", Kind::Unknown, "5"},
        {R"(45["a"])", Kind::Unknown, R"(45["a"])"},
        {R"(45-["a"])", Kind::Unknown, R"(45-["a"])"},
        {"4299999999999999999999[]", Kind::Unknown, "4299999999999999999999[]"},
        {"x", Kind::Unknown, "x"},
    };
    // The rows hold for both versions because the text grammar is shared. "2" is a Ping in either
    // one, although the side that sends it changes, so replying is left to the caller.
    for (Version version : {Version::Eio3, Version::Eio4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            const Frame frame = classify(c.text, false, version);
            EXPECT_EQ(frame.kind, c.kind);
            // An Unknown frame keeps its whole text as data, as "47[]" does, whereas a recognised
            // one keeps only what follows its prefix. An ack number too large for 64 bits makes
            // the frame Unknown instead of wrapping round.
            EXPECT_EQ(frame.data, c.data);
            EXPECT_EQ(frame.nsp, c.nsp);
            EXPECT_EQ(frame.ack_id, c.ack);
            EXPECT_EQ(frame.attachments, c.attachments);
        }
    }
}

TEST(SocketIoReading, BinaryFramesPerVersion)
{
    // The same JSON with and without the leading 0x04. EIO=3 needs that byte and strips it, so the
    // bare form is Unknown there. EIO=4 has no type byte, so a leading 0x04 is content and stays.
    const std::string with_type("\x04{\"a\":1}");
    const std::string bare("{\"a\":1}");
    const struct {
        std::string bytes;
        Version version;
        Kind kind;
        std::string data;
    } cases[] = {
        {with_type, Version::Eio3, Kind::Attachment, bare},
        {bare, Version::Eio3, Kind::Unknown, bare},
        {"", Version::Eio3, Kind::Unknown, ""},
        {std::string("\x04", 1), Version::Eio3, Kind::Attachment, ""},
        {bare, Version::Eio4, Kind::Attachment, bare},
        {with_type, Version::Eio4, Kind::Attachment, with_type},
        {"42[\"text\"]", Version::Eio4, Kind::Attachment, "42[\"text\"]"},
    };
    for (const auto& c : cases) {
        // The binary flag decides before the content does: 42["text"] arriving as a binary message
        // in EIO=4 is an attachment, not an event. In EIO=3 a lone 0x04 is an empty attachment,
        // while no bytes at all are Unknown.
        const Frame frame = classify(c.bytes, true, c.version);
        EXPECT_EQ(frame.kind, c.kind) << b64(c.bytes);
        EXPECT_EQ(frame.data, c.data) << b64(c.bytes);
    }
}

TEST(SocketIoReading, EventNamesAndJson)
{
    // event_name gives the first array element when it is a string and the frame is an event or a
    // binary event. A number in that place, an empty array, broken JSON or an ack such as 43["a"]
    // gives no name instead of throwing.
    EXPECT_EQ(classify(R"(42["s_authorization"])", false, Version::Eio3).event_name(), "s_authorization");
    EXPECT_EQ(classify(R"(451-["updateStream",{"_placeholder":true,"num":0}])", false, Version::Eio4).event_name(),
              "updateStream");
    EXPECT_FALSE(classify("42[1]", false, Version::Eio3).event_name());
    EXPECT_FALSE(classify("42[]", false, Version::Eio3).event_name());
    EXPECT_FALSE(classify("42{broken", false, Version::Eio3).event_name());
    EXPECT_FALSE(classify("42{broken", false, Version::Eio3).json());
    EXPECT_FALSE(classify(R"(43["a"])", false, Version::Eio3).event_name());
    // A frame without data has no JSON value, which is not the same as holding a JSON null.
    EXPECT_FALSE(classify("41", false, Version::Eio3).json());
}

TEST(SocketIoReading, OpenRecords)
{
    auto v3 = open_info(classify(R"(0{"sid":"s3","upgrades":[],"pingInterval":25000,"pingTimeout":5000})",
                                 false, Version::Eio3));
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->sid, "s3");
    EXPECT_EQ(v3->ping_interval_ms, 25000);
    EXPECT_EQ(v3->ping_timeout_ms, 5000);
    // maxPayload is optional: its absence leaves the field empty and does not spoil the record,
    // unlike the fields tested below.
    EXPECT_FALSE(v3->max_payload);
    auto v4 = open_info(classify(
        R"(0{"sid":"s4","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})", false,
        Version::Eio4));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->ping_timeout_ms, 20000);
    EXPECT_EQ(v4->max_payload, 1000000);

    // Types are strict. An interval written as the string "25000" or a numeric sid voids the whole
    // record, and so do missing fields, an array, or a frame that is not an Open, such as "40".
    for (const char* text : {"0", "0{}", R"(0{"sid":"s","pingInterval":"25000","pingTimeout":5000})",
                             R"(0{"sid":1,"pingInterval":1,"pingTimeout":1})", "0[]", "40"})
        EXPECT_FALSE(open_info(classify(text, false, Version::Eio4))) << text;
}

// ------------------------------------------------------------------ pairing

TEST(SocketIoPairing, HeadersMeetTheirAttachments)
{
    for (Version version : {Version::Eio3, Version::Eio4}) {
        SCOPED_TRACE(traits(version).eio);
        auto frame = [version](const std::string& text) { return classify(text, false, version); };
        // Bytes pass through attachment_frame and then classify, so in EIO=3 the type byte is
        // added and stripped again, and the expectations below can be the same for both versions.
        auto attachment = [version](const std::string& bytes) {
            return classify(attachment_frame(bytes, version), true, version);
        };
        // One pairing object serves all the steps below, so each step also shows that the one
        // before it left no state behind.
        AttachmentPairing pairing;

        // A ping between header and attachment leaves the header waiting.
        EXPECT_FALSE(pairing.feed(frame(R"(451-["updateStream",{"_placeholder":true,"num":0}])")));
        EXPECT_TRUE(pairing.waiting());
        EXPECT_FALSE(pairing.feed(frame("2")));
        // feed returns a value only with the frame that completes an event. The single attachment
        // does so here, and its parsed JSON takes the placeholder's place in the packet.
        auto done = pairing.feed(attachment(R"([["BTCUSD",1700000000.5,43210.25]])"));
        ASSERT_TRUE(done);
        EXPECT_FALSE(pairing.waiting());
        EXPECT_EQ(done->header().event_name(), "updateStream");
        EXPECT_EQ(done->attachments(), std::vector<std::string>{R"([["BTCUSD",1700000000.5,43210.25]])"});
        EXPECT_EQ(done->packet(), parsed(R"(["updateStream",[["BTCUSD",1700000000.5,43210.25]]])"));

        // An attachment without a header is stray.
        EXPECT_FALSE(pairing.feed(attachment("{}")));
        EXPECT_FALSE(pairing.waiting());

        // A second header replaces the first.
        pairing.feed(frame(R"(451-["settings/list",{"_placeholder":true,"num":0}])"));
        // The first header is dropped without a result. If it were queued instead, the attachment
        // below would be paired with "settings/list".
        pairing.feed(frame(R"(451-["s_orders/close",{"_placeholder":true,"num":0}])"));
        done = pairing.feed(attachment(R"({"deals":[]})"));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->header().event_name(), "s_orders/close");

        // Two attachments, placed by their numbers; bytes that are no JSON stay bytes.
        pairing.feed(frame(R"(452-["two",{"b":{"_placeholder":true,"num":1},"a":{"_placeholder":true,"num":0}}])"));
        // The first attachment has number 0 and therefore belongs to key a, although b stands
        // first in the header. One of two has arrived, so nothing is returned yet.
        EXPECT_FALSE(pairing.feed(attachment(std::string("\x00\xfe", 2))));
        done = pairing.feed(attachment("[7]"));
        ASSERT_TRUE(done);
        Json expected = parsed(R"(["two",{"b":[7],"a":null}])");
        // Expected JSON text cannot express raw bytes, so the null parsed above only holds the
        // place for a binary value.
        expected[1]["a"] = Json::binary({0x00, 0xfe});
        EXPECT_EQ(done->packet(), expected);

        // A header announcing no attachment is complete at once.
        done = pairing.feed(frame(R"(450-["none"])"));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->packet(), parsed(R"(["none"])"));
        EXPECT_FALSE(pairing.waiting());

        // A header with broken JSON completes but yields no packet.
        pairing.feed(frame("451-[broken"));
        done = pairing.feed(attachment("{}"));
        ASSERT_TRUE(done);
        EXPECT_FALSE(done->packet());

        pairing.feed(frame(R"(451-["later",{"_placeholder":true,"num":0}])"));
        // After reset the waiting header is gone, so an attachment arriving later cannot complete
        // an event begun before it.
        pairing.reset();
        EXPECT_FALSE(pairing.waiting());
    }
}

TEST(SocketIoPairing, PlaceholdersWithoutAttachmentsStay)
{
    // With a single attachment, number 3 is out of range and "_placeholder":false is ordinary
    // data, so both stay as they are. The nested one is replaced, which shows that the search goes
    // into arrays, and the text "1" becomes the number 1.
    const Json packet = parsed(
        R"(["e",{"_placeholder":true,"num":3},{"_placeholder":false,"num":0},[{"_placeholder":true,"num":0}]])");
    EXPECT_EQ(resolve_placeholders(packet, {"1"}),
              parsed(R"(["e",{"_placeholder":true,"num":3},{"_placeholder":false,"num":0},[1]])"));
    // Only a binary event header can be completed by attachments, so a plain event is refused on
    // construction.
    EXPECT_THROW(BinaryEvent(classify("42[]", false, Version::Eio3)), std::invalid_argument);
    BinaryEvent event(classify(R"(451-["one",{"_placeholder":true,"num":0}])", false, Version::Eio3));
    EXPECT_FALSE(event.complete());
    EXPECT_FALSE(event.packet());
    EXPECT_TRUE(event.add("1"));
    // Both calls return true, so the result says that the event is complete, not that these bytes
    // were stored.
    EXPECT_TRUE(event.add("2"));  // more than announced: not kept
    EXPECT_EQ(event.attachments(), std::vector<std::string>{"1"});
}

// ------------------------------------------------------------------ against the npm servers

// A link as a broker client runs one: WebSocketApp on a thread of its own,
// every frame classified, the namespace connected and the server's pings
// answered where the version asks that of the client. Frames land in the
// recorder as "message" events; each completed binary event as "paired".
class SioLink {
public:
    SioLink(Version version, const std::string& url) : version_(version), app_(url)
    {
        recorder_.attach(app_);
        // Assigned after attach, so this handler is the one in force for messages and has to
        // record them itself. The runner is created last, once the callbacks are in place.
        app_.on_message = [this](WebSocketApp& ws, const std::string& data, bool binary) {
            const Frame frame = classify(data, binary, version_);
            // Replies go out before the frame is recorded, so a test that has seen the Open or
            // Ping frame knows that the handler has already tried to send the answer.
            if (frame.kind == Kind::Open && traits(version_).client_connects)
                ws.send(std::string(kConnect));
            if (frame.kind == Kind::Ping && !traits(version_).client_pings)
                ws.send(std::string(kPong));
            recorder_.add({"message", data, binary});
            if (auto done = pairing_.feed(frame)) {
                std::optional<Json> packet = done->packet();
                {
                    // The packet is stored before "paired" is recorded, so whoever wakes on that
                    // event finds it in the vector. A packet that could not be built is stored as
                    // null, which keeps the n-th "paired" event in step with the n-th element.
                    std::lock_guard<std::mutex> lock(mutex_);
                    paired_.push_back(packet.value_or(Json()));
                }
                recorder_.add({"paired"});
            }
        };
        runner_.emplace(app_);
    }

    WebSocketApp& app() { return app_; }
    WsRecorder& recorder() { return recorder_; }
    WsRunner& runner() { return *runner_; }

    // The n-th frame (1-based) of a kind.
    std::optional<Frame> wait_frame(Kind kind, int n = 1)
    {
        // The recorder holds raw data and the binary flag, not frames, so each candidate is
        // classified again with the link's version. Without the flag an attachment could be taken
        // for a text frame.
        auto event = recorder_.wait(
            [&](const WsEvent& e) { return e.kind == "message" && classify(e.data, e.binary, version_).kind == kind; },
            n);
        if (!event)
            return std::nullopt;
        return classify(event->data, event->binary, version_);
    }
    std::optional<Json> wait_paired(int n = 1)
    {
        // Waiting happens without the mutex. Holding it here would block the receive thread at its
        // push, and the awaited event could not be recorded.
        if (!recorder_.wait_kind("paired", n))
            return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex_);
        return paired_.at(static_cast<std::size_t>(n - 1));
    }
    int count(Kind kind) const
    {
        // Counts what has been recorded so far and does not wait. A count of zero says something
        // only after a later event has been awaited, as the tests below do.
        int n = 0;
        for (const WsEvent& e : recorder_.events())
            n += e.kind == "message" && classify(e.data, e.binary, version_).kind == kind;
        return n;
    }

private:
    const Version version_;
    WebSocketApp app_;
    WsRecorder recorder_;
    AttachmentPairing pairing_;  // receive thread only
    std::mutex mutex_;
    std::vector<Json> paired_;
    // Members are destroyed in reverse order, and the message handler uses the recorder, the
    // pairing, the mutex and the vector. A member the handler uses must therefore be declared
    // above the runner.
    std::optional<WsRunner> runner_;  // last: stopped first
};

// The parameter picks the peer's protocol as well as the link's, so both ends of a test speak the
// same version.
class SocketIoLink : public ::testing::TestWithParam<Version> {
protected:
    void SetUp() override
    {
        // The link connects over TLS to a server certified by the test CA, so this setting has to
        // be in place before a test opens its link.
        env_.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
        std::vector<std::string> args{"--eio", std::to_string(traits(GetParam()).eio)};
        if (GetParam() == Version::Eio4) {
            // Server pings often, so the test sees several answered.
            args.insert(args.end(), {"--ping-interval", "200"});
        }
        peer_.emplace("socketio_peer.js", args);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests may use peer_
        // without checking that it holds a value.
        ASSERT_TRUE(peer_->start()) << peer_->error();
        EXPECT_EQ(peer_->ready()["eio"], traits(GetParam()).eio);
    }

    std::string url() const
    {
        return endpoint_url("wss://127.0.0.1:" + std::to_string(peer_->port()), GetParam());
    }
    // Opens a link and waits until the peer has it in its default namespace.
    void connect(SioLink& link)
    {
        // Both ends are awaited: the two frames give the client's view, and the connection event
        // shows that the peer has the socket on which a following emit, close or drop command
        // acts.
        ASSERT_TRUE(link.wait_frame(Kind::Open));
        ASSERT_TRUE(link.wait_frame(Kind::Connect));
        ASSERT_TRUE(peer_->wait_event("connection", kWsWait)) << peer_->error();
    }
    std::optional<Json> wait_peer_event(const std::string& name)
    {
        return peer_->wait_event("sio_event", kWsWait, [&](const Json& j) { return j["name"] == name; });
    }
    // Waits for n more engine packets of the type from the client.
    bool wait_packets_in(const std::string& type, int n = 1)
    {
        // The time limit applies to each packet, not to the whole call, so n = 3 may take up to
        // three times kWsWait before it succeeds.
        for (int i = 0; i < n; ++i) {
            if (!peer_->wait_event("packet_in", kWsWait, [&](const Json& j) { return j["type"] == type; }))
                return false;
        }
        return true;
    }

    TestEnv env_;
    // Optional because its arguments depend on the test parameter and are put together in SetUp. A
    // link is local to a test body and so is destroyed before the peer.
    std::optional<PeerProcess> peer_;
};

TEST_P(SocketIoLink, HandshakeNamespaceAndHeartbeat)
{
    SioLink link(GetParam(), url());
    auto open = link.wait_frame(Kind::Open);
    ASSERT_TRUE(open);
    auto info = open_info(*open);
    ASSERT_TRUE(info) << open->data;
    EXPECT_FALSE(info->sid.empty());
    EXPECT_GT(info->ping_timeout_ms, 0);

    auto connected = link.wait_frame(Kind::Connect);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->nsp, "/");
    auto conn = peer_->wait_event("connection", kWsWait);
    ASSERT_TRUE(conn) << peer_->error();
    // The peer reports the request path as it received it, so this checks the path and the query
    // that really went over the connection.
    EXPECT_EQ((*conn)["path"], "/socket.io/?" + handshake_query(GetParam()));
    EXPECT_EQ((*conn)["eio"], traits(GetParam()).eio);

    if (GetParam() == Version::Eio3) {
        // The server connected the namespace by itself; the client pings.
        EXPECT_EQ(connected->data, "");
        // SetUp passes --ping-interval for EIO=4 alone, so this is the interval the peer uses by
        // itself, too long to wait for. The test therefore sends its pings by hand.
        EXPECT_EQ(info->ping_interval_ms, 25000);
        EXPECT_TRUE(link.app().send(std::string(kPing)));
        ASSERT_TRUE(wait_packets_in("ping"));
        ASSERT_TRUE(link.wait_frame(Kind::Pong));
        EXPECT_TRUE(link.app().send(std::string(kPing)));
        // Asks for the second Pong counted from the start of the link; the first was already
        // matched above and would satisfy a plain wait at once.
        ASSERT_TRUE(link.wait_frame(Kind::Pong, 2));
        EXPECT_EQ(link.count(Kind::Ping), 0);
    } else {
        // The namespace answered our "40" with its sid; the server pings and
        // every ping is answered, so the link lives on through several.
        auto sid = connected->json();
        ASSERT_TRUE(sid && sid->is_object() && sid->contains("sid")) << connected->data;
        EXPECT_EQ(info->ping_interval_ms, 200);
        ASSERT_TRUE(link.wait_frame(Kind::Ping, 3));
        // Seen from the peer's side, so the three pongs the handler sent are known to have arrived
        // and not merely to have been handed to send.
        ASSERT_TRUE(wait_packets_in("pong", 3));
        EXPECT_TRUE(link.app().is_open());
        EXPECT_EQ(link.count(Kind::Pong), 0);
    }
    link.app().close();
    EXPECT_EQ(link.runner().wait(), std::optional<bool>(true));
    EXPECT_EQ(link.recorder().count("error"), 0);
}

TEST_P(SocketIoLink, EventsBothWays)
{
    SioLink link(GetParam(), url());
    connect(link);

    Json payload = Json::object();
    // Quotes, a backslash, an accented letter and a character beyond the 16-bit range, which a
    // JSON escape can express only as a pair, have to survive both directions.
    payload["text"] = "say \"hi\" \\ caf\u00e9 \U0001F600";
    payload["n"] = 1.5;
    payload["whole"] = 3;
    payload["yes"] = true;
    payload["none"] = nullptr;
    payload["list"] = Json::array({1, "two"});
    ASSERT_TRUE(peer_->call({{"cmd", "emit"}, {"name", "s_orders/open"}, {"args", Json::array({payload})}}));
    auto event = link.wait_frame(Kind::Event);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event_name(), "s_orders/open");
    EXPECT_EQ(event->json(), Json::array({"s_orders/open", payload}));

    ASSERT_TRUE(peer_->call({{"cmd", "emit"}, {"name", "s_authorization"}}));
    // The server writes its arrays without blanks, so the raw text is compared in that form. Our
    // own event_frame output has a blank after each comma.
    ASSERT_TRUE(link.recorder().wait_text(R"(42["s_authorization"])"));

    EXPECT_TRUE(link.app().send(event_frame("orders/open", payload)));
    auto in = wait_peer_event("orders/open");
    ASSERT_TRUE(in) << peer_->error();
    // The peer lists the arguments without the event name, so one payload gives an array of one
    // element, and the bare "tick" below gives an empty array.
    EXPECT_EQ((*in)["args"], Json::array({payload}));

    EXPECT_TRUE(link.app().send(event_frame("tick")));
    in = wait_peer_event("tick");
    ASSERT_TRUE(in);
    EXPECT_EQ((*in)["args"], Json::array());

    Json auth = Json::object({{"session", "tok\"en"}, {"isDemo", 1}});
    EXPECT_TRUE(link.app().send(compact_event_frame("authorization", auth)));
    in = wait_peer_event("authorization");
    ASSERT_TRUE(in);
    EXPECT_EQ((*in)["args"], Json::array({auth}));
    // The parsed event cannot show whether blanks were sent, so the raw engine packet is looked up
    // as well. The text filter is needed because earlier messages are reported as packet_in too.
    auto raw = peer_->wait_event("packet_in", kWsWait, [](const Json& j) {
        return j["type"] == "message" && j.value("text", "").find("authorization") != std::string::npos;
    });
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)["text"], compact_event_frame("authorization", auth));  // byte for byte
}

TEST_P(SocketIoLink, OneBinaryAttachmentEachWay)
{
    SioLink link(GetParam(), url());
    connect(link);

    const std::string candles = R"({"asset":"EURUSD","candles":[[1700000000,1.1,1.2]]})";
    ASSERT_TRUE(peer_->call(
        {{"cmd", "emit"}, {"name", "history/list/v2"}, {"attachments", Json::array({b64(candles)})}}));
    ASSERT_TRUE(link.recorder().wait_text(R"(451-["history/list/v2",{"_placeholder":true,"num":0}])"));
    auto header = link.wait_frame(Kind::BinaryEvent);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->attachments, 1);
    // Matches on the binary flag instead of the kind, so the raw message is compared with its type
    // byte, if any, still in front.
    auto bytes = link.recorder().wait([](const WsEvent& e) { return e.kind == "message" && e.binary; });
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->data, attachment_frame(candles, GetParam()));  // 0x04 first in protocol 3 only
    auto event = link.wait_paired();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, Json::array({"history/list/v2", parsed(candles)}));

    // The length covers 11 bytes of JSON text plus 0x00 and 0xff. The zero byte would cut the
    // string short without it, and the two extra bytes make the whole no valid JSON, so it must
    // arrive as bytes.
    const std::string blob("{\"k\":[1,2]}\x00\xff", 13);
    const BinaryFrames out = binary_event_frames("upload", Json::object({{"file", placeholder(0)}, {"n", 1}}),
                                                 {blob}, GetParam());
    // The header goes first and its attachment directly after it: the receiver matches them by
    // order alone, as attachments carry no reference to their event. The true marks the second
    // message as binary.
    EXPECT_TRUE(link.app().send(out.header));
    EXPECT_TRUE(link.app().send(out.attachments.at(0), true));
    auto in = wait_peer_event("upload");
    ASSERT_TRUE(in) << peer_->error();
    // Where the placeholder stood, the peer reports the bytes it received as base64, since its
    // events are JSON. The neighbouring n shows that the rest of the payload is untouched.
    EXPECT_EQ((*in)["args"], Json::array({Json::object({{"file", {{"base64", b64(blob)}}}, {"n", 1}})}));
}

TEST_P(SocketIoLink, ServerCloseEndsTheNamespaceThenTheSocket)
{
    SioLink link(GetParam(), url());
    connect(link);
    ASSERT_TRUE(peer_->call({{"cmd", "close"}}));
    // The namespace is left with a "41" frame before the socket closes, so an orderly end can be
    // told from the abrupt drop tested below.
    ASSERT_TRUE(link.wait_frame(Kind::Disconnect));
    auto closed = link.recorder().wait_kind("close");
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->code);  // the server's close frame came
    EXPECT_EQ(link.runner().wait(), std::optional<bool>(true));
    EXPECT_EQ(link.recorder().count("error"), 0);
    // Once the connection has ended, send reports false instead of queueing the frame or throwing.
    EXPECT_FALSE(link.app().send(event_frame("tick")));
}

TEST_P(SocketIoLink, AbruptDropIsAnErrorWithoutAnyFrame)
{
    SioLink link(GetParam(), url());
    connect(link);
    ASSERT_TRUE(peer_->call({{"cmd", "drop"}}));
    ASSERT_TRUE(link.recorder().wait_kind("error"));
    auto closed = link.recorder().wait_kind("close");
    ASSERT_TRUE(closed);
    // No close frame arrived, so there is no code to report. The close event still comes, which
    // lets a client rely on it for cleaning up after either kind of ending.
    EXPECT_FALSE(closed->code);
    EXPECT_EQ(link.runner().wait(), std::optional<bool>(true));
    // Checked after the close event and the end of the runner, when no further frame can arrive
    // and change the counts.
    EXPECT_EQ(link.count(Kind::Disconnect), 0);
    EXPECT_EQ(link.count(Kind::EngineClose), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, SocketIoLink, ::testing::Values(Version::Eio3, Version::Eio4),
                         [](const ::testing::TestParamInfo<Version>& info) {
                             // Googletest allows only letters, digits and underscores in these
                             // names, so the "EIO=3" form that PrintTo writes could not serve
                             // here.
                             return "Eio" + std::to_string(traits(info.param).eio);
                         });

}  // namespace
