// The error-recording wrapper: what is printed, which box appears (always on
// the GUI thread) and what the call gives back, by error kind and text.
#include "global_value.h"
#include "platform/errors.h"
#include "startup/box_recorder.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace {

using global_value::Outcome;
using startup_test::BoxRecorder;

// Counts matches that do not overlap, since each search resumes behind the whole previous match:
// "aa" in "aaaa" gives 2. The part must not be empty, because an empty one is found again at the
// same position and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The closure keeps its own copy of the error under its exact type E, so each call throws a
// NetworkError as a NetworkError and not as a sliced base class. E need not be an exception class:
// thrower(42) throws a plain int.
template <class E>
std::function<void()> thrower(E error)
{
    return [error] { throw error; };
}

// Runs inner and, if it throws, raises a runtime_error with the text of outer that carries the
// caught error as its nested cause. If inner returns normally, so does the closure.
std::function<void()> nested(std::function<void()> inner, std::string outer)
{
    return [inner, outer] {
        try {
            inner();
        } catch (...) {
            // This has to be called inside the handler, because throw_with_nested takes the
            // exception being handled at that moment as the cause.
            std::throw_with_nested(std::runtime_error(outer));
        }
    };
}

struct Case {
    const char* name;
    std::function<void()> body;
    Outcome outcome;
    // For a Silent row this text must occur exactly once in the report, and for a Reported row it
    // must also be found in the box's informative text, so pick a piece that fits those counts
    // when adding a row.
    const char* must_print;  // a part of the report that must appear on the console
};

// Rows that match two rules fix the order of the rules: "Current browser version is 1; Close
// Thread" has to end as UpdateChrome, not as Silent. The nested row with a NetworkError below a
// runtime_error expects Silent, so the cause counts as well as the outermost error.
const Case kCases[] = {
    {"typed network error", thrower(platform::NetworkError("connection reset by peer")), Outcome::Silent,
     "connection reset by peer"},
    {"connection phrase", thrower(std::runtime_error("Failed to establish a new connection: [Errno 111]")),
     Outcome::Silent, "Errno 111"},
    {"resolver phrase", thrower(std::runtime_error("getaddrinfo failed for vendor.test")), Outcome::Silent,
     "vendor.test"},
    {"typed browser mismatch", thrower(platform::BrowserVersionError("driver 119 cannot drive 120")),
     Outcome::UpdateChrome, "driver 119"},
    {"browser phrase", thrower(std::runtime_error("session not created: Current browser version is 120.0")),
     Outcome::UpdateChrome, "Current browser version is 120.0"},
    {"thread told to close", thrower(platform::ThreadClosed()), Outcome::Silent, "Close Thread"},
    {"close text in a plain error", thrower(std::runtime_error("stopping: Close Thread")), Outcome::Silent,
     "stopping"},
    {"network wins over close", thrower(std::runtime_error("getaddrinfo failed; Close Thread")), Outcome::Silent,
     "getaddrinfo"},
    {"browser wins over close", thrower(std::runtime_error("Current browser version is 1; Close Thread")),
     Outcome::UpdateChrome, "Current browser"},
    {"anything else", thrower(std::out_of_range("list index out of range")), Outcome::Reported,
     "list index out of range"},
    {"not a std::exception", thrower(42), Outcome::Reported, "unknown error"},
    {"network cause under a plain error", nested(thrower(platform::NetworkError("refused")), "fetching the balance"),
     Outcome::Silent, "fetching the balance"},
    {"plain cause under a plain error", nested(thrower(std::logic_error("bad state")), "while trading"),
     Outcome::Reported, "The above exception was the direct cause"},
};

// GoogleTest finds this function through the namespace of Case and prints the row's name in its
// messages. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Recording : public ::testing::TestWithParam<Case> {
protected:
    // Built anew for each row before the test body runs, as GoogleTest creates one fixture object
    // per test.
    test_support::TestEnv env;
};

