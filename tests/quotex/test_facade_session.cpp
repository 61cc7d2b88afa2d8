// The Quotex facade's session side against the scripted broker: two links
// authorised for the two accounts, the signal subscription, keep-alive,
// balances in both modes (both reported on the demo link), the account
// switch, close, and a dead link of either account noticed.
#include "facade_fixture.h"
#include "platform/logging.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using namespace quotex_test;

// The wait for a second subscription names no client, so it would catch one on either link. It
// lasts longer than the one-second tick, which gives a repeating round time to show itself.
TEST_F(QuotexFacade, ConnectAuthorisesBothAccountsAndSubscribesTheSignalsOnce)
{
    auto q = connected();
    EXPECT_TRUE(q->check_connect());
    EXPECT_TRUE(q->keep_alive_running());
    EXPECT_TRUE(emitted("signal/subscribe", demo_client));
    // One tick a second on each link.
    EXPECT_TRUE(emitted("tick", demo_client));
    EXPECT_TRUE(emitted("tick", real_client));
    EXPECT_FALSE(peer.wait_emit("signal/subscribe", {}, 1500ms)) << "subscribed once, on the demo link only";
    EXPECT_EQ(q->get_ssid(), R"(42["authorization", {"session": "S3ss10n", "isDemo": 1, "tournamentId": 0}])");
}

TEST_F(QuotexFacade, AddressAndHeaders)
{
    auto o = options();
    // Without a ready-made address the facade builds one from the host, and the Origin header
    // follows the same host. With neither of them there is nothing to build from, and the
    // constructor throws.
    o.raw_wss_url.reset();
    quotex_client::Quotex q(o);
    EXPECT_EQ(q.websocket_address(), "wss://ws2." + peer.host() + "/socket.io/?EIO=3&transport=websocket");
    const auto headers = q.SESSION_HEADER();
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0], (platform::Header{"Origin", "https://" + peer.host()}));
    for (const auto& [name, value] : headers)
        EXPECT_NE(name, "Sec-WebSocket-Extensions");

    o.host.reset();
    EXPECT_THROW(quotex_client::Quotex{o}, std::invalid_argument);
}

TEST_F(QuotexFacade, ASocketAddressOffTheBrokerDomainIsNotUsed)
{
    // The first address has the right host but no TLS, and the second has TLS but another host.
    // Either fault alone is enough for a refusal.
    const std::string insecure = "ws://" + peer.host() + "/socket.io/?EIO=3&transport=websocket";
    const std::string foreign = "wss://127.0.0.1:" + std::to_string(peer.port()) + "/socket.io/?EIO=3&transport=websocket";
    for (const std::string& url : {insecure, foreign}) {
        auto o = options();
        o.raw_wss_url = url;
        quotex_client::Quotex q(o);
        EXPECT_EQ(q.connect(), std::make_pair(false, std::string(quotex_client::Quotex::kForeignSocket))) << url;
    }
    // The foreign address carries the scripted broker's own port, so a link that was dialled
    // despite the refusal could show up in this count.
    EXPECT_EQ(peer.client_count(), 0);
}

TEST_F(QuotexFacade, BothBalancesAreReadFromWhatTheDemoLinkReports)
{
    auto q = connected();
    // The broker lists both balances on the demo link after authorization.
    EXPECT_EQ(q->get_balance(), 10000.0);
    EXPECT_TRUE(q->change_balance("REAL"));
    // The mode is 0 for the real account and 1 for the practice one, matching isDemo in the
    // broker's messages.
    EXPECT_EQ(q->account_mode_isDemo(), 0);
    EXPECT_EQ(q->get_balance(), 100.0);

    // A change of the live balance, reported on the demo link, is what the
    // next read gives; the real link reports none.
    peer.emit("s_balance/changed", Json{{"balance", 250.25}, {"isDemo", 0}}, true, demo_client);
    // The emitted change arrives on the link's own time. Returning nullopt keeps the wait going
    // until the state holds 250.25; a read made at once could still give the old 100.
    ASSERT_TRUE(q->api()->wait_for(
        [&]() -> std::optional<Json> {
            auto v = q->api()->state()->real_balance();
            return v == Json(250.25) ? v : std::nullopt;
        },
        20s));
    EXPECT_EQ(q->get_balance(), 250.25);
    // The real link's own state stays empty throughout, so a facade that read the real balance
    // there would find none.
    EXPECT_EQ(q->api_real()->state()->real_balance(), std::nullopt);
    EXPECT_TRUE(q->change_balance("PRACTICE"));
    EXPECT_EQ(q->get_balance(), 10000.0);
}

// The words are matched exactly, including case: "Real" and the empty text each return false and
// log one line, while "PRACTICE" logs none. The mode stays 1, and no connection is needed for any
// of this.
TEST_F(QuotexFacade, OtherAccountWordsOnlyWarn)
{
    auto q = make();
    std::optional<test_support::LogCapture> log(std::in_place, test_support::LogCapture::Levels::AsTheyAre);
    EXPECT_TRUE(q->change_balance("PRACTICE"));
    EXPECT_FALSE(q->change_balance("Real"));
    EXPECT_FALSE(q->change_balance(""));
    const std::vector<std::string> lines = log->lines();
    log.reset();
    EXPECT_EQ(q->account_mode_isDemo(), 1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"(**warning** change_balance() need input "REAL"/"PRACTICE" )"), std::string::npos);
}

TEST_F(QuotexFacade, ABalanceThatNeverComesEndsByTheDeadline)
{
    // The broker has no balance to report, yet connecting still succeeds. The read then ends after
    // its one second with an empty result, not with a zero that could be taken for a balance.
    peer.set_balances(nullptr, nullptr);
    auto q = connected();
    EXPECT_EQ(q->get_balance(1s), std::nullopt);
}

