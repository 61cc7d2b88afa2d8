// Sending on the IQ Option connection: the exact bytes of the envelope and of
// the connection's own requests, the send lock (free after every failure,
// bypassed by the heartbeat answer, bounded by a deadline), the one reconnect
// after a failed send, and many threads sending at once.
#include "diroderorir/api.h"
#include "diroderorir/ws/client.h"
#include "platform/logging.h"
#include "support/iqoption_peer.h"
#include "support/pinned_clock.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using diroderorir::DIRoderoRIR;
using diroderorir::SendError;
using platform::Json;
using namespace std::chrono_literals;

// Records frames instead of writing them; can be told to fail every write.
class RecordingApi : public DIRoderoRIR {
public:
    using DIRoderoRIR::DIRoderoRIR;
    // Hands out a copy made under the lock, so a test can look through the frames while sender
    // threads are still adding to them.
    std::vector<std::string> frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Atomic because the test thread flips it while sender threads read it.
    std::atomic<bool> fail_writes{false};

protected:
    // Takes the place of the socket write, so the client pointer goes unused. Returning false
    // plays the part of a failed write, and a refused frame is not recorded: frames() holds only
    // what counted as sent.
    bool write_frame(diroderorir::ws::WebsocketClient*, const std::string& text) override
    {
        if (fail_writes)
            return false;
        // Sender threads may arrive here together. The failure check above comes first and needs
        // no lock, since the flag is atomic.
        std::lock_guard lock(mutex_);
        frames_.push_back(text);
        return true;
    }

private:
    // Guards frames_, which is touched only by write_frame() and frames().
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

// Fixture for sends that never reach a real socket: frames end up in RecordingApi. The settings
// are written before prepare_websocket() runs, so they are in place before any connection work
// starts.
class Send : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A reconnect in these tests meets a closed port, never the internet.
        env.set("iqoption/auth_host", "127.0.0.1:9");
        // Bounds how long a reconnect attempt may take, so a test that forces one does not hang.
        env.set("iqoption/connect_timeout_seconds", "5");
        api->prepare_websocket();
    }
    // The newest frame, or a readable marker when none was sent; calling back() on an empty vector
    // would be undefined. The marker makes a missing frame show up as a plain text mismatch.
    std::string last()
    {
        auto f = api->frames();
        return f.empty() ? std::string("<none>") : f.back();
    }
    // Tries the lock and gives it straight back, so the check leaves the state as it was. Call it
    // from a thread that does not hold the lock itself.
    bool lock_free(const std::shared_ptr<diroderorir::global_value::ConnectionState>& st)
    {
        if (!st->ssl_Mutex.try_lock())
            return false;
        st->ssl_Mutex.unlock();
        return true;
    }

    // Declared before api, so the settings exist before the api is made and outlast it: members
    // are destroyed in reverse order.
    test_support::TestEnv env;
    std::shared_ptr<RecordingApi> api = std::make_shared<RecordingApi>("127.0.0.1:9", "u@example.test", "pw");
};

// One request and the exact text it must put on the wire. The label becomes part of the test's
// name, so it must be unique and made of letters, digits and underscores.
struct EnvelopeCase {
    const char* label;
    std::function<void(DIRoderoRIR&)> send;
    const char* expected;
};

class Envelopes : public Send, public ::testing::WithParamInterface<EnvelopeCase> {};

