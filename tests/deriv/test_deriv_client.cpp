// The Deriv client against the scripted Deriv API: the connection with its
// authorization and symbol map, the marshalled calls with their own replies
// and errors, proposals (also once the close has begun), buys, contract
// results (a dropped link included), balances, deadlines and the token kept
// out of the log.
#include "deriv_fixture.h"
#include "support/held_order.h"
#include "support/loopback_port.h"
#include "support/param_name.h"

#include "platform/deriv_api.h"
#include "platform/exit_hooks.h"
#include "platform/order_gate.h"

#include <QTest>
#include <QUrlQuery>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace deriv_test;
using namespace std::chrono_literals;

// ------------------------------------------------------------- pure rules ---

TEST(DerivRules, FailurePieceIsThePartAfterTheFirstColon)
{
    // Each pair holds an error text and the piece expected from it. The piece ends at a second
    // colon, so "ResponseError: Trading is not offered: try later" loses its last part, and the
    // space after the first colon stays. A text without a colon comes back whole, and one that
    // ends at its colon gives an empty piece.
    const std::pair<std::string, std::string> cases[] = {
        {"ResponseError: This market is presently closed.", " This market is presently closed."},
        {"ResponseError: Trading is not offered: try later", " Trading is not offered"},
        {"no colon at all", "no colon at all"},
        {"ResponseError:", ""},
    };
    for (const auto& [text, piece] : cases)
        EXPECT_EQ(deriv_api_wapper_v2::failure_piece(text), piece) << text;
}

TEST(DerivRules, PayoutRatioIsTheNetGainPerUnitOfStake)
{
    // The payout includes the stake: (19.5 - 10) / 10 = 0.95. A payout equal to the stake is
    // therefore a ratio of 0, not 1.
    EXPECT_DOUBLE_EQ(deriv_api_wapper_v2::payout_ratio(19.5, 10), 0.95);
    EXPECT_DOUBLE_EQ(deriv_api_wapper_v2::payout_ratio(10, 10), 0);
    // 17.9 has no exact binary form and the subtraction of 10 keeps that error, hence a tolerance
    // instead of a comparison to the last few bits.
    EXPECT_NEAR(deriv_api_wapper_v2::payout_ratio(17.9, 10), 0.79, 1e-12);
}

TEST(DerivRules, EndpointCarriesTheApplicationIdLanguageAndBrand)
{
    // A base address without a query gets its parameters after "?", while the one below already
    // has a query and gets them after "&".
    EXPECT_EQ(platform::deriv::endpoint_url("wss://ws.example.test/websockets/v3", "1089"),
              "wss://ws.example.test/websockets/v3?app_id=1089&l=EN&brand=");
    // The application id is encoded as a form value: the space becomes "+" and "&" becomes "%26".
    // Left as it is, the "&" would end app_id and start a parameter of its own.
    EXPECT_EQ(platform::deriv::endpoint_url("wss://h/websockets/v3?x=1", "a b&c"),
              "wss://h/websockets/v3?x=1&app_id=a+b%26c&l=EN&brand=");
}

// -------------------------------------------------------------- connection ---

class DerivConnect : public DerivFixture {};

