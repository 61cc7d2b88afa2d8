// The WebSocket client against a real npm ws server over TLS with the test CA:
// round trips, refusals, closes and drops, reruns on the same object, sends
// from other threads, handshake headers, pings and an HTTP proxy.
#include "platform/websocket_app.h"

#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/tinyproxy.h"
#include "support/websocket_recorder.h"

#include <QByteArray>
#include <QNetworkProxy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Json;
using platform::WebSocketApp;
using test_support::PeerProcess;
using test_support::TestCa;
using test_support::TestEnv;
using Event = test_support::WsEvent;
using Recorder = test_support::WsRecorder;
using Runner = test_support::WsRunner;
using namespace std::chrono_literals;

// Given to the peer waits as their limit. It is an upper bound for a slow machine, not a delay
// that a passing test has to sit through.
constexpr auto kWait = 20s;

// Commands and events of the peer are JSON, which cannot hold arbitrary bytes, so binary payloads
// travel as base64. The conversion takes the string's length, so zero bytes inside it survive.
std::string b64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

bool is_error(const Event& e)
{
    return e.kind == "error";
}

// Googletest builds a new fixture for each test, so every test has its own peer process and the
// peer's client ids start again at 1. The environment is declared before the peer and therefore
// outlives it on destruction.
class WebSocketAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before a test opens a wss connection: the peer's certificate comes from the
        // test CA, and without this setting the handshake ends in "certificate verify failed", as
        // one of the failure cases below shows.
        env_.set("tls/ca_bundle", QString::fromStdString(TestCa::instance().ca_file()));
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the
        // ports for granted.
        ASSERT_TRUE(peer_.start()) << peer_.error();
    }

    std::string wss_url(const std::string& path = "/echo/websocket") const
    {
        return "wss://127.0.0.1:" + std::to_string(peer_.port("wss_port")) + path;
    }
    std::string ws_url(const std::string& path = "/") const
    {
        return "ws://127.0.0.1:" + std::to_string(peer_.port("ws_port")) + path;
    }
    // Waits for the peer to see the n-th connection (1-based, peer client id).
    std::optional<Json> wait_connection(PeerProcess& peer, int client)
    {
        return peer.wait_event("connection", kWait, [client](const Json& j) { return j["client"] == client; });
    }
    // Matches the whole text of a text frame. A binary frame with the same bytes does not count,
    // so this also proves which frame type was sent.
    std::optional<Json> wait_peer_text(const std::string& text)
    {
        return peer_.wait_event("message", kWait, [&](const Json& j) {
            return j["binary"] == false && j["text"] == text;
        });
    }

    TestEnv env_;
    PeerProcess peer_{"ws_peer.js"};
};

TEST_F(WebSocketAppTest, RoundTripOverTlsWithTheTestCa)
{
    // Has to come before the run starts: the peer then sends the greeting right at the connection,
    // which lets the test check that the open handler still comes first.
    ASSERT_TRUE(peer_.call({{"cmd", "greet"}, {"text", "hello from peer"}}));
    WebSocketApp app(wss_url("/echo/websocket?x=1"));
    Recorder rec;
    rec.attach(app);
    // Set after attach(), so it takes the place of the recorder's own open handler and has to
    // record "open" itself.
    app.on_open = [&rec](WebSocketApp& a) {
        rec.add({"open"});
        // On the receive thread: written at once.
        rec.add({"sent-in-open", {}, a.send("first from on_open")});
    };
    // No run has started yet, so there is no socket: send() reports false, and the peer must see
    // "first from on_open" as its first text.
    EXPECT_FALSE(app.send("too early"));
    // The run goes on in its own thread, while this one drives the peer and checks. Declared after
    // the app and the recorder, the runner is destroyed before them.
    Runner run(app);

    auto conn = wait_connection(peer_, 1);
    ASSERT_TRUE(conn) << peer_.error();
    EXPECT_EQ((*conn)["path"], "/echo/websocket?x=1");
    EXPECT_EQ((*conn)["secure"], true);
    ASSERT_TRUE(wait_peer_text("first from on_open"));
    ASSERT_TRUE(rec.wait_text("hello from peer"));
    // The open handler ran before the greeting that came with the handshake was read.
    ASSERT_GE(rec.events().size(), 3u);
    EXPECT_EQ(rec.events()[0].kind, "open");
    EXPECT_EQ(rec.events()[1].kind, "sent-in-open");
    EXPECT_TRUE(rec.events()[1].binary);  // send() gave true
    EXPECT_TRUE(app.is_open());

    // Holds UTF-8 sequences of two, three and four bytes. The literal is split before "de" because
    // a hex escape takes every hex digit that follows: "\xb6de" would be read as one escape that
    // is too large for a char.
    const std::string unicode = "\xc3\xbcnic\xc3\xb6" "de \xe2\x9c\x93 \xf0\x9f\x98\x80";
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: 4 escaped bytes, 7 for " binary" and 1 for the newline make 12. The bytes ff and
    // fe are never valid UTF-8, so this could not pass as a text frame.
    const std::string bytes("\x00\x01\xff\xfe binary\n", 12);
    ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"text", unicode}}));
    ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"base64", b64(bytes)}}));
    auto text = rec.wait_text(unicode);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->binary);
    auto bin = rec.wait([&](const Event& e) { return e.kind == "message" && e.binary; });
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->data, bytes);

    EXPECT_TRUE(app.send(unicode));
    EXPECT_TRUE(app.send(bytes, true));
    ASSERT_TRUE(wait_peer_text(unicode));
    auto peer_bin = peer_.wait_event("message", kWait, [](const Json& j) { return j["binary"] == true; });
    ASSERT_TRUE(peer_bin);
    EXPECT_EQ((*peer_bin)["base64"], b64(bytes));

    // Codes from 4000 to 4999 are left to applications by the WebSocket protocol, so 4000 on the
    // peer's side can only be the one given here.
    app.close(4000, "done here");
    // The result says whether the run ever got an open socket, not how it ended. Comparing with a
    // filled optional also fails the test when the wait gives no result at all.
    ASSERT_EQ(run.wait(), std::optional<bool>(true));
    auto peer_close = peer_.wait_event("close");
    ASSERT_TRUE(peer_close);
    EXPECT_EQ((*peer_close)["code"], 4000);
    EXPECT_EQ((*peer_close)["reason"], "done here");
    // Our own close: no close frame of the peer's was read.
    auto closed = rec.wait_kind("close");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->code);
    EXPECT_FALSE(closed->reason);
    EXPECT_EQ(rec.count("error"), 0);
    // Nothing may be reported after "close": it is the last event of a run.
    EXPECT_EQ(rec.kinds().back(), "close");
    EXPECT_FALSE(app.is_open());
    EXPECT_FALSE(app.send("after the run"));
}

TEST_F(WebSocketAppTest, PlainWebSocketEchoes)
{
    ASSERT_TRUE(peer_.call({{"cmd", "echo"}, {"on", true}}));
    WebSocketApp app(ws_url());
    Recorder rec;
    rec.attach(app);
    Runner run(app);
    ASSERT_TRUE(rec.wait_kind("open"));
    auto conn = wait_connection(peer_, 1);
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)["secure"], false);
    EXPECT_TRUE(app.send("echo me"));
    ASSERT_TRUE(rec.wait_text("echo me"));
    app.close();
    EXPECT_EQ(run.wait(), std::optional<bool>(true));
}

TEST_F(WebSocketAppTest, FailedConnectsReportOneErrorThenClose)
{
    const TestCa& ca = TestCa::instance();
    // These two peers differ from the fixture's only in the certificate they present: one is
    // signed by a CA outside the bundle, the other is issued for a different host.
    PeerProcess untrusted("ws_peer.js", {"--cert", ca.untrusted().cert, "--key", ca.untrusted().key});
    PeerProcess wrong_host("ws_peer.js", {"--cert", ca.wrong_host().cert, "--key", ca.wrong_host().key});
    ASSERT_TRUE(untrusted.start()) << untrusted.error();
    ASSERT_TRUE(wrong_host.start()) << wrong_host.error();
    const int closed_port = test_support::closed_port();
    const std::string missing_bundle = env_.path("no-such-bundle.pem").toStdString();

    // One way to fail. The "before" hook changes the surroundings, meaning settings or the peer,
    // and "adjust" changes the options of this one connection; either may be null.
    struct Case {
        std::string name;
        std::string url;
        std::string error_part;
        std::function<void(WebSocketApp::Options&)> adjust;
        std::function<void()> before;
    };
    // Each error part is a fragment, so the rest of the message may vary. In the per-run bundle
    // case the setting still names the right CA, so the failure proves that the option replaces
    // the setting instead of adding to it. The refusal is asked of the fixture's peer late in the
    // list, and the one case after it does not use that peer.
    const std::vector<Case> cases = {
        {"untrusted CA", "wss://127.0.0.1:" + std::to_string(untrusted.port()) + "/", "certificate verify failed",
         nullptr, nullptr},
        {"wrong host name", "wss://127.0.0.1:" + std::to_string(wrong_host.port()) + "/",
         "certificate verify failed", nullptr, nullptr},
        {"test CA not in the system store", wss_url(), "certificate verify failed", nullptr,
         [this] { env_.set("tls/ca_bundle", ""); }},
        {"CA bundle given per run is the only trust", wss_url(), "certificate verify failed",
         [&](WebSocketApp::Options& o) { o.ca_bundle = ca.untrusted().cert; }, nullptr},
        {"missing CA bundle", wss_url(), "cannot read the CA bundle",
         [&](WebSocketApp::Options& o) { o.ca_bundle = missing_bundle; }, nullptr},
        {"nobody listening", "ws://127.0.0.1:" + std::to_string(closed_port) + "/", "refused", nullptr, nullptr},
        {"handshake refused", wss_url(), "403", nullptr,
         [this] { ASSERT_TRUE(peer_.call({{"cmd", "refuse"}, {"status", 403}})); }},
        {"not a WebSocket address", "http://127.0.0.1:1/x", "invalid WebSocket address", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for every case, because a case's "before" may replace it and the change would
        // carry over into the next one. It must come ahead of that hook, or it would undo the
        // hook's work.
        env_.set("tls/ca_bundle", QString::fromStdString(ca.ca_file()));
        if (c.before)
            c.before();
        WebSocketApp::Options options;
        if (c.adjust)
            c.adjust(options);
        WebSocketApp app(c.url, options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        // False because the socket never opened in this run.
        ASSERT_EQ(run.wait(), std::optional<bool>(false));
        // The exact list also shows that "open" is not reported and that one failure is not
        // reported twice, for example once for TLS and once for the socket.
        EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"error", "close"}));
        auto error = rec.wait(is_error);
        ASSERT_TRUE(error);
        EXPECT_NE(error->data.find(c.error_part), std::string::npos) << error->data;
        auto closed = rec.wait_kind("close");
        ASSERT_TRUE(closed);
        // No close frame was read, so there is neither a code nor a reason, and none is made up
        // from the error.
        EXPECT_FALSE(closed->code);
        EXPECT_FALSE(closed->reason);
    }
    // Shows that the 403 came from the peer's answer and not from some failure on the way to it.
    EXPECT_TRUE(peer_.wait_event("refused", kWait, [](const Json& j) { return j["status"] == 403; }));
}

TEST_F(WebSocketAppTest, ServerCloseGivesItsCodeAndReasonOnTheSameObject)
{
    // What the peer is told to do and what on_close must then give. An empty reason is expected as
    // no value, not as an empty string.
    struct Case {
        Json command;
        std::optional<int> code;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {{{"cmd", "close"}, {"code", 4001}, {"reason", "bye now"}}, 4001, "bye now"},
        {{{"cmd", "close"}, {"code", 1000}}, 1000, std::nullopt},
        {{{"cmd", "close"}, {"code", 1001}, {"reason", "going \xc3\xa0 way"}}, 1001, "going \xc3\xa0 way"},
        // A frame with no status: QtWebSockets reports it as a normal closure.
        {{{"cmd", "close"}}, 1000, std::nullopt},
    };
    // One object serves all four runs, so anything left over from one close, such as a code or a
    // reason, would show up in the next.
    WebSocketApp app(wss_url());
    const auto id = app.id();
    // The peer goes on counting connections across the runs, so run n of this object is client n:
    // 1 to 4 here.
    int client = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.dump());
        // A new recorder for each run: attach() points the handlers at it, so the waits below
        // cannot be satisfied by events of an earlier run.
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        // Both ends have to be connected before the command goes out, or the peer might have no
        // client to close.
        ASSERT_TRUE(rec.wait_kind("open"));
        ASSERT_TRUE(wait_connection(peer_, ++client));
        ASSERT_TRUE(peer_.call(c.command));
        // A close by the server is a normal end: the socket was open, so the run gives true and no
        // error is recorded.
        ASSERT_EQ(run.wait(), std::optional<bool>(true));
        auto closed = rec.wait_kind("close");
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->code, c.code);
        EXPECT_EQ(closed->reason, c.reason);
        EXPECT_EQ(rec.count("error"), 0);
        // The id belongs to the object, not to the connection, and stays the same over reruns.
        EXPECT_EQ(app.id(), id);
    }
}

TEST_F(WebSocketAppTest, AbruptDropThenSecondRunOnTheSameObjectAndThread)
{
    WebSocketApp app(wss_url());
    Recorder rec;
    rec.attach(app);
    // Stays -1 until the first run has returned. It is atomic because the runner's thread writes
    // it and the test's thread reads it.
    std::atomic<int> first{-1};
    // Both runs happen one after the other on the same thread, so this also covers leftovers in
    // thread-bound state such as an event loop. What run.wait() gives is the second run's result.
    Runner run(app, [&] {
        first = app.run_forever() ? 1 : 0;
        return app.run_forever();
    });
    ASSERT_TRUE(rec.wait_kind("open"));
    ASSERT_TRUE(wait_connection(peer_, 1));
    // The peer cuts the connection without a close frame, so the client must report an error first
    // and then a close with no code.
    ASSERT_TRUE(peer_.call({{"cmd", "drop"}}));

    auto error = rec.wait(is_error);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->data.empty());
    auto closed = rec.wait_kind("close");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->code);
    EXPECT_FALSE(closed->reason);

    ASSERT_TRUE(rec.wait_kind("open", 2));
    ASSERT_TRUE(wait_connection(peer_, 2));
    // Already set at this point: the second "open" can only come after the first run returned and
    // its result was stored. It is 1 because that run had been open before the drop.
    EXPECT_EQ(first.load(), 1);
    EXPECT_TRUE(app.send("second life"));
    ASSERT_TRUE(wait_peer_text("second life"));
    ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"text", "still here"}}));
    ASSERT_TRUE(rec.wait_text("still here"));
    app.close();
    EXPECT_EQ(run.wait(), std::optional<bool>(true));
    // The single "message" is "still here". The text "second life" went the other way and leaves
    // no event on this side.
    EXPECT_EQ(rec.kinds(),
              (std::vector<std::string>{"open", "error", "close", "open", "message", "close"}));
}

TEST_F(WebSocketAppTest, RerunFromInsideOnClose)
{
    WebSocketApp app(wss_url());
    Recorder rec;
    rec.attach(app);
    // Limits the rerun to the first close. Without it the close of the nested run would start yet
    // another run, and so on without end.
    std::atomic<int> closes{0};
    // Written on the runner's thread without a lock, so it may be read only after run.wait() has
    // returned.
    std::optional<bool> nested;
    app.on_close = [&](WebSocketApp& a, std::optional<int> code, std::optional<std::string> reason) {
        // Recorded before the rerun starts. Recorded afterwards, this close would come behind all
        // events of the nested run.
        rec.add({"close", {}, false, code, reason});
        if (++closes == 1) {
            // The previous socket is gone; the same object connects again here.
            EXPECT_FALSE(a.is_open());
            EXPECT_FALSE(a.send("between runs"));
            // Blocks inside the handler for the whole second connection. The drop brings closes to
            // 1 and starts this run; app.close() then ends it, its own on_close brings closes to 2
            // and returns at once, this call gives true, and only then does the outer run return.
            nested = a.run_forever();
        }
    };
    Runner run(app);
    ASSERT_TRUE(rec.wait_kind("open"));
    ASSERT_TRUE(wait_connection(peer_, 1));
    ASSERT_TRUE(peer_.call({{"cmd", "drop"}}));

    ASSERT_TRUE(rec.wait_kind("open", 2));
    ASSERT_TRUE(wait_connection(peer_, 2));
    EXPECT_TRUE(app.send("from the rerun"));
    ASSERT_TRUE(wait_peer_text("from the rerun"));
    ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"text", "to the rerun"}}));
    ASSERT_TRUE(rec.wait_text("to the rerun"));
    // Closed from here, the rerun ends, then the outer run.
    app.close();
    ASSERT_EQ(run.wait(), std::optional<bool>(true));
    EXPECT_EQ(nested, std::optional<bool>(true));
    EXPECT_EQ(closes.load(), 2);
    EXPECT_EQ(rec.kinds(),
              (std::vector<std::string>{"open", "error", "close", "open", "message", "close"}));
}

TEST_F(WebSocketAppTest, SendFromOtherThreadsNeverWaitsForTheReceiveThread)
{
    WebSocketApp app(wss_url());
    Recorder rec;
    rec.attach(app);
    // The receive handler takes a lock that the sender holds while it sends,
    // as the broker clients' send lock does.
    std::mutex send_lock;
    app.on_message = [&](WebSocketApp&, const std::string& data, bool binary) {
        // Recorded before the lock is tried, so the test can tell that the handler has been
        // entered although it cannot get any further.
        rec.add({"in-handler"});
        std::lock_guard<std::mutex> lock(send_lock);
        rec.add({"message", data, binary});
    };
    Runner run(app);
    ASSERT_TRUE(rec.wait_kind("open"));
    ASSERT_TRUE(wait_connection(peer_, 1));

    {
        // Taken before the peer sends, or the handler could get the lock first and never block.
        std::unique_lock<std::mutex> held(send_lock);
        ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"text", "blocks the handler"}}));
        // The receive thread now waits for send_lock inside its handler.
        ASSERT_TRUE(rec.wait_kind("in-handler"));

        // A second recorder serves as a signal between threads: its wait gives up after a while,
        // where joining a stuck sender would hang the test.
        Recorder sent;
        std::thread sender([&] { sent.add({"sent", {}, app.send("while the handler waits")}); });
        auto done = sent.wait_kind("sent");
        held.unlock();  // whatever happened, let the receive thread go on
        // Joined only after the lock is free, because a send() that waits for the receive thread
        // could not finish before that. It must also come before the assertion below: that one
        // returns from the test on failure, and destroying a thread not yet joined ends the
        // process.
        sender.join();
        ASSERT_TRUE(done) << "send() waited for the receive thread";
        EXPECT_TRUE(done->binary);
    }
    ASSERT_TRUE(wait_peer_text("while the handler waits"));
    ASSERT_TRUE(rec.wait_text("blocks the handler"));

    // Many senders at once: every frame arrives, each sender's in its order.
    constexpr int kThreads = 4, kFrames = 50;
    std::vector<std::thread> senders;
    // Each true from send() adds 1, so 4 senders with 50 frames each must reach 200.
    std::atomic<int> accepted{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i)
                accepted += app.send("t" + std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(accepted.load(), kThreads * kFrames);
    // The next frame number expected from each sender; a sender not seen yet starts at 0.
    std::map<int, int> next;
    for (int n = 0; n < kThreads * kFrames; ++n) {
        // Each call has to give a further message, not the same one again. The default covers
        // events without a "text" field, and only texts starting with "t" are taken, which leaves
        // out the earlier ones.
        auto m = peer_.wait_event("message", kWait, [](const Json& j) {
            return j.value("text", std::string()).rfind("t", 0) == 0;
        });
        ASSERT_TRUE(m) << "frame " << n;
        std::string text = (*m)["text"];
        // For "t2:17" the colon is at index 2, so the sender is substr(1, 1), which is "2", and
        // the frame is everything from index 3, which is "17".
        int t = std::stoi(text.substr(1, text.find(':') - 1));
        int i = std::stoi(text.substr(text.find(':') + 1));
        // Frames of different senders may mix freely, but within one sender a lost, repeated or
        // swapped frame breaks the count.
        EXPECT_EQ(i, next[t]++) << text;
    }
    app.close();
    EXPECT_EQ(run.wait(), std::optional<bool>(true));
}

TEST_F(WebSocketAppTest, SendTellsWhetherTheSocketWasOpen)
{
    WebSocketApp app(wss_url());
    Recorder rec;
    rec.attach(app);
    EXPECT_FALSE(app.send("before any run"));
    {
        Runner run(app);
        ASSERT_TRUE(rec.wait_kind("open"));
        EXPECT_TRUE(app.send("open"));
        app.close();
        // False from the moment close() returns, without waiting for the closing handshake. A
        // caller is therefore never told that a frame was accepted after its own close.
        EXPECT_FALSE(app.send("after close was asked"));
        EXPECT_FALSE(app.send("after close was asked", true));
        app.close();  // twice is harmless
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
    }
    EXPECT_FALSE(app.send("after the run"));
    // The frame sent just before close() still arrives: closing does not throw away what was
    // already accepted.
    ASSERT_TRUE(wait_peer_text("open"));
    auto closed = peer_.wait_event("close");
    ASSERT_TRUE(closed);
    // The code that close() sends when called without arguments.
    EXPECT_EQ((*closed)["code"], 1000);
}

TEST_F(WebSocketAppTest, CloseBeforeOrWhileConnectingEndsTheRun)
{
    // The kernel completes the connection, but nobody answers: a handshake
    // that never ends.
    const test_support::LoopbackPort silent(test_support::LoopbackPort::Mode::Listening);
    ASSERT_GT(silent.port(), 0);
    const std::string silent_url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/";
    WebSocketApp::Options no_deadline;
    // Zero turns the deadline off, so only close() can end the first run below; with a deadline, a
    // close that does nothing could go unnoticed.
    no_deadline.connect_timeout_s = 0;

    {
        SCOPED_TRACE("close while the handshake hangs");
        WebSocketApp app(silent_url, no_deadline);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        // May fall before the run has started or in the middle of the handshake, since the
        // runner's thread is not waited for. Both must end the run, so the checks leave open
        // whether an error is recorded and only demand no "open" and a final "close".
        app.close();
        EXPECT_EQ(run.wait(), std::optional<bool>(false));
        EXPECT_EQ(rec.count("open"), 0);
        EXPECT_EQ(rec.kinds().back(), "close");
    }
    {
        SCOPED_TRACE("handshake deadline");
        WebSocketApp::Options options;
        // Short enough to keep the test quick. Nobody calls close() here, so the deadline alone
        // must end the run, this time with an error.
        options.connect_timeout_s = 0.3;
        WebSocketApp app(silent_url, options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        EXPECT_EQ(run.wait(), std::optional<bool>(false));
        EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"error", "close"}));
        auto error = rec.wait(is_error);
        ASSERT_TRUE(error);
        EXPECT_NE(error->data.find("handshake timed out"), std::string::npos) << error->data;
    }
    {
        SCOPED_TRACE("close before the run started; the run after it connects");
        WebSocketApp app(wss_url());
        Recorder rec;
        rec.attach(app);
        // Asked for while no run exists, the close is remembered and used up by the next run: that
        // one ends with just a "close" and gives false, and the run after it connects normally.
        app.close();
        {
            Runner run(app);
            EXPECT_EQ(run.wait(), std::optional<bool>(false));
        }
        EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"close"}));
        Runner run(app);
        ASSERT_TRUE(rec.wait_kind("open"));
        app.close();
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
    }
}