// Compares text, not parsed JSON, so key order, the space after each colon and comma, and the way
// numbers are written count too.
TEST_P(Envelopes, ExactBytes)
{
    GetParam().send(*api);
    EXPECT_EQ(last(), GetParam().expected);
    // last() would not notice an extra frame sent before the expected one, so the number of frames
    // is checked as well.
    EXPECT_EQ(api->frames().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Send, Envelopes,
    ::testing::Values(
        EnvelopeCase{"balances",
                     [](DIRoderoRIR& a) {
                         // No request id is passed here, and the envelope still carries the key,
                         // with an empty text.
                         a.send_websocket_request("sendMessage", Json{{"name", "get-balances"}, {"version", "1.0"}});
                     },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"get-balances\", \"version\": \"1.0\"}, "
                     "\"request_id\": \"\"}"},
        EnvelopeCase{"request_id_is_text",
                     [](DIRoderoRIR& a) { a.send_websocket_request("sendMessage", Json{{"a", 1}}, "7"); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"a\": 1}, \"request_id\": \"7\"}"},
        EnvelopeCase{"body_kinds",
                     [](DIRoderoRIR& a) {
                         // Numbers keep their kind on the wire: 10.0 must not shrink to 10, and
                         // 1e-05 keeps its two-digit exponent.
                         a.send_websocket_request("x", Json::array({1, 2.5, 10.0, 1e-05, nullptr, true}));
                     },
                     "{\"name\": \"x\", \"msg\": [1, 2.5, 10.0, 1e-05, null, true], \"request_id\": \"\"}"},
        EnvelopeCase{"non_ascii_escaped",
                     [](DIRoderoRIR& a) { a.send_websocket_request("x", Json{{"n", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}); },
                     "{\"name\": \"x\", \"msg\": {\"n\": \"\\u00e9\\u20ac\\ud83d\\ude00\"}, \"request_id\": \"\"}"},
        EnvelopeCase{"init_all", [](DIRoderoRIR& a) { a.get_api_option_init_all(); },
                     "{\"name\": \"api_option_init_all\", \"msg\": \"\", \"request_id\": \"\"}"},
        EnvelopeCase{"init_all_v2", [](DIRoderoRIR& a) { a.get_api_option_init_all_v2(); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"get-initialization-data\", \"version\": "
                     "\"3.0\", \"body\": {}}, \"request_id\": \"\"}"},
        EnvelopeCase{"underlying", [](DIRoderoRIR& a) { a.get_digital_underlying(); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"get-underlying-list\", \"version\": \"2.0\", "
                     "\"body\": {\"type\": \"digital-option\"}}, \"request_id\": \"\"}"},
        EnvelopeCase{"reset_practice", [](DIRoderoRIR& a) { a.reset_training_balance(); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"reset-training-balance\", \"version\": "
                     "\"2.0\"}, \"request_id\": \"\"}"},
        EnvelopeCase{"set_options_number_id", [](DIRoderoRIR& a) { a.setOptions(7, true); },
                     "{\"name\": \"setOptions\", \"msg\": {\"sendResults\": true}, \"request_id\": \"7\"}"},
        EnvelopeCase{"user_settings", [](DIRoderoRIR& a) { a.set_user_settings(11); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"set-user-settings\", \"version\": \"1.0\", "
                     "\"body\": {\"name\": \"traderoom_gl_common\", \"version\": 3, \"config\": {\"balanceId\": "
                     "11}}}, \"request_id\": \"\"}"},
        EnvelopeCase{"routing_none_number_id",
                     [](DIRoderoRIR& a) { a.subscribeMessage_routingFilters_None("internal-billing.balance-changed", 7); },
                     "{\"name\": \"subscribeMessage\", \"msg\": {\"name\": \"internal-billing.balance-changed\", "
                     "\"version\": \"1.0\", \"params\": {\"routingFilters\": {}}}, \"request_id\": 7}"},
        EnvelopeCase{"position_changed_stream",
                     [](DIRoderoRIR& a) { a.subscribe_position_changed("position-changed", "digital-option", 3); },
                     "{\"name\": \"subscribeMessage\", \"msg\": {\"name\": \"position-changed\", \"version\": "
                     "\"1.0\", \"params\": {\"routingFilters\": {\"instrument_type\": \"digital-option\"}}}, "
                     "\"request_id\": \"3\"}"},
        EnvelopeCase{"portfolio_orders",
                     [](DIRoderoRIR& a) { a.portfolio("subscribeMessage", "portfolio.order-changed", "cfd", 99, 5, 6); },
                     "{\"name\": \"subscribeMessage\", \"msg\": {\"name\": \"portfolio.order-changed\", \"version\": "
                     "\"1.0\", \"params\": {\"routingFilters\": {\"instrument_type\": \"cfd\"}}}, \"request_id\": "
                     "\"\"}"},
        EnvelopeCase{"portfolio_positions_defaults",
                     [](DIRoderoRIR& a) { a.portfolio("sendMessage", "portfolio.get-positions", "forex"); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"portfolio.get-positions\", \"version\": "
                     "\"3.0\", \"body\": {\"instrument_type\": \"forex\", \"limit\": 1, \"offset\": 0}}, "
                     "\"request_id\": \"\"}"},
        EnvelopeCase{"portfolio_positions_text_limit",
                     [](DIRoderoRIR& a) { a.portfolio("sendMessage", "portfolio.get-positions", "forex", "", "25"); },
                     "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"portfolio.get-positions\", \"version\": "
                     "\"3.0\", \"body\": {\"instrument_type\": \"forex\", \"limit\": 25, \"offset\": 0}}, "
                     "\"request_id\": \"\"}"},
        EnvelopeCase{"portfolio_position_changed",
                     [](DIRoderoRIR& a) {
                         // Here the fourth argument, 11, goes out as the number user_balance_id.
                         // In the portfolio_orders case above, the 99 in the same place appears
                         // nowhere in the frame.
                         a.portfolio("subscribeMessage", "portfolio.position-changed", "digital-option", 11);
                     },
                     "{\"name\": \"subscribeMessage\", \"msg\": {\"name\": \"portfolio.position-changed\", "
                     "\"version\": \"2.0\", \"params\": {\"routingFilters\": {\"instrument_type\": \"digital-option\", "
                     "\"user_balance_id\": 11}}}, \"request_id\": \"\"}"},
        EnvelopeCase{"portfolio_position_changed_no_balance",
                     [](DIRoderoRIR& a) {
                         // With the balance left out, user_balance_id stays in the filter as an
                         // empty text instead of being dropped.
                         a.portfolio("unsubscribeMessage", "portfolio.position-changed", "forex");
                     },
                     "{\"name\": \"unsubscribeMessage\", \"msg\": {\"name\": \"portfolio.position-changed\", "
                     "\"version\": \"2.0\", \"params\": {\"routingFilters\": {\"instrument_type\": \"forex\", "
                     "\"user_balance_id\": \"\"}}}, \"request_id\": \"\"}"},
        EnvelopeCase{"authenticate_through_property",
                     [](DIRoderoRIR& a) { a.ssid()("abc", "4"); },
                     "{\"name\": \"authenticate\", \"msg\": {\"ssid\": \"abc\", \"protocol\": 3}, \"request_id\": "
                     "\"4\"}"}),
    [](const auto& info) { return std::string(info.param.label); });

// Captures the log at debug level while an authenticate frame goes out, then searches each
// captured line for the session id.
TEST_F(Send, TheSentFrameIsLoggedWithoutTheSessionId)
{
    std::vector<std::string> lines;
    std::mutex m;
    // The sink may be called from whichever thread logs, hence the lock around the shared vector.
    platform::log::set_sink([&](std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    });
    platform::log::set_logger_level("diroderorir.api", platform::log::Level::Debug);
    api->ssid()("abc-very-secret", "4");
    // The level and the sink are put back before the checks. The sink refers to the local vector
    // and mutex, so it must not stay installed once the test returns.
    platform::log::set_logger_level("diroderorir.api", std::nullopt);
    platform::log::set_sink({});
    std::lock_guard lock(m);
    // Without a captured line the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_EQ(line.find("abc-very-secret"), std::string::npos) << line;
}

// The first call has an unknown message name, the second a limit that is not a number; a numeric
// text such as "25" is accepted in the table above. The empty frame list shows that both are
// refused before writing.
TEST_F(Send, PortfolioRefusesUnknownNamesAndBadNumbersBeforeSending)
{
    EXPECT_THROW(api->portfolio("subscribeMessage", "portfolio.other", "cfd"), std::invalid_argument);
    EXPECT_THROW(api->portfolio("sendMessage", "portfolio.get-positions", "cfd", "", "abc"), std::invalid_argument);
    EXPECT_TRUE(api->frames().empty());
}

// The last argument, false, asks for a send without the lock. This thread already holds the lock,
// so a send that tried to take it could not get through.
TEST_F(Send, TheHeartbeatAnswerGoesOutWhileTheLockIsHeld)
{
    auto st = api->state();
    std::lock_guard hold(st->ssl_Mutex);
    api->send_websocket_request("heartbeat", Json{{"msg", 1}}, "", false);
    EXPECT_EQ(api->frames().size(), 1u);
}

// The check for no frames holds however the threads are scheduled: the sender has either not
// started yet or is waiting for the lock.
TEST_F(Send, ALockedSendWaitsForTheLockAndGoesOutAfterIt)
{
    auto st = api->state();
    st->ssl_Mutex.lock();
    std::thread sender([&] { api->send_websocket_request("sendMessage", Json{{"name", "late"}}); });
    // The sender cannot write while the lock is held; releasing it lets it through.
    EXPECT_TRUE(api->frames().empty());
    st->ssl_Mutex.unlock();
    sender.join();
    EXPECT_EQ(api->frames().size(), 1u);
}

// The state is fetched before the send and again after it, because the reconnect may put a new one
// in its place. The lock must be free in both.
TEST_F(Send, BothAttemptsFailingRaiseAndLeaveTheLockFree)
{
    auto first_state = api->state();
    api->fail_writes = true;
    EXPECT_THROW(api->send_websocket_request("sendMessage", Json{{"name", "x"}}), SendError);
    EXPECT_TRUE(lock_free(first_state));
    EXPECT_TRUE(lock_free(api->state()));
    // The reconnect gave up and left no socket running behind.
    EXPECT_FALSE(api->websocket_alive());
}

// The clock stands still unless advanced, so the back-off is measured exactly and does not depend
// on how fast the threads run.
TEST_F(Send, WhileTheBrokerIsDownFailingSendersShareOneReconnectWithABackOff)
{
    test_support::PinnedClock clock(std::chrono::seconds(1700000000));
    api->fail_writes = true;  // the broker is down; every reconnect fails
    // Runs the given number of threads, each sending the given number of times, and returns how
    // many sends raised SendError. Another exception type would leave the thread uncaught and end
    // the program.
    auto fail_sends = [&](int threads, int sends) {
        std::vector<std::thread> senders;
        std::atomic<int> raised{0};
        for (int t = 0; t < threads; ++t)
            senders.emplace_back([&] {
                for (int i = 0; i < sends; ++i) {
                    try {
                        api->send_websocket_request("sendMessage", Json{{"name", "get-order"}}, api->get_req_id());
                    } catch (const SendError&) {
                        ++raised;
                    }
                }
            });
        for (auto& s : senders)
            s.join();
        return raised.load();
    };
    // Four trade threads polling five times each: one reconnect in all.
    EXPECT_EQ(fail_sends(4, 5), 20);
    // Four threads times five sends give 20 errors, yet with the clock standing still only the
    // first failure may reconnect.
    EXPECT_EQ(api->sender_reconnects(), 1u);

    // After the first back-off (1 s) one more, then the back-off doubles.
    clock.clock().advance(std::chrono::milliseconds(999));
    // At 999 ms the one-second wait is not over, so these failures must not reconnect; the next
    // millisecond allows exactly one.
    fail_sends(2, 3);
    EXPECT_EQ(api->sender_reconnects(), 1u);
    clock.clock().advance(std::chrono::milliseconds(1));
    fail_sends(2, 3);
    EXPECT_EQ(api->sender_reconnects(), 2u);
    clock.clock().advance(std::chrono::milliseconds(1999));
    // The second wait is two seconds, counted from the second reconnect: 1999 ms is still too
    // early, 2000 ms is enough.
    fail_sends(2, 3);
    EXPECT_EQ(api->sender_reconnects(), 2u);
    clock.clock().advance(std::chrono::milliseconds(1));
    fail_sends(1, 1);
    EXPECT_EQ(api->sender_reconnects(), 3u);

    // A frame that goes out again ends the back-off: the next failure
    // reconnects at once.
    api->fail_writes = false;
    // One successful write clears the wait. The failure after it reconnects with no advance of the
    // clock, which takes the count from 3 to 4.
    api->send_websocket_request("sendMessage", Json{{"name", "get-order"}}, api->get_req_id());
    api->fail_writes = true;
    fail_sends(1, 1);
    EXPECT_EQ(api->sender_reconnects(), 4u);
}

// This thread keeps the lock until the sender has been joined, so the sender can only end by
// giving up on the one-second limit. Unlocking before the join would let the send go ahead and
// prove nothing about the deadline.
TEST_F(Send, ALockHeldTooLongEndsTheSendByItsDeadline)
{
    env.set("iqoption/send_lock_timeout_seconds", "1");
    api->fail_writes = true;  // the reconnect that follows cannot help either
    auto st = api->state();
    st->ssl_Mutex.lock();
    std::atomic<bool> raised{false};
    std::thread sender([&] {
        try {
            api->send_websocket_request("sendMessage", Json{{"name", "x"}});
        } catch (const SendError&) {
            raised = true;
        }
    });
    sender.join();
    st->ssl_Mutex.unlock();
    EXPECT_TRUE(raised);
}

// Getting a property only builds a callable request. The second pair of parentheses on
// get_balances() is what sends it.
TEST_F(Send, PropertiesMakeRequestsThatSendNothingUntilCalled)
{
    (void)api->get_order();
    (void)api->getprofile();
    (void)api->get_profile_ws();
    EXPECT_TRUE(api->frames().empty());
    api->state()->set_balance_id(22);
    api->get_balances()();
    EXPECT_EQ(api->frames().size(), 1u);
}

// Eight threads draw 200 ids each, and a duplicate would collapse in the set and leave fewer than
// 1600.
TEST_F(Send, RequestIdsAreUniqueAcrossThreads)
{
    std::mutex m;
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const std::string id = api->get_req_id();
                // Taken after the id is drawn, so the test's own lock does not put the concurrent
                // calls in line.
                std::lock_guard lock(m);
                ids.insert(id);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), 1600u);
    EXPECT_TRUE(ids.count("1"));
    // The next id being 1601 shows that the numbers ran from 1 without gaps, and that the free
    // function draws from the same counter as the member.
    EXPECT_EQ(diroderorir::global_value::get_req_id(*api->object_id()), "1601");
}

// ---- against the scripted broker ----

class SendToPeer : public ::testing::Test {
protected:
    // The peer has to be listening before its settings can be applied. A failed assertion here
    // keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.apply_settings(env);
    }
    test_support::TestEnv env;
    test_support::IqOptionPeer peer;
};

// connect() is never called, so the first write has no connection to go out on and the send itself
// must make one. The second wait_frame looks for a repeat of the probe within 300 ms and must find
// none.
TEST_F(SendToPeer, AFirstFailedSendConnectsAndSendsOnceOnTheNewConnection)
{
    diroderorir::ConnectOptions o;
    o.auto_logout = false;
    auto api = DIRoderoRIR::create(peer.host(), "u@example.test", "pw", o);
    api->send_websocket_request("sendMessage", Json{{"name", "probe"}}, "9");
    auto probe = peer.wait_frame("probe");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["text"], "{\"name\": \"sendMessage\", \"msg\": {\"name\": \"probe\"}, \"request_id\": \"9\"}");
    EXPECT_FALSE(peer.wait_frame("probe", {}, 300ms));
    EXPECT_TRUE(api->websocket_alive());
}

// Four threads send 25 frames each over one connection. Frames whose bytes were mixed would not
// parse, and a lost or doubled one would leave fewer than 100 distinct request ids.
TEST_F(SendToPeer, ManyThreadsSendWholeFrames)
{
    diroderorir::ConnectOptions o;
    o.auto_logout = false;
    auto api = DIRoderoRIR::create(peer.host(), "u@example.test", "pw", o);
    ASSERT_TRUE(api->connect().first);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                api->send_websocket_request("sendMessage", Json{{"name", "bulk"}, {"t", t}, {"i", i}},
                                            api->get_req_id());
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<std::string> seen;
    for (int n = 0; n < 100; ++n) {
        auto f = peer.wait_frame("bulk");
        ASSERT_TRUE(f) << n;
        auto parsed = platform::parse_json((*f)["text"].get<std::string>());
        ASSERT_TRUE(parsed);
        seen.insert((*parsed)["request_id"].get<std::string>());
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