TEST_F(DerivConnect, AGoodTokenIsAuthorizedBeforeConnectReturnsAndTheSymbolsAreMapped)
{
    // The list is scripted before connected(), because the map is read further down without
    // waiting for another update. Its four entries make three names, as two of them share "Twice".
    peer.call(Json{{"cmd", "symbols"},
                   {"list", Json::array({Json{{"symbol", "JD10"}, {"display_name", "Jump 10 Index"}},
                                         Json{{"symbol", "frxEURUSD"}, {"display_name", "EUR/USD"},
                                              {"exchange_is_open", 0}},
                                         Json{{"symbol", "OLD"}, {"display_name", "Twice"}},
                                         Json{{"symbol", "NEW"}, {"display_name", "Twice"}}})}});
    deriv_wapper& c = connected();

    const auto connection = peer.wait_event("connection");
    ASSERT_TRUE(connection);
    // The event carries the path and query without a host, so a made-up host is put in front to
    // let QUrl take them apart.
    const QUrl url(QStringLiteral("wss://h") + QString::fromStdString((*connection)["path"].get<std::string>()));
    EXPECT_EQ(url.path(), "/websockets/v3");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("app_id"), "1089");
    EXPECT_EQ(query.queryItemValue("l"), "EN");
    // The brand is sent with an empty value, so its presence is checked and not its content.
    EXPECT_TRUE(query.hasQueryItem("brand"));

    const auto auth = peer.wait_event("authorize");
    ASSERT_TRUE(auth);
    EXPECT_EQ((*auth)["accepted"], true);
    // The symbol list was asked for only after the authorization.
    EXPECT_TRUE(peer.wait_request("active_symbols"));

    const auto map = c.display_name_to_symbol();
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("Jump 10 Index"), "JD10");
    EXPECT_EQ(map.at("EUR/USD"), "frxEURUSD");  // closed markets are listed too
    EXPECT_EQ(map.at("Twice"), "NEW");          // the later entry wins
    const auto account = c.authorization();
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["loginid"], DerivPeer::kLoginId);
    EXPECT_TRUE(c.change_balance("REAL"));
    EXPECT_TRUE(c.change_balance("PRACTICE"));
    EXPECT_FALSE(c.change_balance("DEMO"));
}

TEST_F(DerivConnect, ARefusedTokenIsAFailedConnectWithDerivsReasonAndNothingIsServedAfterIt)
{
    // The client is built by hand instead of through connected(), because the pair that connect()
    // returns is what this test looks at.
    client = std::make_shared<deriv_wapper>("1089", "wrong-token-5678");
    const auto [ok, reason] = client->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "The token is invalid.");
    EXPECT_TRUE(client->closed());
    // After the refusal a call must come back with an error of its own accord, although the peer
    // would be there to answer it.
    const auto reply = client->sync_function(Json{{"balance", 1}});
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(client->get_balance());
    // That something was not sent can be shown only by waiting: half a second without a balance
    // request covers both calls above.
    EXPECT_FALSE(peer.wait_request("balance", {}, 500ms));
}

TEST_F(DerivConnect, AnEndpointThatCannotBeReachedIsAFailedConnect)
{
    // The address is replaced before the client is created, and points at a loopback port where
    // the connection attempt fails.
    env.set("deriv/ws_url", QStringLiteral("wss://127.0.0.1:%1/websockets/v3").arg(test_support::closed_port()));
    client = std::make_shared<deriv_wapper>("1089", DerivPeer::kToken);
    const auto [ok, reason] = client->connect();
    EXPECT_FALSE(ok);
    // The text is not compared, since the reason for a failed connection comes from the network
    // layer and may differ between systems.
    EXPECT_NE(reason, "");
}

TEST_F(DerivConnect, AnAuthorizationWithoutAnswerEndsAtTheDeadline)
{
    env.set("deriv/connect_timeout_seconds", "2");
    // The link itself comes up and the authorization alone stays unanswered, so it is the deadline
    // of 2 s that ends connect(), and the reason names that number.
    peer.silent("authorize");
    client = std::make_shared<deriv_wapper>("1089", DerivPeer::kToken);
    const auto [ok, reason] = client->connect();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "No answer from Deriv within 2 s");
}

TEST_F(DerivConnect, TheTokenNeverReachesALogLine)
{
    deriv_wapper& c = connected();
    ASSERT_TRUE(c.get_balance());
    // The proposal's result does not matter here. It is made so that the log also covers a call
    // other than the balance.
    c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    // The peer echoes the token back in its answer to the authorization.
    EXPECT_GT(log.size(), 0u);
    // This says something only together with the size check above, because an empty log would pass
    // it too.
    EXPECT_TRUE(log.lines_with(DerivPeer::kToken).empty());
}

// --------------------------------------------------------- balance, calls ---

