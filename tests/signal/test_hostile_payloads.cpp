// Hostile payloads on the trader's signal key, through a real mosquitto, the
// MQTT receiver and the main window's intake: none becomes a trade; each is
// refused with one log line by the window, or dropped by the receiver before
// it; the receiver goes on, no box opens, trading stays armed, and the valid
// signal published right after it is traded.
#include "signal_wait.h"
#include "window/window_fixture.h"

#include "get_signal.h"
#include "support/mosquitto.h"

#include <QObject>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace window_test;

namespace {

const std::string kTopic = "signals/hostile";
const std::string kValid = R"({"symbol": "EURUSD", "side": "buy"})";

struct HostileRow {
    const char* name;
    std::string payload;
    // What the window's refusal says; nullptr: the receiver drops the bytes
    // before they reach the window.
    const char* refusal;
};

void PrintTo(const HostileRow& row, std::ostream* os)
{
    *os << row.name;
}

std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// A record whose symbol and side are the given JSON texts.
std::string record(const std::string& symbol, const std::string& side = "\"buy\"")
{
    return "{\"symbol\": " + symbol + ", \"side\": " + side + "}";
}

const std::string kMegabyte(1 << 20, 'A');

const HostileRow kRows[] = {
    // Nesting past the parser's limit, alone and under a record that is
    // otherwise a valid signal.
    {"DeepList", nested(300), "nested too deeply"},
    {"DeepMemberOfAValidRecord", R"({"symbol": "EURUSD", "side": "buy", "extra": )" + nested(300) + "}",
     "nested too deeply"},
    // A megabyte: a valid record padded out, and a symbol that long.
    {"MegabytePayload", R"({"symbol": "EURUSD", "side": "buy", "pad": ")" + kMegabyte + "\"}", "too long"},
    {"MegabyteSymbol", record("\"" + kMegabyte + "\""), "too long"},
    // Numbers at and past what a double holds, where a text is read.
    {"HugeNumberAsSymbol", record("1e300"), "must be texts"},
    {"HugeNumberAlone", "1e300", "not a JSON object"},
    {"NaNAsSymbol", record("NaN"), "must be texts"},
    {"InfinityAsSide", record("\"EURUSD\"", "Infinity"), "must be texts"},
    {"MinusInfinityAsSide", record("\"EURUSD\"", "-Infinity"), "must be texts"},
    {"NaNAlone", "NaN", "not a JSON object"},
    // Wrong kinds: a number, a list, a record, null or a bool where a text
    // is read; a text where the record is read.
    {"NumberAsSymbol", record("12"), "must be texts"},
    {"ListAsSide", record("\"EURUSD\"", "[\"buy\"]"), "must be texts"},
    {"RecordAsSymbol", record(R"({"name": "EURUSD"})"), "must be texts"},
    {"NullAsSide", record("\"EURUSD\"", "null"), "must be texts"},
    {"BoolAsSymbol", record("true"), "must be texts"},
    {"RecordAsText", "\"" + std::string(R"({\"symbol\": \"EURUSD\", \"side\": \"buy\"})") + "\"",
     "not a JSON object"},
    // Bytes that are not UTF-8, inside a record that would otherwise trade.
    {"InvalidByteInSymbol", record("\"EUR\xff" "USD\""), nullptr},
    {"OverlongForm", record("\"\xc0\xaf" "EURUSD\""), nullptr},
    {"EncodedSurrogate", record("\"EUR\xed\xa0\x80USD\""), nullptr},
    {"CutSequenceAtTheEnd", kValid + "\xe2\x82", nullptr},
    // An escape that names half a surrogate pair is no text either.
    {"LoneSurrogateEscape", record(R"("\ud800EURUSD")"), "not JSON"},
};

class HostilePayload : public WindowTest, public ::testing::WithParamInterface<HostileRow> {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(broker.start()) << broker.log();
        denv.env.set("mqtt/port", QString::number(broker.port()));
        // Its texts go to the window as the window wires the receiver it
        // starts. Its error texts are left out: the window shows them in a
        // modal box, and a first connection that fails on a busy machine is
        // one the receiver tries again.
        receiver = std::make_unique<Signal>(QString::fromStdString(broker.host()), QString::fromStdString(kTopic));
        QObject::connect(receiver.get(), &Signal::get_signal, window.get(), &DuraZavuzovi::DashboardWindow::get_signal);
        QObject::connect(receiver.get(), &Signal::get_signal, &context,
                         [this](const QString& text) { handed_on.push_back(text.toStdString()); });
        receiver->start();
        ASSERT_TRUE(signal_test::wait_until(
            [this] {
                const std::string id = receiver->client_id();
                return !id.empty() && broker.log().find(id + " 2 " + kTopic + "\n") != std::string::npos;
            },
            20s))
            << broker.log();
    }
    void TearDown() override
    {
        receiver.reset();  // ends its session and its thread
        WindowTest::TearDown();
    }

    test_support::MosquittoBroker broker;
    std::unique_ptr<Signal> receiver;
    QObject context;
    std::vector<std::string> handed_on;  // texts the receiver handed to the window
};

}  // namespace

TEST_P(HostilePayload, IsNeverTradedAndTheNextSignalIs)
{
    const HostileRow& row = GetParam();
    arm(100);
    LogCapture log;

    ASSERT_TRUE(broker.publish(kTopic, row.payload, 2));
    ASSERT_TRUE(broker.publish(kTopic, kValid, 2));
    ASSERT_TRUE(adapter.wait_calls(1)) << "the valid signal after it was not traded";
    wait_trades_done();
    // The receiver hands texts on in their order: once the valid one is
    // counted, so is anything it handed on before.
    ASSERT_TRUE(signal_test::wait_until([this] { return !handed_on.empty() && handed_on.back() == kValid; }, 20s));

    EXPECT_EQ(trades_started(), 1u);
    const std::vector<BuyCall> calls = adapter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].symbol, "EURUSD");
    EXPECT_EQ(calls[0].direction, "call");

    const std::vector<std::string> refused = log.lines_with("signal dropped: ");
    if (row.refusal) {
        EXPECT_EQ(handed_on.size(), 2u);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find(row.refusal), std::string::npos) << refused[0];
        EXPECT_LT(refused[0].size(), 1000u) << "the log line quotes only the start of the text";
    } else {
        EXPECT_EQ(handed_on.size(), 1u) << "bytes that are not UTF-8 reached the window";
        EXPECT_TRUE(refused.empty());
    }
    EXPECT_TRUE(receiver->isRunning());
    EXPECT_TRUE(gv().Start.load());
    EXPECT_TRUE(boxes.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Payloads, HostilePayload, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });
