// The Deriv buy adapter with the real Deriv client against the scripted
// Deriv API: every outcome of one signal as the stored record (a real SQLite
// file), the emitted row, the requests Deriv saw and the martingale lock.
#include "deriv_buy_fixture.h"
#include "support/param_name.h"

#include "platform/pytext.h"

#include <QSignalSpy>
#include <QTest>

#include <future>

using namespace deriv_test;
using namespace robot_test;
using namespace std::chrono_literals;

namespace {

// One refused signal: the symbol handed to buy() and the exact text expected both in the stored
// record and in the emitted row.
struct RefusalCase {
    const char* name;
    const char* symbol;
    std::string text;
    bool proposed;  // whether a proposal reached Deriv
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RefusalCase; a failing case is then printed by its name.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second ::testing::Test
// base next to the one DerivBuy already has.
class DerivRefusal : public DerivBuy, public ::testing::WithParamInterface<RefusalCase> {};

// Symbols are matched by display name and letter case, so the code JD10 is refused although it is
// listed, and no proposal goes out. The closed market and the low payout come to light only
// through a proposal. Texts are compared whole, including the leading space and the curly
// apostrophe.
const RefusalCase kRefusals[] = {
    {"NotADisplayName", "JD10", "JD10 isn\u2019t Listed on The Broker | Unable to trade", false},
    {"OtherLetterCase", "jump 10 index", "jump 10 index isn\u2019t Listed on The Broker | Unable to trade", false},
    {"ClosedMarket", "EUR/USD", " This market is presently closed.", true},
    {"PayoutBelowFilter", "Volatility 10 Index", "Broker\u2019s payout is less than Profit Filter | Unable to trade",
     true},
};

}  // namespace

TEST_P(DerivRefusal, IsRecordedWithItsTextAndNothingIsBought)
{
    const RefusalCase& c = GetParam();
    // The spy has to be attached before buy(), since it records only the signals emitted after its
    // construction.
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy(c.symbol, "call");

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    // Without a purchase there is no contract id, so the start time stands in as the order id.
    EXPECT_EQ(records[0].order_id, kStart);
    EXPECT_EQ(records[0].PAIR, c.symbol);
    EXPECT_EQ(records[0].SIGNAL, "call");
    EXPECT_EQ(records[0].ORDER_DATE, kStart);
    // For a trade that did not happen, the expiry column carries the reason; column 4 of the
    // emitted row has to show the same text.
    EXPECT_EQ(records[0].EXP_DATE, c.text);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(4).toString().toStdString(), c.text);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    // An expected proposal gets up to 10 s to show up, while an absent one is judged after 300 ms,
    // which keeps the passing negative cases short.
    EXPECT_EQ(peer.wait_request("proposal", {}, c.proposed ? 10s : 300ms).has_value(), c.proposed);
    EXPECT_FALSE(peer.wait_request("buy", {}, 300ms));
    // A proposal that is not bought leaves no stream open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.call(Json{{"cmd", "streams"}}).value()["open"].empty(); }, 10000));
    // The peer's list of streams and the client's own count are separate books; both have to end
    // at zero.
    EXPECT_EQ(client->open_proposals(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Texts, DerivRefusal, ::testing::ValuesIn(kRefusals), test_support::ParamName());

namespace {

struct TradeCase {
    const char* name;
    const char* direction;
    const char* contract_type;
    const char* symbol;
    bool filter_on;
    // The result scripted into the peer, and also the profit expected in the record. It is Json
    // because the peer takes it that way; get<double>() also converts the integer -10.
    Json outcome;
};

void PrintTo(const TradeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DerivTrade : public DerivBuy, public ::testing::WithParamInterface<TradeCase> {};

// Wins are stake times payout: 10 x 0.95 = 9.5, 10 x 0.8 = 8 and 10 x 0.79 = 7.9. A payout equal
// to the filter is still traded, and Volatility 10, refused in kRefusals, goes through once the
// filter is off.
const TradeCase kTrades[] = {
    {"WonCall", "call", "CALL", "Jump 10 Index", true, 9.5},
    {"LostPut", "put", "PUT", "Jump 10 Index", true, -10},
    {"PayoutEqualToTheFilter", "call", "CALL", "Volatility 25 Index", true, 8},
    {"FilterOff", "put", "PUT", "Volatility 10 Index", false, 7.9},
};

}  // namespace

TEST_P(DerivTrade, BuysTheContractAndRecordsItsResult)
{
    const TradeCase& c = GetParam();
    global_value::state().profit_filter_check = c.filter_on;
    // Scripted before buy(), which runs on this thread and is expected to have the result recorded
    // by the time it returns.
    peer.outcomes(Json::array({c.outcome}));
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy(c.symbol, c.direction);

    const auto proposal = peer.wait_request("proposal");
    ASSERT_TRUE(proposal);
    EXPECT_EQ((*proposal)["request"]["contract_type"], c.contract_type);
    EXPECT_EQ((*proposal)["request"]["duration"], 60);  // expiry 1 minute
    EXPECT_EQ((*proposal)["request"]["duration_unit"], "s");
    EXPECT_EQ((*proposal)["request"]["amount"], 10);
    const auto order = peer.wait_event("desk_order");
    ASSERT_TRUE(order);
    // The id the peer gave the contract. It is turned into text with py::str before it is compared
    // with the record and with column 0 of the row.
    const Json contract = (*order)["order_id"];
    const auto bought = peer.wait_request("buy");
    ASSERT_TRUE(bought);
    // The price sent with the buy equals the stake, the same 10 as the proposal's amount.
    EXPECT_EQ((*bought)["request"]["price"], 10);

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, platform::py::str(contract));
    EXPECT_EQ(records[0].PAIR, c.symbol);
    EXPECT_EQ(records[0].SIGNAL, c.direction);
    EXPECT_EQ(records[0].ORDER_DATE, kStart);
    EXPECT_EQ(records[0].EXP_DATE, kStart);  // the fixed clock
    EXPECT_DOUBLE_EQ(records[0].RESULT, c.outcome.get<double>());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), platform::py::str(contract));
    EXPECT_DOUBLE_EQ(spy.at(0).at(5).toDouble(), c.outcome.get<double>());
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    EXPECT_EQ(client->open_proposals(), 0u);  // nothing of the trade stays
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DerivTrade, ::testing::ValuesIn(kTrades), test_support::ParamName());

TEST_F(DerivBuy, ARefusedBuyIsRecordedWithDerivsReasonAndTheLockReleased)
{
    // Only the buy is scripted to fail, so the refusal comes after an accepted proposal. The
    // record takes Deriv's message with " | Unable to trade" appended.
    peer.fail("buy", "InsufficientBalance", "Your account balance is insufficient for this transaction.");
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    buy("Jump 10 Index", "put");
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, kStart);
    EXPECT_EQ(records[0].EXP_DATE, "Your account balance is insufficient for this transaction. | Unable to trade");
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

TEST_F(DerivBuy, ADirectionOtherThanCallOrPutSendsNothingAndRecordsNothing)
{
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    // "CALL" is the contract type sent to Deriv, not a direction: directions are lower case.
    // Unlike an unlisted symbol, this leaves no record and no row.
    buy("Jump 10 Index", "CALL");
    EXPECT_TRUE(stored("PRACTICE").empty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(peer.wait_request("proposal", {}, 300ms));
}

// The client that bought is closed while the result is awaited (a
// re-login replaces it): the account's next client takes the wait over and
// the result Deriv gives is recorded, once.
TEST_F(DerivBuy, AResultWaitWhoseClientIsClosedGoesOnOnTheNextLoginOfTheAccount)
{
    // "hold" keeps the contract unsettled until desk_close() below, so the wait for the result
    // lasts long enough to swap clients.
    peer.outcomes(Json::array({"hold"}));
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    // buy() blocks until the contract settles, so it needs its own thread while this one replaces
    // the client.
    auto trade = std::async(std::launch::async, [&] { buy("Jump 10 Index", "call"); });
    // Once this request is seen the contract is bought and its result is being followed; closing
    // the client earlier would test another stage.
    ASSERT_TRUE(peer.wait_request("proposal_open_contract"));
    client->close();
    auto next = std::make_shared<deriv_api_wapper_v2::deriv_wapper>("1089", DerivPeer::kToken);
    const auto [ok, reason] = next->connect();
    ASSERT_TRUE(ok) << reason;
    // The waiting trade finds the new client through the login session, so it is put there,
    // already connected, before the contract settles.
    global_value::state().login_session->login_broker.set(next);
    EXPECT_EQ(peer.desk_close(7.5), 1);
    ASSERT_EQ(trade.wait_for(60s), std::future_status::ready);
    // TearDown closes only the fixture's client, so this one is closed here.
    next->close();
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 7.5);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

// The program closes between the proposal and the buy: nothing is bought,
// the trade is recorded as interrupted, and its proposal's stream is closed.
TEST_F(DerivBuy, ATradeInterruptedBeforeTheBuyClosesItsProposalStream)
{
    // Set before buy(), yet the proposal still goes out: the interruption takes effect between
    // proposal and buy, as the request checks below show.
    robot::interrupt_trades();
    buy("Jump 10 Index", "call");
    // The interruption is not part of the fixture's own state, so it is lifted here rather than
    // left to TearDown.
    robot::resume_trades();
    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].EXP_DATE, robot::kInterrupted);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    ASSERT_TRUE(peer.wait_request("proposal"));
    EXPECT_FALSE(peer.wait_request("buy", {}, 300ms));
    EXPECT_EQ(client->open_proposals(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.call(Json{{"cmd", "streams"}}).value()["open"].empty(); }, 10000));
}

// The buy reached Deriv and the link dropped before its reply: Deriv may
// have sold the contract, so the trader is sent to look, never told that
// nothing was traded; the renewed link trades the next signal.
TEST_F(DerivBuy, ALinkDroppedAfterTheBuyReachedDerivIsRecordedAsUnansweredToCheckOnTheBroker)
{
    peer.silent("buy");
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    auto trade = std::async(std::launch::async, [&] { buy("Jump 10 Index", "call"); });
    // The link may be cut only after the peer has received the buy; cut sooner, the trade would
    // not be in doubt.
    ASSERT_TRUE(peer.wait_event("silenced", [](const Json& e) { return e["msg_type"] == "buy"; }));
    EXPECT_GE(peer.drop_clients(), 1);
    ASSERT_EQ(trade.wait_for(30s), std::future_status::ready);
    // get() rethrows here whatever the trade's thread may have thrown.
    trade.get();

    auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].order_id, kStart);
    EXPECT_EQ(records[0].EXP_DATE, robot::kNoAnswer);
    EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(4).toString().toStdString(), robot::kNoAnswer);
    EXPECT_FALSE(global_value::state().martingale_lock.load());

    // The first login was client 1, so an authorize from another number shows that the link has
    // been renewed and can carry the next signal.
    ASSERT_TRUE(peer.wait_event("authorize", [](const Json& e) { return e["client"] != 1; }, 30s));
    peer.outcomes(Json::array({9.5}));
    buy("Jump 10 Index", "call");
    records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    // The unanswered trade stays as the first record; the new one follows it with 10 x 0.95 = 9.5.
    EXPECT_DOUBLE_EQ(records[1].RESULT, 9.5);
}