TEST_P(Recording, PrintsDecidesAndAnswers)
{
    const Case& c = GetParam();
    // Has to be in place before guarded runs: the usual presenter shows a modal box, and the test
    // would stand still until someone clicked it.
    BoxRecorder boxes;
    // The capture is ended right after the call and before the first assertion, so no early return
    // from a failed ASSERT can leave stdout captured for later tests.
    testing::internal::CaptureStdout();
    const auto result = global_value::guarded("unit.body", c.body);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(result.has_value());
    // The report sits between two "------" lines, first of all.
    ASSERT_EQ(out.rfind("------\n", 0), 0u) << out;
    // This can only match a later frame line. The opening one sits at position 0 and has no
    // newline before it.
    EXPECT_NE(out.find("\n------\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.must_print), std::string::npos) << out;
    EXPECT_NE(out.find("unit.body"), std::string::npos) << out;

    const std::vector<startup_test::ShownBox> shown = boxes.boxes();
    switch (c.outcome) {
    case Outcome::Silent:
        EXPECT_TRUE(shown.empty());
        // A count of one shows that a silent error is printed in the framed report and not
        // repeated, unlike the Reported case, where the report appears twice.
        EXPECT_EQ(occurrences(out, c.must_print), 1u) << out;
        break;
    case Outcome::UpdateChrome:
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].request.WindowTitle, "Error Message");
        EXPECT_EQ(shown[0].request.title, "Please Update Your Chrome");
        EXPECT_EQ(shown[0].request.info, "");
        EXPECT_EQ(shown[0].request.icon, QMessageBox::Critical);
        EXPECT_NE(out.find("\nprint mssssg\n"), std::string::npos) << out;
        break;
    case Outcome::Reported: {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].request.WindowTitle, "Error Message");
        EXPECT_EQ(shown[0].request.title, "Please Send TO Engineer");
        EXPECT_EQ(shown[0].request.icon, QMessageBox::Critical);
        const std::string info = shown[0].request.info.toStdString();
        EXPECT_NE(info.find(c.must_print), std::string::npos) << info;
        // The whole report, printed twice (once framed, once more for the box).
        EXPECT_EQ(occurrences(out, info), 2u) << out;
        break;
    }
    // No row expects Returned, as each body throws. Landing here means that the table is wrong, so
    // the test fails.
    case Outcome::Returned:
        FAIL();
    }
    if (!shown.empty()) {
        EXPECT_EQ(shown[0].thread, QCoreApplication::instance()->thread());
    }
}

INSTANTIATE_TEST_SUITE_P(ByKindAndText, Recording, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique. "not a std::exception"
                             // becomes "not_a_std__exception", so two row names must not differ in
                             // punctuation alone. The cast to unsigned char is needed because
                             // isalnum is undefined for negative values.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(ErrorRecording, ClassifyFollowsTheFirstMatchingRule)
{
    // The error itself matches no typed rule, so in the calls below the text argument alone
    // decides.
    const auto plain = std::make_exception_ptr(std::runtime_error("x"));
    // The text holds both a network phrase and the browser phrase. Silent shows that the network
    // rule is asked first; the next line does the same for browser before close.
    EXPECT_EQ(global_value::classify(plain, "x getaddrinfo failed Current browser version is"), Outcome::Silent);
    EXPECT_EQ(global_value::classify(plain, "Current browser version is Close Thread"), Outcome::UpdateChrome);
    EXPECT_EQ(global_value::classify(plain, "Close Thread"), Outcome::Silent);
    // Matching is case-sensitive: in lower case the close text is no longer recognised and the
    // error counts as an ordinary one.
    EXPECT_EQ(global_value::classify(plain, "close thread"), Outcome::Reported);
}

TEST(ErrorRecording, SecretsInTheReportAreMaskedOnConsoleAndInTheBox)
{
    test_support::TestEnv env;
    BoxRecorder boxes;
    testing::internal::CaptureStdout();
    global_value::guarded("unit.login", [] {
        // The secrets sit in a JSON fragment inside ordinary message text. Both values have to
        // disappear from the console and the box, while the words around them stay readable, which
        // the last check of this test covers.
        throw std::runtime_error(R"(unexpected reply {"ssid": "s3cr3t-ssid-value", "password": "hunter2pw"})");
    });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(boxes.count(), 1u);
    const std::string info = boxes.boxes()[0].request.info.toStdString();
    for (const char* secret : {"s3cr3t-ssid-value", "hunter2pw"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(info.find(secret), std::string::npos) << info;
    }
    EXPECT_NE(info.find("unexpected reply"), std::string::npos);
}

TEST(ErrorRecording, ResultsPassThroughUnchanged)
{
    EXPECT_EQ(global_value::guarded("unit", [] { return 7; }), std::optional<int>(7));
    EXPECT_EQ(global_value::guarded("unit", [] { return std::string("ok"); }), std::optional<std::string>("ok"));
    bool ran = false;
    // A body without a result still gives a filled optional, so the caller can tell a completed
    // call from a failed one.
    EXPECT_TRUE(global_value::guarded("unit", [&] { ran = true; }).has_value());
    EXPECT_TRUE(ran);
}

TEST(ErrorRecording, ChromeCaseGivesTheFallbackOtherFailuresGiveNull)
{
    test_support::TestEnv env;
    BoxRecorder boxes;
    using Six = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                           std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    // Six empty optionals in a tuple are still a value. Wrapped in the fallback they make a filled
    // optional, which differs from the empty optional that the other failures give.
    const Six six_nulls{};
    testing::internal::CaptureStdout();
    auto chrome = global_value::guarded(
        "browser.login", []() -> Six { throw platform::BrowserVersionError("Current browser version is 99"); },
        std::optional<Six>(six_nulls));
    auto other = global_value::guarded(
        "browser.login", []() -> Six { throw std::runtime_error("element not found"); },
        std::optional<Six>(six_nulls));
    auto closed = global_value::guarded(
        "browser.login", []() -> Six { throw platform::ThreadClosed(); }, std::optional<Six>(six_nulls));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(chrome.has_value());
    EXPECT_EQ(*chrome, six_nulls);
    EXPECT_FALSE(other.has_value());
    EXPECT_FALSE(closed.has_value());
    // Two boxes for three failures: the browser mismatch and the missing element each show one,
    // while ThreadClosed stays silent.
    EXPECT_EQ(boxes.count(), 2u);
}

TEST(TracebackRecord, ExtraSignalArgumentsAreDropped)
{
    int calls = 0;
    auto slot = global_value::traceback_record("DashboardWindow.start_b_get", [&] { ++calls; });
    // The wrapped function takes no arguments, so whatever a signal sends along is cut off. All
    // three call shapes have to compile and reach it.
    slot(true);          // a button's checked state
    slot(3, "extra");    // an index and more
    slot();
    EXPECT_EQ(calls, 3);

    std::vector<std::pair<int, int>> seen;
    auto two = global_value::traceback_record("two", [&](int a, int b) { seen.emplace_back(a, b); });
    // Only the surplus at the end is dropped: of 1, 2, 3 the function gets 1 and 2.
    two(1, 2, 3);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 2}}));
}