TEST_F(DerivConnect, TheBalanceIsReadAndTheLoginIdKept)
{
    deriv_wapper& c = connected();
    EXPECT_EQ(c.get_balance(), 10000.0);
    EXPECT_EQ(global_value::state().Deriv_option_loginid.get(), std::optional<std::string>(DerivPeer::kLoginId));
}

TEST_F(DerivConnect, ACallWithoutAnswerEndsAtItsDeadline)
{
    env.set("deriv/reply_timeout_seconds", "1");
    deriv_wapper& c = connected();
    // The silence is set after connecting and covers one balance request: the get_balance() at the
    // end is answered without the script being changed back.
    peer.silent("balance");
    const auto reply = c.sync_function(Json{{"balance", 1}});
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error, "No reply from Deriv within 1 s");
    // The next call gets its own answer.
    EXPECT_EQ(c.get_balance(), 10000.0);
}

TEST_F(DerivConnect, EachCallGetsItsOwnReplyOrItsOwnError)
{
    deriv_wapper& c = connected();
    // The failure is scripted for one proposal. The balance calls that run beside it must not
    // receive it, and the proposal at the end must succeed.
    peer.fail("proposal", "OfferingsValidationError", "Trading is not offered for this asset.");
    // One failing and several good calls at once, from several threads.
    auto failing = std::async(std::launch::async, [&] { return c.get_proposal_id(10, "CALL", "Jump 10 Index", 60); });
    // Six balance calls share the client and its link with the failing proposal, so a reply handed
    // to the wrong caller would show up as a wrong value or an error.
    std::vector<std::future<std::optional<double>>> balances;
    for (int i = 0; i < 6; ++i)
        balances.push_back(std::async(std::launch::async, [&] { return c.get_balance(); }));
    const auto failed = failing.get();
    EXPECT_FALSE(failed.ok);
    // The value of a failed proposal is the piece of the error after its first colon, which is why
    // it starts with a space.
    EXPECT_EQ(failed.value, " Trading is not offered for this asset.");
    for (auto& b : balances)
        EXPECT_EQ(b.get(), 10000.0);
    // The next proposal is not touched by the earlier failure.
    const auto next = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60);
    EXPECT_TRUE(next.ok) << next.value;
}

TEST_F(DerivConnect, AnErrorTiedToNoRequestGoesToTheErrorStreamAndFailsNoCall)
{
    deriv_wapper& c = connected();
    // The returned 1 says that the error was sent to one connection, the client's.
    EXPECT_EQ(peer.push_error("RateLimit", "You have reached the rate limit."), 1);
    // No call waits for this error, so it arrives at some later moment and has to be polled for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.error().has_value(); }, 10000));
    EXPECT_EQ(*c.error(), "ResponseError: You have reached the rate limit.");
    EXPECT_EQ(c.get_balance(), 10000.0);
}

// --------------------------------------------------------------- proposal ---

TEST_F(DerivConnect, AProposalGivesItsIdAndPayoutRatioWithTheRequestAsDerivWantsIt)
{
    deriv_wapper& c = connected();
    const auto result = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60.0, "s");
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_FALSE(result.value.empty());
    ASSERT_TRUE(result.ratio);
    // With a stake of 10, a ratio of 0.95 means that the peer quoted a payout of 19.5.
    EXPECT_DOUBLE_EQ(*result.ratio, 0.95);
    const auto request = peer.wait_request("proposal");
    ASSERT_TRUE(request);
    // The reference points into the Json held by request, which has to live as long as r is used.
    const Json& r = (*request)["request"];
    EXPECT_EQ(r["proposal"], 1);
    EXPECT_EQ(r["subscribe"], 1);
    EXPECT_EQ(r["amount"], 10);
    EXPECT_EQ(r["basis"], "stake");
    EXPECT_EQ(r["contract_type"], "CALL");
    EXPECT_EQ(r["currency"], "USD");
    EXPECT_EQ(r["symbol"], "JD10");
    // The type needs its own check: the duration was passed as 60.0, and Json compares 60.0 and 60
    // as equal, so the next line alone would also accept a fraction number on the wire.
    EXPECT_TRUE(r["duration"].is_number_integer());
    EXPECT_EQ(r["duration"], 60);
    EXPECT_EQ(r["duration_unit"], "s");
}

TEST_F(DerivConnect, ADurationIsSentWithoutItsFraction)
{
    deriv_wapper& c = connected();
    // 59.9 tells cutting from rounding: cut it is 59, rounded it would be 60.
    ASSERT_TRUE(c.get_proposal_id(10, "PUT", "Jump 10 Index", 59.9, "s").ok);
    const auto request = peer.wait_request("proposal");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["request"]["duration"], 59);
}

TEST_F(DerivConnect, ProposalRefusals)
{
    deriv_wapper& c = connected();
    // The field sent says whether the request must reach Deriv: a name missing from the symbol map
    // is refused by the client itself, while a closed market is refused by Deriv's answer.
    struct Case {
        const char* name;
        const char* display_name;
        std::string value;
        bool sent;
    };
    // Names are matched exactly, letter case included. "EUR/USD" is found in the map although its
    // market is closed, so that refusal carries Deriv's text and not the symbol error.
    const Case cases[] = {
        {"UnknownName", "Nowhere Index", deriv_api_wapper_v2::kSymbolSettingError, false},
        {"OtherLetterCase", "jump 10 index", deriv_api_wapper_v2::kSymbolSettingError, false},
        {"ClosedMarket", "EUR/USD", " This market is presently closed.", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto result = c.get_proposal_id(10, "CALL", k.display_name, 60, "s");
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, k.value);
        EXPECT_FALSE(result.ratio);
        // A request that must come gets up to 10 s, which costs nothing when it comes early. One
        // that must not come is waited for in full, so that wait is kept at 300 ms.
        EXPECT_EQ(peer.wait_request("proposal", {}, k.sent ? 10s : 300ms).has_value(), k.sent);
    }
}

// -------------------------------------------------------------------- buy ---

TEST_F(DerivConnect, ABuyGivesTheContractShowsTheBalanceAfterItAndCancelsOnlyItsOwnStream)
{
    deriv_wapper& c = connected();
    // Two proposals of one client are open together, so that cancelling too much after the first
    // buy would hit the other one.
    const auto other = c.get_proposal_id(10, "PUT", "Volatility 10 Index", 60, "s");
    const auto mine = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(other.ok && mine.ok);
    ASSERT_EQ(open_streams().size(), 2u);

    const auto bought = c.buy(mine.value, 10);
    ASSERT_TRUE(bought.ok()) << bought.error;
    const Json contract = bought.contract_id;
    EXPECT_TRUE(contract.is_number_integer());
    // The starting balance of 10000 less the stake of 10 is 9990, shown exactly once.
    EXPECT_EQ(balances(), std::vector<double>{9990});
    // Another trade's proposal is still open and can still be bought.
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_streams().size() == 1u; }, 10000));
    const auto bought_other = c.buy(other.value, 10);
    EXPECT_TRUE(bought_other.ok()) << bought_other.error;
    EXPECT_NE(bought_other.contract_id, contract);
    // A forget_all would cancel the streams of other trades along with the one just bought.
    EXPECT_FALSE(peer.wait_request("forget_all", {}, 300ms));
}

TEST_F(DerivConnect, ARefusedBuyGivesItsReasonAndNoBalance)
{
    deriv_wapper& c = connected();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(proposal.ok);
    peer.fail("buy", "InsufficientBalance", "Your account balance is insufficient for this transaction.");
    const auto bought = c.buy(proposal.value, 10);
    EXPECT_EQ(bought.kind, deriv_api_wapper_v2::BuyResult::Kind::Refused);
    // A buy's error keeps its "ResponseError:" prefix, unlike the value of a failed proposal, from
    // which it is cut.
    EXPECT_EQ(bought.error, "ResponseError: Your account balance is insufficient for this transaction.");
    EXPECT_TRUE(balances().empty());
    // The refused buy has used up its proposal as well: its stream must not stay open on Deriv's
    // side.
    EXPECT_TRUE(open_streams().empty());
}

// The buy's wait has run to its deadline and is not over yet when Deriv's
// answer is filed: it is the buy's answer, not a buy left unanswered, and
// nothing of it stays.
TEST_F(DerivConnect, AnAnswerFiledAsTheBuysWaitEndsIsItsAnswer)
{
    env.set("deriv/reply_timeout_seconds", "1");
    deriv_wapper& c = connected();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(proposal.ok) << proposal.value;
    peer.silent("buy");
    platform::AwaitedSlot<std::int64_t, Json>& replies = c.api()->replies();
    std::atomic<bool> answered{false};
    // The callback runs on the wait that is about to give up and holds it there. It sends the
    // answer by hand and returns once that answer is filed, which makes a narrow race happen on
    // each run.
    replies.at_give_up([&](std::int64_t req_id) {
        if (answered.exchange(true))
            return;  // only the buy's own wait
        // The silenced peer still records the request, so its req_id can be compared and echoed.
        const auto buy = peer.wait_request("buy");
        ASSERT_TRUE(buy);
        ASSERT_EQ((*buy)["req_id"], req_id);
        // The answer must bear the req_id of the waiting call, because replies are filed under
        // that number.
        const Json answer = {{"echo_req", (*buy)["request"]},
                             {"msg_type", "buy"},
                             {"req_id", req_id},
                             {"buy", {{"contract_id", 777}, {"buy_price", 10}, {"balance_after", 9990}}}};
        ASSERT_EQ(peer.send_raw(answer.dump()), 1);
        // Without this wait the callback could return while the answer is still on its way, and
        // the buy would end as unanswered or bought depending on timing.
        ASSERT_TRUE(replies.wait_for(req_id, 20s));
    });
    const auto bought = c.buy(proposal.value, 10);
    // The callback refers to local variables of this test, so it is taken out before they go away.
    replies.at_give_up({});
    // An ASSERT inside the callback leaves only the callback. This check makes sure that it ran at
    // all, as the test would otherwise prove nothing.
    ASSERT_TRUE(answered);
    EXPECT_EQ(bought.kind, deriv_api_wapper_v2::BuyResult::Kind::Bought) << bought.error;
    EXPECT_EQ(bought.contract_id, 777);
    EXPECT_EQ(balances(), std::vector<double>{9990});
    // Neither a filed reply nor an expected req_id may remain, or each late answer would leave
    // something behind.
    EXPECT_EQ(replies.size(), 0u);
    EXPECT_EQ(replies.expected_count(), 0u);
    EXPECT_EQ(c.open_proposals(), 0u);
}

// A stream's updates share the req_id of its proposal: the proposal's wait
// takes its reply, and the updates that keep coming are not kept.
TEST_F(DerivConnect, AProposalStreamsUpdatesAreNotKept)
{
    deriv_wapper& c = connected();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> offered;  // the proposal ids in the order they came
    // The list is shared between the observer and the test, so it is filled and read under the
    // mutex, and the condition variable wakes a waiting seen().
    c.api()->set_message_observer([&](const Json& message) {
        if (message.value("msg_type", "") != "proposal")
            return;
        {
            std::lock_guard lock(mutex);
            // The defaults turn a message without a proposal or an id into an empty string instead
            // of an exception in the observer.
            offered.push_back(message.value("proposal", Json::object()).value("id", ""));
        }
        cv.notify_all();
    });
    // The observer sees each message before it is filed or dropped, and the
    // next only after that.
    const auto seen = [&](std::size_t n) {
        // seen(n) gives false when fewer than n proposal messages came within 20 s, so a stalled
        // stream fails the test instead of hanging it.
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return offered.size() >= n; });
    };
    // The proposal's wait ends once the reply and two updates came: the
    // first update has been handled by then.
    platform::AwaitedSlot<std::int64_t, Json>& replies = c.api()->replies();
    std::atomic<bool> held{false};
    replies.at_give_up([&](std::int64_t) {
        if (held.exchange(true))
            return;  // only the proposal's own wait
        ASSERT_TRUE(seen(3));
    });
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    replies.at_give_up({});
    ASSERT_TRUE(proposal.ok) << proposal.value;
    {
        std::lock_guard lock(mutex);
        // This is an ASSERT because the lines below index into the list.
        ASSERT_GE(offered.size(), 3u);
        EXPECT_NE(offered[1], offered[0]) << "each update offers a fresh id";
        EXPECT_EQ(proposal.value, offered[0]) << "the proposal's reply, not a later update";
    }
    // The fourth message comes after the proposal's wait is over, so it is an update that no call
    // waits for.
    ASSERT_TRUE(seen(4));
    c.api()->set_message_observer({});
    // The fourth message has been handled once the next reply is back.
    EXPECT_EQ(c.get_balance(), 10000.0);
    EXPECT_EQ(replies.size(), 0u);
    EXPECT_EQ(replies.expected_count(), 0u);
    // This proposal was never bought, so its stream is still running and has to be ended here.
    c.drop_proposal(proposal.value);
}

// A buy that surely never left is told apart from one that went out and got
// no answer, and from one Deriv refused: only the first is known not to stand.
TEST_F(DerivConnect, ABuyIsBoughtRefusedUnansweredOrNotSent)
{
    // The deadline is short because the case without a reply runs it out in full.
    env.set("deriv/reply_timeout_seconds", "2");
    deriv_wapper& c = connected();
    using Kind = deriv_api_wapper_v2::BuyResult::Kind;
    struct Case {
        const char* name;
        std::function<void()> script;  // run once the buy reached Deriv (or before it, for a refusal)
        Kind kind;
    };
    // One case alone fills this future. After get() it is no longer valid, so the valid() check in
    // the loop skips it for the cases that follow.
    std::future<void> dropped;
    const Case cases[] = {
        {"RefusedByDeriv", [&] { peer.fail("buy", "PriceMoved", "The underlying market has moved too much."); },
         Kind::Refused},
        {"LinkDroppedAfterTheBuyReachedDeriv",
         [&] {
             peer.silent("buy");
             // c.buy() blocks the test's own thread, so the link is cut from a second one. That
             // thread waits for the "silenced" event, which shows that the buy had arrived before
             // the drop.
             dropped = std::async(std::launch::async, [&] {
                 if (peer.wait_event("silenced", [](const Json& e) { return e["msg_type"] == "buy"; }))
                     peer.drop_clients();
             });
         },
         Kind::NoAnswer},
        {"NoReplyInTime", [&] { peer.silent("buy"); }, Kind::NoAnswer},
        {"UnusableReply", [&] { peer.tamper("buy", "buy.contract_id", "-5"); }, Kind::NoAnswer},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A case may leave a dropped link behind. A balance that comes back shows that the link is
        // renewed and authorized before the next case starts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.closed() && c.get_balance().has_value(); }, 30000));
        const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
        ASSERT_TRUE(proposal.ok) << proposal.value;
        // The script runs after the proposal is in hand, so that a dropped link or a changed reply
        // strikes the buy.
        k.script();
        const auto bought = c.buy(proposal.value, 10);
        if (dropped.valid())
            dropped.get();
        EXPECT_EQ(bought.kind, k.kind) << bought.error;
        EXPECT_FALSE(bought.error.empty());
        EXPECT_TRUE(bought.contract_id.is_null());
        // The buy reached Deriv in each of these cases, the unanswered ones included, so NoAnswer
        // must not be read as "not bought".
        EXPECT_TRUE(peer.wait_request("buy"));
        EXPECT_EQ(c.open_proposals(), 0u);
    }
    EXPECT_TRUE(balances().empty());

    // A client closed before the buy never sends it.
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(proposal.ok) << proposal.value;
    c.close();
    const auto unsent = c.buy(proposal.value, 10);
    EXPECT_EQ(unsent.kind, Kind::NotSent) << unsent.error;
    EXPECT_FALSE(peer.wait_request("buy", {}, 300ms));
}

// The link drops and Deriv holds the authorization of the new one: the buy
// waits for the link while the program begins to close. Once the link is
// authorized the buy does not go out; the first buy Deriv gets is the next
// one, after the close was called off.
TEST_F(DerivConnect, ABuyWaitingForTheLinkAsTheCloseBeginsIsNotSent)
{
    // The destructor allows orders again even when an ASSERT leaves the test early. Otherwise the
    // stop would carry over into later tests of the same process.
    struct AllowOrders {
        ~AllowOrders() { platform::allow_orders(); }
    } allow;
    deriv_wapper& c = connected();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(proposal.ok) << proposal.value;
    // The hold is set before the link is dropped, so that it catches the authorization of the new
    // link.
    peer.hold("authorize");
    ASSERT_GE(peer.drop_clients(), 1);
    ASSERT_TRUE(peer.wait_event("held", {}, 30s));

    auto buy = std::async(std::launch::async, [&] { return c.buy(proposal.value, 10); });
    platform::stop_orders();
    // The authorization is released after stop_orders(), so by the time the link can carry the
    // buy, orders are already stopped.
    ASSERT_EQ(peer.release("authorize"), 1);
    ASSERT_EQ(buy.wait_for(60s), std::future_status::ready);
    // The exception thrown in the buy's thread is kept by the future and thrown again by get().
    EXPECT_THROW(buy.get(), platform::OrdersStopped);

    platform::allow_orders();
    const auto next = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(next.ok) << next.value;
    const auto bought = c.buy(next.value, 10);
    EXPECT_TRUE(bought.ok()) << bought.error;
    // This is the earliest buy that Deriv recorded. Its id is that of the second proposal, which
    // shows that the stopped buy did not go out even late.
    const auto first = peer.wait_request("buy");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["request"]["buy"], next.value);
}

using DerivClosing = test_support::OrdersAllowedAfterEachTest<DerivConnect>;

// Once the close has begun only buys are held back: a proposal, which
// opens nothing, still reaches Deriv and gets its answer.
TEST_F(DerivClosing, AProposalStillGoesOut)
{
    deriv_wapper& c = connected();
    platform::stop_orders();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    EXPECT_TRUE(proposal.ok) << proposal.value;
    const auto request = peer.wait_request("proposal");
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["request"]["contract_type"], "CALL");
}

// ----------------------------------------------------------------- results ---

namespace {

// open_polls is how many status queries find the contract still open before one brings the
// outcome. The outcome is Json because the script also takes words such as "hold" in place of a
// profit.
struct ResultCase {
    const char* name;
    Json outcome;
    int open_polls;
    double profit;
};

// GoogleTest finds this function by its name and argument type and then prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const ResultCase& c, std::ostream* os)
{
    *os << c.name;
}

class DerivResult : public DerivFixture, public ::testing::WithParamInterface<ResultCase> {};

const ResultCase kResults[] = {
    {"WonAtOnce", 9.5, 0, 9.5},
    {"LostAtOnce", -10, 0, -10},
    {"WonAfterTwoOpenQueries", 8.25, 2, 8.25},
};

}  // namespace

TEST_P(DerivResult, TheProfitComesOnceTheContractHasExpired)
{
    const ResultCase& k = GetParam();
    peer.outcomes(Json::array({k.outcome}));
    peer.call(Json{{"cmd", "open_polls"}, {"count", k.open_polls}});
    deriv_wapper& c = connected();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(proposal.ok);
    const auto bought = c.buy(proposal.value, 10);
    ASSERT_TRUE(bought.ok()) << bought.error;
    const Json contract = bought.contract_id;
    const auto profit = c.check_win(contract, 60s, 0.05);
    ASSERT_TRUE(profit);
    EXPECT_DOUBLE_EQ(*profit, k.profit);
    // The loop runs once more than open_polls: with two open queries a third one brings the
    // profit, and with none there is still one query. Each must name the bought contract.
    for (int i = 0; i <= k.open_polls; ++i) {
        const auto query = peer.wait_request("proposal_open_contract");
        ASSERT_TRUE(query);
        EXPECT_EQ((*query)["request"]["contract_id"], contract);
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DerivResult, ::testing::ValuesIn(kResults), test_support::ParamName());

TEST_F(DerivConnect, ALinkDroppedDuringTheResultWaitIsRenewedAndTheResultStillCounts)
{
    // "hold" leaves the contract without a result until desk_close() settles it, so the drop
    // surely falls within the wait.
    peer.outcomes(Json::array({"hold"}));
    deriv_wapper& c = connected();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    ASSERT_TRUE(proposal.ok);
    const auto bought = c.buy(proposal.value, 10);
    ASSERT_TRUE(bought.ok()) << bought.error;
    const Json contract = bought.contract_id;

    auto result = std::async(std::launch::async, [&] { return c.check_win(contract, 120s, 0.2); });
    // The link is cut once the first status query has arrived, that is, while check_win() is
    // already waiting.
    ASSERT_TRUE(peer.wait_request("proposal_open_contract"));
    EXPECT_GE(peer.drop_clients(), 1);
    // A new link, authorized again with the same token.
    const auto again = peer.wait_event("authorize", [](const Json& e) { return e["client"] != 1; }, 30s);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["accepted"], true);
    // The contract is settled after the new link has been authorized, so the result can reach the
    // client only over that link.
    EXPECT_EQ(peer.desk_close(-10), 1);
    // The bounded wait comes before get(), which would block without limit if the result never
    // came.
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    const auto profit = result.get();
    ASSERT_TRUE(profit);
    EXPECT_DOUBLE_EQ(*profit, -10);
    // And the renewed link serves every other call too.
    EXPECT_EQ(c.get_balance(), 9990.0);
}

TEST_F(DerivConnect, CloseEndsAResultWaitAtOnce)
{
    peer.outcomes(Json::array({"hold"}));
    deriv_wapper& c = connected();
    const auto proposal = c.get_proposal_id(10, "CALL", "Jump 10 Index", 60, "s");
    const auto bought = c.buy(proposal.value, 10);
    ASSERT_TRUE(bought.ok()) << bought.error;
    const Json contract = bought.contract_id;
    // The wait may last 600 s, far beyond the 20 s granted below, so a result that is ready in
    // time is due to close() and not to the wait's own end.
    auto result = std::async(std::launch::async, [&] { return c.check_win(contract, 600s, 30); });
    ASSERT_TRUE(peer.wait_request("proposal_open_contract"));
    c.close();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    // An ended wait gives an empty optional, which a caller can tell from a contract that closed
    // with a profit of 0.
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(c.closed());
}

TEST_F(DerivConnect, ARefusedStatusQueryEndsTheWaitWithoutAResult)
{
    deriv_wapper& c = connected();
    // No contract with this id was bought, so the peer refuses the status query. The client must
    // take that as the end of the wait and not as a contract still open.
    EXPECT_FALSE(c.check_win(Json(123456789), 60s, 0.05));
}

TEST_F(DerivConnect, TheProgramsExitClosesTheLinkThroughOneHookPerLiveClient)
{
    auto& hooks = platform::ExitHooks::instance();
    // Other hooks may already be registered, so the count is compared with its value from before
    // the client connected.
    const std::size_t before = hooks.size();
    deriv_wapper& c = connected();
    EXPECT_EQ(hooks.size(), before + 1);
    // Running the hooks also empties the list: c is still alive further down, yet the second
    // client's hook is then the only one counted.
    hooks.run_all();
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.client_count() == 0; }, 10000));

    // A client that goes away takes its hook with it.
    {
        // The inner block destroys this client before the last check, which expects its hook to be
        // gone with it. A hook left behind would be run on a destroyed client.
        deriv_wapper other("1089", DerivPeer::kToken);
        ASSERT_TRUE(other.connect().first);
        EXPECT_EQ(hooks.size(), 1u);
    }
    EXPECT_EQ(hooks.size(), 0u);
}