TEST_F(WebSocketAppTest, HandshakeCarriesCustomHeadersCookieAndOriginOnce)
{
    // Headers that the handshake has to set itself. They are passed in by the caller, in mixed
    // letter case, and must neither replace the right values nor appear next to them.
    const platform::Headers owned = {
        {"Connection", "keep-alive"},  {"Upgrade", "h2c"},
        {"Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAA=="}, {"sec-websocket-version", "8"},
        {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits"},
        {"Sec-WebSocket-Protocol", "chat"}, {"Host", "elsewhere.example"},
    };
    struct Case {
        std::string name;
        WebSocketApp::Options options;
        std::optional<std::string> origin;
        std::optional<std::string> cookie;
    };
    std::vector<Case> cases;
    {
        // The dedicated options win over headers of the same name, so the "ignored" values must
        // not reach the peer, not even as a second header.
        Case c{"origin and cookie as options", {}, "https://qxbroker.test", "ssid=abc123; lang=en"};
        c.options.origin = "https://qxbroker.test";
        c.options.cookie = "ssid=abc123; lang=en";
        c.options.headers = {{"Origin", "https://ignored.test"}, {"Cookie", "ignored=1"}};
        cases.push_back(c);
    }
    {
        // Without the options, the header list is used for both, and lower-case names are
        // recognised too.
        Case c{"origin and cookie among the headers", {}, "https://po.test", "a=1"};
        c.options.headers = {{"origin", "https://po.test"}, {"cookie", "a=1"}};
        cases.push_back(c);
    }
    cases.push_back({"none of either", {}, std::nullopt, std::nullopt});

    int client = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.options.headers.insert(c.options.headers.end(), owned.begin(), owned.end());
        c.options.headers.push_back({"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Test/1.0"});
        c.options.headers.push_back({"X-Custom", "value with blanks"});
        WebSocketApp app(wss_url("/socket.io/?EIO=4&transport=websocket"), c.options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        // The text after << is evaluated only when the assertion fails. The wait of 0ms looks for
        // an error already recorded without delaying the failure any further.
        ASSERT_TRUE(rec.wait_kind("open")) << (rec.wait(is_error, 1, 0ms) ? rec.wait(is_error)->data : "");
        auto conn = wait_connection(peer_, ++client);
        ASSERT_TRUE(conn);
        const Json& h = (*conn)["headers"];
        // Counted from the raw list, since the parsed header object has one entry per name and
        // would hide a header sent twice.
        std::map<std::string, int> seen;
        for (const Json& pair : (*conn)["raw_headers"]) {
            std::string name = pair[0];
            // Header names ignore case, so "Host" and "host" must count as one name. The cast to
            // unsigned char is needed because tolower() is undefined for negative values.
            for (auto& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            ++seen[name];
        }
        for (const auto& [name, n] : seen)
            EXPECT_EQ(n, 1) << name << " sent more than once";
        EXPECT_EQ(h["x-custom"], "value with blanks");
        EXPECT_EQ(h["user-agent"], "Mozilla/5.0 (X11; Linux x86_64) Test/1.0");
        // The placeholder stands for a missing header on both sides, so one comparison checks the
        // value as well as the absence.
        EXPECT_EQ(h.value("origin", std::string("<none>")), c.origin.value_or("<none>"));
        EXPECT_EQ(h.value("cookie", std::string("<none>")), c.cookie.value_or("<none>"));
        EXPECT_EQ(h["host"], "127.0.0.1:" + std::to_string(peer_.port("wss_port")));
        EXPECT_EQ(h["upgrade"], "websocket");
        EXPECT_EQ(h["connection"], "Upgrade");
        EXPECT_EQ(h["sec-websocket-version"], "13");
        // The key has to be the client's own, not the one the caller put among the headers.
        EXPECT_NE(h["sec-websocket-key"], "AAAAAAAAAAAAAAAAAAAAAA==");
        EXPECT_FALSE(h.contains("sec-websocket-extensions"));  // no compression offered
        EXPECT_FALSE(h.contains("sec-websocket-protocol"));
        app.close();
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
    }
}

TEST_F(WebSocketAppTest, HandlerExceptionsAreContained)
{
    WebSocketApp app(wss_url());
    Recorder rec;
    rec.attach(app);
    app.on_open = [&](WebSocketApp&) {
        rec.add({"open"});
        // Thrown after the event is recorded, so the wait for "open" still succeeds and the run
        // has to go on in spite of the exception.
        throw std::runtime_error("open handler failed");
    };
    app.on_message = [&](WebSocketApp&, const std::string& data, bool binary) {
        rec.add({"message", data, binary});
        if (data == "bad")
            throw std::runtime_error("cannot handle this message");
        if (data == "worse")
            throw 42;
    };
    Runner run(app);
    ASSERT_TRUE(rec.wait_kind("open"));
    // Frames arrive in the order sent, so once "good" is recorded both throwing calls lie behind
    // it and the receive loop has survived them.
    for (const char* text : {"bad", "worse", "good"})
        ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"text", text}}));
    ASSERT_TRUE(rec.wait_text("good"));
    EXPECT_TRUE(app.is_open());
    EXPECT_EQ(rec.count("error"), 0);  // a handler's failure is not the socket's
    app.close();
    EXPECT_EQ(run.wait(), std::optional<bool>(true));
}

TEST_F(WebSocketAppTest, UnansweredPingsDropTheSocket)
{
    {
        SCOPED_TRACE("answered pings keep the socket");
        WebSocketApp::Options options;
        // Five pings at this pace take about half a second. The timeout is ten times the interval,
        // so a slow answer does not count as a missing one.
        options.ping_interval_s = 0.1;
        options.ping_timeout_s = 1;
        WebSocketApp app(wss_url(), options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        ASSERT_TRUE(rec.wait_kind("open"));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(peer_.wait_event("ping")) << "ping " << i;
        EXPECT_EQ(rec.count("error"), 0);
        EXPECT_TRUE(app.send("still alive"));
        ASSERT_TRUE(wait_peer_text("still alive"));
        app.close();
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
        EXPECT_EQ(rec.count("error"), 0);
    }
    {
        SCOPED_TRACE("a peer that does not answer");
        // Stays in force on the peer from here on, which is why the case with answered pings has
        // to run first.
        ASSERT_TRUE(peer_.call({{"cmd", "pongs"}, {"on", false}}));
        WebSocketApp::Options options;
        options.ping_interval_s = 0.2;
        // The first ping goes out about 0.2 s after the open and may stay unanswered for another
        // 0.2 s, so the drop is due after roughly 0.4 s.
        options.ping_timeout_s = 0.2;
        WebSocketApp app(wss_url(), options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        ASSERT_TRUE(rec.wait_kind("open"));
        // True although the run ended in an error, because the socket had been open.
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
        EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"open", "error", "close"}));
        auto error = rec.wait(is_error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->data, "ping/pong timed out");
        auto closed = rec.wait_kind("close");
        ASSERT_TRUE(closed);
        EXPECT_FALSE(closed->code);
        EXPECT_FALSE(app.send("gone"));
    }
}