TEST(TracebackRecord, FewerArgumentsThanDeclaredUseTheDefaults)
{
    std::vector<std::pair<int, int>> seen;
    // Default arguments are not part of a function's type, so the wrapper has to call the lambda
    // itself with the arguments at hand. Storing it as a std::function<void(int, int)> would lose
    // b = 5 and break fn(1).
    auto fn = global_value::traceback_record("defaults", [&](int a, int b = 5) { seen.emplace_back(a, b); });
    fn(1);
    fn(1, 2);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 5}, {1, 2}}));
}

TEST(TracebackRecord, ResultIsOptionalAndErrorsAreRecorded)
{
    test_support::TestEnv env;
    BoxRecorder boxes;
    auto ok = global_value::traceback_record("ok", [](int x) { return x * 2; });
    EXPECT_EQ(ok(21, "ignored"), std::optional<int>(42));
    auto bad = global_value::traceback_record("bad", [](int) -> int { throw std::runtime_error("boom"); });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(bad(1).has_value());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("boom"), std::string::npos);
    EXPECT_EQ(boxes.count(), 1u);
}

TEST(ErrorRecording, BoxFromAWorkerThreadAppearsOnTheGuiThreadAndTheWorkerDoesNotWait)
{
    test_support::TestEnv env;
    BoxRecorder boxes;
    testing::internal::CaptureStdout();
    // Starts out filled, so that finding it empty after the join proves that guarded returned an
    // empty optional and that the assignment took place.
    std::optional<std::monostate> result{std::monostate{}};
    // The worker ends while the GUI thread handles no events: it did not wait
    // for the box.
    std::thread worker([&] { result = global_value::guarded("worker.run", [] { throw std::runtime_error("w1"); }); });
    // The GUI thread is blocked here and handles no events. If guarded waited in the worker for
    // its box, neither thread could go on and the test would hang.
    worker.join();
    EXPECT_FALSE(result.has_value());
    // The box is still queued for the GUI thread; only the event loop run by wait_for below
    // delivers it.
    EXPECT_EQ(boxes.count(), 0u);

    std::thread second([&] { global_value::guarded("worker.run", [] { throw std::runtime_error("w2"); }); });
    second.join();
    ASSERT_TRUE(boxes.wait_for(2));
    testing::internal::GetCapturedStdout();
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& box : shown) {
        EXPECT_EQ(box.thread, QCoreApplication::instance()->thread());
        EXPECT_EQ(box.request.title, "Please Send TO Engineer");
    }
    // The order is certain because the first worker was joined before the second one started, so
    // its box was queued earlier.
    EXPECT_TRUE(shown[0].request.info.contains("w1"));
    EXPECT_TRUE(shown[1].request.info.contains("w2"));
}

TEST(ErrorRecording, WorkerThreadClosedEndsWithoutABox)
{
    test_support::TestEnv env;
    BoxRecorder boxes;
    testing::internal::CaptureStdout();
    QThread* worker = QThread::create([] { global_value::guarded("Period_update_balance.run", [] {
        throw platform::ThreadClosed();
    }); });
    worker->start();
    // The test must not go on to the delete if the thread is still running, because destroying a
    // running QThread aborts the program.
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    // Delivers a box the worker might have queued. Without this step the count would be 0 even if
    // one were waiting.
    QCoreApplication::processEvents();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_NE(out.find("Close Thread"), std::string::npos);
}

}  // namespace