TEST_F(QuotexFacade, CloseEndsBothLinksAndTheKeepAlive)
{
    auto q = connected();
    q->close();
    EXPECT_FALSE(q->keep_alive_running());
    EXPECT_FALSE(q->check_connect());
    // Waited for twice because there are two links, and both must be gone before the count is
    // read.
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_EQ(peer.client_count(), 0);
}

TEST_F(QuotexFacade, AFailedConnectKeepsNoSocketOpen)
{
    // One refused account fails the whole connect. The accepted demo link must be closed as well,
    // hence two disconnects, and no signal subscription may go out.
    peer.set_auth("accept", std::nullopt, std::vector<int>{1});  // the real account is refused
    auto q = make();
    const auto [ok, reason] = q->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "NoneWebsocket connection closed.");
    EXPECT_FALSE(q->keep_alive_running());
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_TRUE(peer.wait_event("disconnect"));
    EXPECT_EQ(peer.client_count(), 0);
    EXPECT_FALSE(peer.wait_emit("signal/subscribe", {}, 500ms));
}

TEST_F(QuotexFacade, ASecondConnectCarriesTheDemoSessionOn)
{
    auto q = connected();
    const auto first = q->api()->object_id();
    ASSERT_TRUE(q->connect().first);
    EXPECT_NE(q->api()->object_id(), first);
    // Client numbers grow with each link, so a number above real_client can only belong to the
    // second connect. That authorization has to carry the session text of the first.
    auto auth = peer.wait_event("authorization", [&](const Json& e) { return e["client"].get<int>() > real_client; });
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["session"], "S3ss10n");
}

// The observer hears both links; once either link is lost it hears nothing
// more, so the connection watch's liveness stamp ages and a new login
// follows.
class ObserverFrames {
public:
    BrokerClient::Observer observer()
    {
        return [this](const Json& frame) {
            {
                std::lock_guard lock(mutex_);
                frames_.push_back(frame);
            }
            cv_.notify_all();
        };
    }
    bool wait(const std::function<bool(const Json&)>& pred)
    {
        std::unique_lock lock(mutex_);
        // The predicate runs over all frames kept so far, under the lock, so a frame that came
        // before the call is found too and no wakeup can be missed.
        return cv_.wait_for(lock, 20s, [&] { return std::any_of(frames_.begin(), frames_.end(), pred); });
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Json> frames_;
};

TEST_F(QuotexFacade, ADeadRealLinkSilencesTheObserver)
{
    // Declared before the facade, so it is destroyed after it and the callback never points at a
    // dead object.
    ObserverFrames frames;
    auto q = make();
    q->set_call_back_for_client(frames.observer());
    ASSERT_TRUE(q->connect().first);
    // isDemo 0 marks the real link's authorization. The client number in that event lets the test
    // drop this link alone.
    auto auth = peer.wait_event("authorization", [](const Json& e) { return e["isDemo"] == 0; });
    ASSERT_TRUE(auth);
    EXPECT_TRUE(frames.wait([](const Json& f) { return f == R"(42["s_authorization"])"; }));

    ASSERT_EQ(peer.drop_clients((*auth)["client"].get<int>()), 1);
    // The loss is noticed on the link's side some time after the drop. The checks below need it to
    // have been noticed, so they wait for link_closed().
    ASSERT_TRUE(q->api_real()->wakeup()->wait_for([&] { return q->api_real()->link_closed(); }, 20s));
    EXPECT_FALSE(q->check_connect());
    EXPECT_FALSE(q->api()->link_closed());

    // The demo link still receives, but nothing reaches the observer.
    const std::size_t before = frames.count();
    peer.emit("s_balance/changed", Json{{"balance", 3}, {"isDemo", 1}}, true);
    ASSERT_TRUE(q->api()->wait_for(
        [&]() -> std::optional<Json> {
            auto v = q->api()->state()->practice_balance();
            return v == Json(3) ? v : std::nullopt;
        },
        20s));
    EXPECT_EQ(frames.count(), before);
}

TEST_F(QuotexFacade, ASilentLinkIsClosedByTheKeepAlive)
{
    // Set before connecting, so that the links run with a limit of two seconds. Only the real link
    // falls silent, because the chatter keeps the demo link within the limit.
    env.set("quotex/link_silence_seconds", "2");
    auto q = connected();
    peer.chatter(demo_client, 200);  // the demo link keeps hearing from the broker
    ASSERT_TRUE(q->api_real()->wakeup()->wait_for([&] { return q->api_real()->link_closed(); }, 30s));
    EXPECT_FALSE(q->api()->link_closed());
    EXPECT_FALSE(q->check_connect());
    EXPECT_TRUE(peer.wait_event("disconnect", [&](const Json& e) { return e["client"] == real_client; }));
}

// Rounds 1 to 24 answer false and round 25 true. Three cycles show that the count starts over, so
// that 50 and 75 ping as well.
TEST(QuotexKeepAlive, PingsWithEveryTwentyFifthRound)
{
    quotex_client::KeepAliveCount rounds;
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int i = 1; i < 25; ++i)
            EXPECT_FALSE(rounds.next()) << "round " << i;
        EXPECT_TRUE(rounds.next());
    }
}

TEST_F(QuotexFacade, EverythingNeedsAConnect)
{
    auto q = make();
    EXPECT_THROW(q->api(), quotex_client::NotConnected);
    EXPECT_THROW(q->check_connect(), quotex_client::NotConnected);
    EXPECT_THROW(q->buy("EURUSD", 1, "call", 60, 1s), quotex_client::NotConnected);
    // The exception to the rule: close() may be called without a connect, so cleanup code needs no
    // check beforehand.
    q->close();  // no effect, no failure
}

}  // namespace