TEST_F(WebSocketAppTest, IdsAreUniqueAndNeverReused)
{
    // Outlives its object on purpose: the id must not come back once the object is gone, even if
    // the next one lands at the same address.
    std::uint64_t gone;
    {
        WebSocketApp a("wss://127.0.0.1:1/");
        gone = a.id();
    }
    WebSocketApp b("wss://127.0.0.1:1/");
    WebSocketApp c("wss://127.0.0.1:1/");
    EXPECT_NE(b.id(), gone);
    EXPECT_NE(c.id(), gone);
    EXPECT_NE(b.id(), c.id());
    // Growing ids are a stronger promise than different ones: an id once given out cannot return.
    // Nothing is ever run here, as the id exists from construction.
    EXPECT_GT(b.id(), gone);
    EXPECT_GT(c.id(), b.id());
}

TEST_F(WebSocketAppTest, ApplicationProxyNeverApplies)
{
    // A proxy that nobody serves: a direct connection must not try it.
    const QNetworkProxy saved = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", static_cast<quint16>(test_support::closed_port())));
    WebSocketApp app(wss_url());
    Recorder rec;
    rec.attach(app);
    {
        // The block ends the run before the old proxy is restored, so the whole connection happens
        // under the dead one.
        Runner run(app);
        ASSERT_TRUE(rec.wait_kind("open")) << (rec.wait(is_error, 1, 0ms) ? rec.wait(is_error)->data : "");
        app.close();
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
    }
    QNetworkProxy::setApplicationProxy(saved);
}

TEST_F(WebSocketAppTest, ThroughAnHttpProxyWithBasicAuth)
{
    test_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.start()) << proxy.log();
    // The form in which a CONNECT request names its destination, to be looked up among the proxy's
    // requests.
    const std::string target = "127.0.0.1:" + std::to_string(peer_.port("wss_port"));
    {
        SCOPED_TRACE("right credentials");
        WebSocketApp::Options options;
        options.proxy = proxy.config();
        WebSocketApp app(wss_url(), options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        ASSERT_TRUE(rec.wait_kind("open")) << (rec.wait(is_error, 1, 0ms) ? rec.wait(is_error)->data : "")
                                           << proxy.log();
        // The peer can also be reached directly, so an open socket alone proves nothing. Only the
        // proxy's own record shows that the connection went through it.
        EXPECT_TRUE(proxy.wait_request("CONNECT " + target)) << proxy.log();
        EXPECT_TRUE(app.send("through the proxy"));
        ASSERT_TRUE(wait_peer_text("through the proxy"));
        ASSERT_TRUE(peer_.call({{"cmd", "send"}, {"text", "back through it"}}));
        ASSERT_TRUE(rec.wait_text("back through it"));
        app.close();
        EXPECT_EQ(run.wait(), std::optional<bool>(true));
    }
    {
        SCOPED_TRACE("wrong password");
        WebSocketApp::Options options;
        options.proxy = proxy.config_with_wrong_password();
        WebSocketApp app(wss_url(), options);
        Recorder rec;
        rec.attach(app);
        Runner run(app);
        // The proxy turns the tunnel down, so the socket never opens. The run must not fall back
        // to a direct connection, which would succeed here.
        EXPECT_EQ(run.wait(), std::optional<bool>(false));
        EXPECT_EQ(rec.kinds(), (std::vector<std::string>{"error", "close"}));
        auto error = rec.wait(is_error);
        ASSERT_TRUE(error);
        EXPECT_NE(error->data.find("proxy"), std::string::npos) << error->data;
        // The message has to name the proxy as the cause without giving away its password.
        EXPECT_EQ(error->data.find(proxy.password()), std::string::npos);
    }
}

}  // namespace
