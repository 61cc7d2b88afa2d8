// The four binary-option buy adapters against scripted fakes of their broker
// clients: one table of outcomes run on every broker, each case checking the
// stored record (a real SQLite file), the emitted row and the martingale
// lock; then each broker's own rules.
#include "robot_fixture.h"
#include "support/trade_list_signal.h"

#include "platform/program_instance.h"
#include "robot/iqoption_wrapper.h"
#include "robot/olym.h"
#include "robot/pocketoption_wapper.h"
#include "robot/quotex_wrapper.h"

#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <tuple>

using namespace robot_test;
using test_support::TradeListSignal;
using interaction_with_database::TradeRow;

namespace {

// One minute after kStart, because the on_result hook of AdapterTest moves the clock while the
// result is awaited. A completed trade's expiry text is therefore this time and not the order's.
const std::string kLater = "2024-03-05 10:16:00.123456";  // the clock after the result came back

// One broker as the shared table drives it.
struct BrokerUnderTest {
    // The tests hold each broker through a pointer to this base, so deleting it has to reach the
    // derived destructor.
    virtual ~BrokerUnderTest() = default;
    virtual std::string name() const = 0;
    // What the caller passes to buy(). It differs from pair() only for Pocket Option, whose
    // adapter rewrites the symbol before it looks up the payout and places the order.
    virtual std::string symbol() const { return "EURUSD"; }
    // The symbol as the broker (and so the record) spells it.
    virtual std::string pair() const { return symbol(); }
    // A payout table that lists the symbol with this payout in percent.
    virtual Json table(double percent) const = 0;
    virtual std::shared_ptr<BrokerClient> client() = 0;
    virtual void script(const Script& s) = 0;
    virtual std::vector<OrderCall> orders() const = 0;
    virtual void on_result(std::function<void()> fn) = 0;
    virtual void buy(double price, const std::string& direction) = 0;
    // A refusal of the broker and the text the trade list shows for it.
    enum class Refusal { Minimum, Maximum, Other };
    // Gives the reply to script into the fake together with the text expected in the record's
    // expiry column, so the shared table needs no knowledge of any broker's reply shape.
    virtual std::pair<Json, std::string> refusal(Refusal kind) const = 0;
    virtual bool has_cancel() const { return false; }
};

// Keeps one fake and hands the same object to the login through client(). The adapter reaches it
// through the login state, the test through script(), orders() and on_result(), so both see the
// same calls.
template <class Fake>
struct WithFake : BrokerUnderTest {
    std::shared_ptr<Fake> fake = std::make_shared<Fake>();
    std::shared_ptr<BrokerClient> client() override { return fake; }
    void script(const Script& s) override { fake->set_script(s); }
    std::vector<OrderCall> orders() const override { return fake->orders(); }
    void on_result(std::function<void()> fn) override { fake->on_result = std::move(fn); }
};

struct Iq : WithFake<FakeIq> {
    std::string name() const override { return "IQ Option"; }
    // IQ Option lists payouts as fractions, so 90 percent becomes 0.9. Only "turbo" carries one,
    // which is enough because the fixture sets trade_minute to 1 and expiries up to 5 minutes use
    // that kind.
    Json table(double percent) const override { return {{symbol(), {{"turbo", percent / 100}, {"binary", Json::object()}}}}; }
    void buy(double price, const std::string& direction) override
    {
        // A new trade for each call, because it holds the ticket of the martingale lock that the
        // adapter has to release. It must outlive the call, since the adapter works on a plain
        // pointer to it.
        HeldTrade trade;
        robot::iqoption_buy(trade.get(), Json::object(), price, symbol(), direction);
    }
    // A refusal is a plain text here, not a record. The first two put the known phrase inside a
    // longer message, so they pass only if the adapter looks for the phrase and doesn't compare
    // the whole text.
    std::pair<Json, std::string> refusal(Refusal kind) const override
    {
        switch (kind) {
        case Refusal::Minimum:
            return {"Invalid request: your investment amount is smaller than the allowed minimum 1.00",
                    std::string(robot::kUnderMinimum)};
        case Refusal::Maximum:
            return {"your investment amount is higher than what is currently allowed (20000)",
                    std::string(robot::kOverMaximum)};
        case Refusal::Other:
            break;
        }
        return {"Asset is suspended", "Asset is suspended"};
    }
    // Only this client's result has a status for a cancelled deal. The other fakes answer with an
    // optional profit, where a cancelled deal and a time-out are both empty and can't be told
    // apart.
    bool has_cancel() const override { return true; }
};

struct Quotex : WithFake<FakeQuotex> {
    std::string name() const override { return "Quotex"; }
    Json table(double percent) const override
    {
        // Both payout fields get the same value, so the shared cases come out the same whichever
        // field the expiry selects. The choice between them has its own test further down.
        return {{symbol(), {{"open", true}, {"payment", percent}, {"turbo_payment", percent}}}};
    }
    void buy(double price, const std::string& direction) override
    {
        HeldTrade trade;
        robot::quotex_buy(trade.get(), Json::object(), price, symbol(), direction);
    }
    std::pair<Json, std::string> refusal(Refusal kind) const override
    {
        switch (kind) {
        case Refusal::Minimum:
            return {{{"error", "min_amount"}, {"amount", 1}}, std::string(robot::kUnderMinimum)};
        case Refusal::Maximum:
            return {{{"error", "max_amount"}}, std::string(robot::kOverMaximum)};
        case Refusal::Other:
            break;
        }
        // A reply with no known code is shown as its JSON text, with a space after each colon and
        // comma and the keys in the order they were given: "error" stays before "code".
        return {{{"error", "Trading is closed"}, {"code", 5}}, "{\"error\": \"Trading is closed\", \"code\": 5}"};
    }
};

struct Olymp : WithFake<FakeOlymp> {
    std::string name() const override { return "Olymp Trade"; }
    Json table(double percent) const override { return {{symbol(), percent}}; }
    void buy(double price, const std::string& direction) override
    {
        HeldTrade trade;
        // This adapter takes the symbol before the price, the other way round from the other
        // three.
        robot::olymptrade_buy(trade.get(), Json::object(), symbol(), price, direction);
    }
    std::pair<Json, std::string> refusal(Refusal kind) const override
    {
        switch (kind) {
        case Refusal::Minimum:
            // Olymp Trade has no text of its own for a stake under the minimum.
            return {{{"code", "min_amount_limit"}, {"msg", "too small"}},
                    "{\"code\": \"min_amount_limit\", \"msg\": \"too small\"}"};
        case Refusal::Maximum:
            return {{{"code", "possible_amount_limit_exceeded"}}, std::string(robot::kOverMaximum)};
        case Refusal::Other:
            break;
        }
        return {{{"code", "asset_closed"}}, "{\"code\": \"asset_closed\"}"};
    }
};

struct Pocket : WithFake<FakePocket> {
    std::string name() const override { return "Pocket Option"; }
    std::string symbol() const override { return "EURUSD-OTC"; }
    std::string pair() const override { return "EURUSD_otc"; }
    // Keyed by the broker's spelling, EURUSD_otc, while buy() passes EURUSD-OTC. A lookup with the
    // symbol as passed would find nothing, and the order would be refused as not listed.
    Json table(double percent) const override { return {{pair(), percent}}; }
    void buy(double price, const std::string& direction) override
    {
        HeldTrade trade;
        robot::pocketoption_buy(trade.get(), Json::object(), price, symbol(), direction);
    }
    std::pair<Json, std::string> refusal(Refusal kind) const override
    {
        switch (kind) {
        case Refusal::Minimum:
            return {{{"error", "IncorrectMinAmount"}}, std::string(robot::kUnderMinimum)};
        case Refusal::Maximum:
            return {{{"error", "IncorrectMaxAmount"}}, std::string(robot::kOverMaximum)};
        case Refusal::Other:
            break;
        }
        // Non-ASCII is written as \u escapes, as the reply's JSON text.
        return {{{"error", "Unknown"}, {"msg", "caf\u00e9"}}, "{\"error\": \"Unknown\", \"msg\": \"caf\\u00e9\"}"};
    }
};

// The names must match those in the test suite's Values list. A name that is not tested here ends
// up as Pocket Option, so a new broker needs its own branch before the last return.
std::unique_ptr<BrokerUnderTest> make_broker(const std::string& name)
{
    if (name == "IQ Option")
        return std::make_unique<Iq>();
    if (name == "Quotex")
        return std::make_unique<Quotex>();
    if (name == "Olymp Trade")
        return std::make_unique<Olymp>();
    return std::make_unique<Pocket>();
}

// Runs each test once per broker. The parameter is the broker's name, which selects the wrapper
// and is also the name the account is logged in under.
class AdapterTest : public RobotTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        // Has to come first: the base set-up puts the shared state back to its start values, which
        // clears the logged-in client and the trade-list signal that the next lines install.
        RobotTest::SetUp();
        broker = make_broker(GetParam());
        log_in(broker->name(), broker->client());
        rows.install();
        // The result comes back one minute after the order.
        broker->on_result([clock = clock_] { clock->advance(std::chrono::minutes(1)); });
    }

    std::unique_ptr<BrokerUnderTest> broker;
    TradeListSignal rows;
};

// One case of the shared table.
struct Case {
    // The fields are filled by position in cases(), so a new one in the middle shifts each row of
    // that table.
    const char* name;
    bool listed = true;
    double payout = 90;  // percent; the filter stays at 80
    Script script;
    // Names the kind of refusal only. The test puts the broker's own reply into the script before
    // it runs the case.
    std::optional<BrokerUnderTest::Refusal> refusal;  // the broker refuses the order
    // Expected: whether an order reached the broker, the record's order id
    // ("" = the order-date text), expiry text and result.
    bool ordered = true;
    // Empty where the broker gave no order id, either because nothing was ordered or because no
    // accepted order came back. The record is then filed under its order date, kStart.
    std::string order_id;
    std::string expiry;
    double result = 0;
};

// Builds the table for one broker, since the refusal texts and the spelling in the "not listed"
// text differ. The scripts are copies of a winning trade with one thing changed, so each case
// isolates a single outcome.
std::vector<Case> cases(const BrokerUnderTest& b)
{
    Script win;
    win.id = 9001;
    win.profit = 8.5;
    Script loss = win;
    loss.profit = -10;
    // The order call returns nothing. Unlike a refusal there is no reply to show, and unlike a
    // result that never comes there is no order id.
    Script no_answer;
    no_answer.answered = false;
    Script refused;
    refused.accepted = false;
    Script cancelled = win;
    cancelled.end = Script::End::Cancelled;
    Script silent = win;
    silent.end = Script::End::TimedOut;
    Script order_fails = win;
    order_fails.throws = Script::Throws::Order;
    Script not_sent = win;
    not_sent.throws = Script::Throws::OrderNotSent;
    Script result_fails = win;
    result_fails.throws = Script::Throws::Result;

    using R = BrokerUnderTest::Refusal;
    // The filter is 80 and refuses only what lies below it: 79 is not ordered, 80 is. Refused,
    // unanswered and failed orders still count as ordered because the call reached the fake. A
    // failure while waiting for the result keeps id 9001, since the order was open by then; a
    // failure of the order call has no id to keep.
    std::vector<Case> all = {
        {"not listed", false, 90, win, {}, false, "", robot::not_listed_text(b.pair()), 0},
        {"payout below filter", true, 79, win, {}, false, "", std::string(robot::kPayoutBelowFilter), 0},
        {"payout equal to filter", true, 80, win, {}, true, "9001", kLater, 8.5},
        {"under minimum", true, 90, refused, R::Minimum, true, "", b.refusal(R::Minimum).second, 0},
        {"over maximum", true, 90, refused, R::Maximum, true, "", b.refusal(R::Maximum).second, 0},
        {"other refusal", true, 90, refused, R::Other, true, "", b.refusal(R::Other).second, 0},
        {"win", true, 90, win, {}, true, "9001", kLater, 8.5},
        {"loss", true, 90, loss, {}, true, "9001", kLater, -10},
        {"no answer to the order", true, 90, no_answer, {}, true, "", std::string(robot::kNoAnswer), 0},
        {"no result in time", true, 90, silent, {}, true, "9001", std::string(robot::kNoResult), 0},
        // Whatever the client throws once the checks passed, one record.
        {"the order call fails", true, 90, order_fails, {}, true, "", std::string(robot::kTradeFailed), 0},
        {"the order never left", true, 90, not_sent, {}, true, "", std::string(robot::kNotSent), 0},
        {"the result wait fails", true, 90, result_fails, {}, true, "9001", std::string(robot::kTradeFailed), 0},
    };
    if (b.has_cancel())
        all.push_back({"cancelled", true, 90, cancelled, {}, true, "9001", std::string(robot::kCancelled), 0});
    return all;
}

TEST_P(AdapterTest, OutcomeTable)
{
    // Each case is taken by copy because the broker's refusal is written into its script below.
    for (Case c : cases(*broker)) {
        SCOPED_TRACE(c.name);
        // A fresh store, clock and session for every case.
        robot::forget_session_record_ids();
        // Both tables are emptied, so that exactly one PRACTICE record and no REAL record can be
        // demanded of each case, and a leftover 9001 can't pass for the new one.
        for (const char* table : {"trade_practice", "trade_real"}) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(global_value::get_db().toUtf8().constData(), &db), SQLITE_OK);
            sqlite3_exec(db, (std::string("DELETE FROM ") + table).c_str(), nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        // Back to kStart, because a case that waited for a result left the clock one minute
        // further on.
        clock_->set(std::chrono::system_clock::time_point(std::chrono::seconds(1709633700) +
                                                          std::chrono::microseconds(123456)));
        // The fake keeps its orders over the whole loop, so a case is judged by the growth of the
        // list and not by its length.
        const std::size_t orders_before = broker->orders().size();
        if (c.refusal)
            c.script.refusal = broker->refusal(*c.refusal).first;
        broker->script(c.script);
        set_winrate(c.listed ? broker->table(c.payout) : Json::object());
        // Set before the buy, whose HeldTrade takes its ticket for the lock in force. Each
        // outcome, refusals and thrown errors included, must leave it released.
        global_value::state().martingale_lock = true;
        QSignalSpy spy(&rows, &TradeListSignal::row);

        broker->buy(25, "call");

        // Without an id from the broker the record is filed under the order-date text, so kStart
        // is expected both as id and as date.
        const std::string order_id = c.order_id.empty() ? kStart : c.order_id;
        const std::vector<TradeRow> practice = stored("PRACTICE");
        ASSERT_EQ(practice.size(), 1u);
        // The expiry column carries the outcome: the time after the result for a completed trade,
        // otherwise the text that says why there is none. The result is 0 whenever no profit is
        // known.
        EXPECT_EQ(practice[0], (TradeRow{order_id, broker->pair(), "call", kStart, c.expiry, c.result}));
        EXPECT_TRUE(stored("REAL").empty());

        // One emitted row per trade, with the same six values as the stored record, so the list on
        // screen and the history can't disagree.
        ASSERT_EQ(spy.count(), 1);
        const QList<QVariant> row = spy.at(0);
        EXPECT_EQ(row.at(0).toString().toStdString(), order_id);
        EXPECT_EQ(row.at(1).toString().toStdString(), broker->pair());
        EXPECT_EQ(row.at(2).toString().toStdString(), "call");
        EXPECT_EQ(row.at(3).toString().toStdString(), kStart);
        EXPECT_EQ(row.at(4).toString().toStdString(), c.expiry);
        EXPECT_EQ(row.at(5).toDouble(), c.result);

        EXPECT_FALSE(global_value::state().martingale_lock.load());
        EXPECT_EQ(broker->orders().size() - orders_before, c.ordered ? 1u : 0u);
        if (c.ordered) {
            const OrderCall call = broker->orders().back();
            EXPECT_EQ(call.asset, broker->pair());
            EXPECT_EQ(call.amount, 25);
            EXPECT_EQ(call.timeout, robot::answer_timeout());
        }
        // Failures of the client are told in the record's text; none of these outcomes may raise
        // an error box as well.
        EXPECT_EQ(boxes.count(), 0u);
    }
}

// While its result is awaited, an order the broker took is in flight in the
// account's history, for a next login to record should the program end; its
// record, whatever it says, replaces it.
TEST_P(AdapterTest, AnOrderTheBrokerTookIsInFlightUntilItsRecordReplacesIt)
{
    using interaction_with_database::OrderInFlight;
    std::vector<OrderInFlight> awaiting;
    // Takes the place of the fixture's hook, so it has to move the clock itself. It runs inside
    // the result wait, the one moment when the order is placed and its record is not yet written.
    broker->on_result([&, clock = clock_] {
        awaiting = interaction_with_database::select_in_flight();
        clock->advance(std::chrono::minutes(1));
    });
    for (Case c : cases(*broker)) {
        SCOPED_TRACE(c.name);
        // A case that never gets as far as the result wait doesn't run the hook, and would
        // otherwise be judged by the orders seen in the case before.
        awaiting.clear();
        if (c.refusal)
            c.script.refusal = broker->refusal(*c.refusal).first;
        broker->script(c.script);
        set_winrate(c.listed ? broker->table(c.payout) : Json::object());

        broker->buy(25, "call");

        // The cases with an order id are exactly those that reach the result wait, so they expect
        // one entry and the others none. The entry also carries the id of the running program
        // instance.
        const std::vector<OrderInFlight> held =
            c.order_id.empty() ? std::vector<OrderInFlight>{}
                               : std::vector<OrderInFlight>{{c.order_id, "PRACTICE", broker->pair(), "call",
                                                             kStart, platform::instance::id()}};
        EXPECT_EQ(awaiting, held);
        // Checked after every outcome: once the record is written, even one that reports a failure
        // or a time-out, nothing may be left in flight.
        EXPECT_TRUE(interaction_with_database::select_in_flight().empty());
        clock_->set(std::chrono::system_clock::time_point(std::chrono::seconds(1709633700) +
                                                          std::chrono::microseconds(123456)));
    }
}

TEST_P(AdapterTest, PayoutFilterOffTradesAnyPayoutButNotAnUnlistedSymbol)
{
    // With the filter off a payout of 10 is traded although the threshold still stands at 80. The
    // second half shows that the listing check stays on regardless.
    global_value::state().profit_filter_check = false;
    set_winrate(broker->table(10));
    broker->buy(5, "put");
    ASSERT_EQ(broker->orders().size(), 1u);
    EXPECT_EQ(broker->orders()[0].dir, broker->name() == "Olymp Trade" ? "down" : "put");

    set_winrate(Json::object());
    broker->buy(5, "put");
    // Still one order: the unlisted symbol leaves a record that says so, but nothing is sent.
    EXPECT_EQ(broker->orders().size(), 1u);
    const auto rows = stored("PRACTICE");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].EXP_DATE, robot::not_listed_text(broker->pair()));
}

TEST_P(AdapterTest, SymbolDroppedBetweenListingAndPayoutReadIsRefusedNotTraded)
{
    set_winrate(broker->table(90));
    // The hook runs after the symbol was found in the table and before its payout is read.
    // Emptying the table there makes the second read miss, which has to end in the usual "not
    // listed" record and not in an order or an error.
    robot::set_between_checks_hook([this] { set_winrate(Json::object()); });
    global_value::state().martingale_lock = true;
    broker->buy(5, "call");
    EXPECT_TRUE(broker->orders().empty());
    const auto rows = stored("PRACTICE");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].EXP_DATE, robot::not_listed_text(broker->pair()));
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_P(AdapterTest, RefusalsInTheSameMicrosecondKeepTwoRecordsEachShownUnderItsOwnId)
{
    // A refusal gets no id from the broker, so both records would take the same order-date text as
    // their id.
    set_winrate(Json::object());  // every symbol refused as not listed
    // The signal's handler runs on both trade threads, so the list it fills needs a lock.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;  // (order id, signal) of each row
    // Replaces the handler that SetUp installed; the rows of this test go straight into the list.
    global_value::state().sent_tableWidget_signal.set(
        [&](const QString& id, const QString&, const QString& signal, const QString&, const QString&, double) {
            std::lock_guard lock(mutex);
            shown.emplace_back(id.toStdString(), signal.toStdString());
        });
    // Two trade threads refuse at once; the clock stands still meanwhile.
    std::thread first([this] { broker->buy(5, "call"); });
    std::thread second([this] { broker->buy(5, "put"); });
    first.join();
    second.join();

    const auto records = stored("PRACTICE");
    ASSERT_EQ(records.size(), 2u);
    // The order dates are equal, so the ids have to be made different. Were they the same, one
    // trade could overwrite or block the other.
    EXPECT_NE(records[0].order_id, records[1].order_id);
    for (const TradeRow& r : records)
        EXPECT_EQ(r.ORDER_DATE, kStart);
    // Each row names the record it shows.
    std::lock_guard lock(mutex);
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& [id, signal] : shown) {
        // Finds the record by the id the row was shown under and compares the direction. One
        // thread sent "call" and the other "put", so ids swapped between the two rows would be
        // noticed.
        const auto it = std::find_if(records.begin(), records.end(), [&](const TradeRow& r) { return r.order_id == id; });
        ASSERT_NE(it, records.end()) << id;
        EXPECT_EQ(it->SIGNAL, signal);
    }
}

TEST_P(AdapterTest, RecordKeepsTheAccountModeInForceWhenTheOrderWasPlaced)
{
    set_winrate(broker->table(90));
    // The trader switches to the live account while the trade runs.
    broker->on_result([] { global_value::state().Account_Mode.set("REAL"); });
    broker->buy(5, "call");
    // The mode changed to REAL inside the result wait, after the order was placed. The record must
    // go to the mode read at the order, or a practice trade would appear in the live history.
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
    EXPECT_TRUE(stored("REAL").empty());
}

TEST_P(AdapterTest, CompletedLossMovesTheLossCounterRefusalDoesNot)
{
    auto& st = global_value::state();
    st.step = 3;
    Script loss;
    loss.profit = -10;
    broker->script(loss);
    // The same losing script is in place for both buys. At a payout of 50 the order never reaches
    // the client, so no loss happened and the counter stays at 0.
    set_winrate(broker->table(50));  // below the filter: refused
    broker->buy(5, "call");
    EXPECT_EQ(st.loss_count.load(), 0);
    set_winrate(broker->table(90));
    broker->buy(5, "call");
    EXPECT_EQ(st.loss_count.load(), 1);
}

TEST_P(AdapterTest, AnotherBrokersClientIsAnErrorThatStillReleasesTheLock)
{
    auto& st = global_value::state();
    // Gives the adapter a client of the wrong type: IQ Option's for Quotex and Quotex's for the
    // other three. The cast on the first branch gives both sides of the choice a common type.
    st.login_session->login_broker.set(broker->name() == "Quotex" ? std::shared_ptr<BrokerClient>(std::make_shared<FakeIq>())
                                                                   : std::make_shared<FakeQuotex>());
    set_winrate(broker->table(90));
    st.martingale_lock = true;
    if (broker->name() == "Pocket Option") {
        // Not wrapped: the error reaches the trade thread's wrapper.
        EXPECT_THROW(broker->buy(5, "call"), std::runtime_error);
    } else {
        broker->buy(5, "call");
        // Waits for the box, as it need not be there the moment buy() returns.
        ASSERT_TRUE(boxes.wait_for(1));
        EXPECT_EQ(boxes.boxes()[0].request.title.toStdString(), "Please Send TO Engineer");
    }
    // There is no trade to record when the client itself is wrong, but the lock must be free on
    // both paths, or the next martingale trade would be held up.
    EXPECT_TRUE(stored("PRACTICE").empty());
    EXPECT_FALSE(st.martingale_lock.load());
}

TEST_P(AdapterTest, StoreFailureIsRetriedAndTheTradeStillRecorded)
{
    set_winrate(broker->table(90));
    // The table went away: the retry re-creates it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(global_value::get_db().toUtf8().constData(), &db), SQLITE_OK);
    // Removes the table after login created it, so the first attempt to store the trade fails.
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE trade_practice", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QSignalSpy spy(&rows, &TradeListSignal::row);
    broker->buy(5, "call");
    const auto rows_stored = stored("PRACTICE");
    ASSERT_EQ(rows_stored.size(), 1u);
    EXPECT_EQ(rows_stored[0].order_id, "9001");
    // The row is emitted once, not once per attempt, and a failure that a retry cures raises no
    // box.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_P(AdapterTest, StoreThatKeepsFailingIsReportedAndTheRowStillShown)
{
    set_winrate(broker->table(90));
    // The store's file cannot be opened at all.
    const QString path = global_value::get_db();
    ASSERT_TRUE(QFile::remove(path));
    // A folder in the place of the database file: SQLite can't open it, so each attempt fails,
    // unlike the dropped table above, which can be created again.
    ASSERT_TRUE(QDir().mkpath(path));
    global_value::state().martingale_lock = true;
    QSignalSpy spy(&rows, &TradeListSignal::row);
    broker->buy(5, "call");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), "9001");
    ASSERT_TRUE(boxes.wait_for(1));
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.title.toStdString(), "Please Send TO Engineer");
    // The box names the order id because the history has no record of this trade; the trader can
    // still find it at the broker.
    EXPECT_NE(shown[0].request.info.toStdString().find("order id 9001"), std::string::npos);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    // Takes the folder away again, so that nothing that runs afterwards meets it where the
    // database file belongs.
    ASSERT_TRUE(QDir(path).removeRecursively());
}

// GoogleTest allows only letters, digits and underscores in these names, so blanks are removed:
// "IQ Option" becomes "IQOption". The names have to stay distinct after that.
INSTANTIATE_TEST_SUITE_P(Brokers, AdapterTest,
                         ::testing::Values("IQ Option", "Quotex", "Olymp Trade", "Pocket Option"),
                         [](const auto& info) {
                             std::string n = info.param;
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n;
                         });

// ------------------------------------------------------- broker specifics ---

class BrokerRules : public RobotTest {
protected:
    // Returns the fake under its own type, so a test can set scripts and read orders, while the
    // login keeps the same object as a plain BrokerClient.
    template <class Fake>
    std::shared_ptr<Fake> log_in_with(const std::string& broker)
    {
        auto fake = std::make_shared<Fake>();
        log_in(broker, fake);
        return fake;
    }
};

TEST_F(BrokerRules, IqOptionExpiryChoosesTheOptionKind)
{
    auto fake = log_in_with<FakeIq>("IQ Option");
    struct KindCase {
        int minutes;
        const char* offered;
        bool traded;
    };
    // The border lies between 5 and 6 minutes: up to 5 needs a "turbo" payout, from 6 on a
    // "binary" one. A payout for the other kind only must not be traded, as {5, "binary"} and {6,
    // "turbo"} show.
    for (const KindCase& c : std::vector<KindCase>{{1, "turbo", true},
                                                  {5, "turbo", true},
                                                  {5, "binary", false},
                                                  {6, "binary", true},
                                                  {6, "turbo", false},
                                                  {15, "binary", true}}) {
        SCOPED_TRACE(std::to_string(c.minutes) + " " + c.offered);
        global_value::state().trade_minute = c.minutes;
        // Both kinds start as empty objects, which means no payout, and the offered one is then
        // overwritten with 0.85. The kind that is not offered is thus present but holds no number.
        Json entry = {{"turbo", Json::object()}, {"binary", Json::object()}};
        entry[c.offered] = 0.85;
        set_winrate({{"EURUSD", entry}});
        const std::size_t before = fake->orders().size();
        // The adapters also run without a trade thread; with null there is no martingale ticket to
        // release.
        robot::iqoption_buy(nullptr, Json::object(), 10, "EURUSD", "put");
        ASSERT_EQ(fake->orders().size() - before, c.traded ? 1u : 0u);
        if (c.traded) {
            EXPECT_EQ(fake->orders().back().duration, c.minutes);  // expiry in minutes
            EXPECT_EQ(fake->orders().back().dir, "put");
            EXPECT_EQ(fake->last_polling, 2);
        }
    }
    EXPECT_EQ(robot::iqoption_option_kind(5), "turbo");
    EXPECT_EQ(robot::iqoption_option_kind(6), "binary");
}

TEST_F(BrokerRules, IqOptionPayoutIsAFractionComparedWithTheFilterInPercent)
{
    auto fake = log_in_with<FakeIq>("IQ Option");
    // With the filter at 80, a payout of 0.80 counts as 80 percent and is traded, while 0.79
    // counts as 79 and is refused. Without the step to percent, even 0.95 would fall below the
    // filter.
    for (auto [payout, traded] : std::vector<std::pair<double, bool>>{{0.80, true}, {0.79, false}, {0.95, true}}) {
        set_winrate({{"EURUSD", {{"turbo", payout}}}});
        const std::size_t before = fake->orders().size();
        robot::iqoption_buy(nullptr, Json::object(), 10, "EURUSD", "call");
        EXPECT_EQ(fake->orders().size() - before, traded ? 1u : 0u) << payout;
    }
}

TEST_F(BrokerRules, IqOptionMessageMapping)
{
    // The text around the phrase doesn't matter. A message without a known phrase is passed on
    // unchanged, and a null one is shown as "None".
    EXPECT_EQ(robot::iqoption_refusal_text("x your investment amount is smaller than the allowed minimum y"),
              robot::kUnderMinimum);
    EXPECT_EQ(robot::iqoption_refusal_text("your investment amount is higher than what is currently allowed"),
              robot::kOverMaximum);
    EXPECT_EQ(robot::iqoption_refusal_text("Time for purchasing options is over"),
              "Time for purchasing options is over");
    EXPECT_EQ(robot::iqoption_refusal_text(nullptr), "None");
}

TEST_F(BrokerRules, QuotexOpenFlagAndPayoutFieldByExpiry)
{
    auto fake = log_in_with<FakeQuotex>("Quotex");
    // Each case gives the asset's entry in the payout table and the expiry, then expects either an
    // order with that duration in seconds or a refusal with that text.
    struct QCase {
        const char* name;
        Json entry;
        int minutes;
        bool filter;
        std::string expiry_kind;  // "" traded, else the refusal text
        int duration;
    };
    const std::string not_listed = robot::not_listed_text("EURUSD");
    const std::string low = std::string(robot::kPayoutBelowFilter);
    // An asset counts as open for true or 1, but not for false, 0 or a missing flag, even with the
    // filter off. Up to 4 minutes the payout comes from turbo_payment, from 5 on from payment; the
    // misleading value in the other field shows which one was read. A missing payout field is
    // reported as not listed while the filter is on, and ignored when it is off.
    const std::vector<QCase> table = {
        {"closed asset", {{"open", false}, {"payment", 90}, {"turbo_payment", 90}}, 1, true, not_listed, 0},
        {"closed asset, filter off", {{"open", false}, {"payment", 90}, {"turbo_payment", 90}}, 1, false, not_listed, 0},
        {"open flag 0", {{"open", 0}, {"payment", 90}, {"turbo_payment", 90}}, 1, true, not_listed, 0},
        {"no open flag", {{"payment", 90}, {"turbo_payment", 90}}, 1, true, not_listed, 0},
        {"4 min reads turbo_payment", {{"open", true}, {"payment", 50}, {"turbo_payment", 85}}, 4, true, "", 240},
        {"4 min, low turbo", {{"open", true}, {"payment", 95}, {"turbo_payment", 70}}, 4, true, low, 0},
        {"5 min reads payment", {{"open", true}, {"payment", 85}, {"turbo_payment", 50}}, 5, true, "", 300},
        {"5 min, low payment", {{"open", true}, {"payment", 70}, {"turbo_payment", 95}}, 5, true, low, 0},
        {"open 1, filter off, no payouts", {{"open", 1}}, 2, false, "", 120},
        {"open, missing payout field", {{"open", true}, {"payment", 90}}, 1, true, not_listed, 0},
    };
    for (const QCase& c : table) {
        SCOPED_TRACE(c.name);
        // Refused records take the order-date text as id: one per case.
        clock_->advance(std::chrono::seconds(1));
        Script s;
        // The case's name serves as the order id, so the record read back below is known to be
        // this case's own.
        s.id = c.name;
        fake->set_script(s);
        auto& st = global_value::state();
        st.trade_minute = c.minutes;
        st.profit_filter_check = c.filter;
        set_winrate({{"EURUSD", c.entry}});
        const std::size_t before = fake->orders().size();
        robot::quotex_buy(nullptr, Json::object(), 10, "EURUSD", "call");
        const auto last = stored("PRACTICE").back();
        if (c.expiry_kind.empty()) {
            ASSERT_EQ(fake->orders().size() - before, 1u);
            EXPECT_EQ(fake->orders().back().duration, c.duration);
            EXPECT_EQ(last.order_id, c.name);
        } else {
            EXPECT_EQ(fake->orders().size(), before);
            EXPECT_EQ(last.EXP_DATE, c.expiry_kind);
        }
    }
    EXPECT_EQ(robot::quotex_payment_field(4), "turbo_payment");
    EXPECT_EQ(robot::quotex_payment_field(5), "payment");
}

TEST_F(BrokerRules, QuotexReplyWithBothAmountCodesShowsTheMinimumText)
{
    auto fake = log_in_with<FakeQuotex>("Quotex");
    Script s;
    s.accepted = false;
    // Both codes in one text: the minimum wins, so its check has to stay ahead of the one for the
    // maximum.
    s.refusal = {{"error", "max_amount and min_amount"}};
    fake->set_script(s);
    set_winrate({{"EURUSD", {{"open", true}, {"payment", 90}, {"turbo_payment", 90}}}});
    robot::quotex_buy(nullptr, Json::object(), 10, "EURUSD", "call");
    EXPECT_EQ(stored("PRACTICE").back().EXP_DATE, robot::kUnderMinimum);
}

TEST_F(BrokerRules, OlympTradeDirectionWordsPositionAndDuration)
{
    auto fake = log_in_with<FakeOlymp>("Olymp Trade");
    set_winrate({{"EURUSD", 85}});
    int id = 1;
    for (auto [minutes, direction, word] : std::vector<std::tuple<int, std::string, std::string>>{
             {1, "call", "up"}, {5, "put", "down"}, {2, "put", "down"}}) {
        Script s;
        // A new id for each round keeps the three records apart, so that the last one read below
        // belongs to this round.
        s.id = id++;
        fake->set_script(s);
        global_value::state().trade_minute = minutes;
        robot::olymptrade_buy(nullptr, Json::object(), "EURUSD", 12.5, direction);
        const OrderCall call = fake->orders().back();
        EXPECT_EQ(call.dir, word);
        EXPECT_EQ(call.pos, 0);
        // The expiry setting is in minutes and the broker wants seconds: 1 becomes 60 and 5
        // becomes 300.
        EXPECT_EQ(call.duration, minutes * 60);
        EXPECT_EQ(call.amount, 12.5);
        // The record keeps the direction, not the broker's word.
        EXPECT_EQ(stored("PRACTICE").back().SIGNAL, direction);
    }
    // The comparison is exact: "CALL" is not "call" and so turns into "down". Callers have to pass
    // the direction in lower case.
    EXPECT_EQ(robot::olymptrade_direction_word("CALL"), "down");
}

TEST_F(BrokerRules, OlympTradeEmptyErrorRecordIsShownAsBraces)
{
    auto fake = log_in_with<FakeOlymp>("Olymp Trade");
    Script s;
    s.accepted = false;
    // An empty record is still a refusal and has to leave a text in the expiry column, not an
    // empty one.
    s.refusal = Json::object();
    fake->set_script(s);
    set_winrate({{"EURUSD", 85}});
    robot::olymptrade_buy(nullptr, Json::object(), "EURUSD", 1, "call");
    EXPECT_EQ(stored("PRACTICE").back().EXP_DATE, "{}");
}

TEST_F(BrokerRules, PocketOptionSymbolSpelling)
{
    // Each "-" becomes "_" and each "OTC" in capitals becomes "otc", wherever it stands:
    // A-B-OTC-OTC gives A_B_otc_otc, and BTCOTCUSD changes in the middle. "Otc" in mixed case,
    // blanks and the empty text are left as they are.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"EURUSD-OTC", "EURUSD_otc"}, {"GBP-JPY", "GBP_JPY"},     {"EURUSD-otc", "EURUSD_otc"},
        {"EURUSD-Otc", "EURUSD_Otc"}, {"BTCOTCUSD", "BTCotcUSD"}, {"A-B-OTC-OTC", "A_B_otc_otc"},
        {"EUR USD", "EUR USD"},       {"", ""},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(robot::pocketoption_symbol(in), out) << in;
}

TEST_F(BrokerRules, PocketOptionRefusalTexts)
{
    // The codes are looked for in the whole record, under any key and, as the next line shows, in
    // the key itself. When both occur the minimum wins, as with Quotex.
    EXPECT_EQ(robot::pocketoption_refusal_text({{"a", "IncorrectMaxAmount IncorrectMinAmount"}}), robot::kUnderMinimum);
    EXPECT_EQ(robot::pocketoption_refusal_text({{"IncorrectMaxAmount", 1}}), robot::kOverMaximum);
    EXPECT_EQ(robot::pocketoption_refusal_text(Json::object()), "{}");
    // A number keeps its decimal point in the text: 1.0 is not shortened to 1.
    EXPECT_EQ(robot::pocketoption_refusal_text({{"error", 1.0}}), "{\"error\": 1.0}");
}

TEST_F(BrokerRules, PocketOptionDurationAndDirectionReachTheBrokerUnchanged)
{
    auto fake = log_in_with<FakePocket>("Pocket Option");
    // The table lists only the broker's spelling, so the order goes through only if GBP-JPY is
    // rewritten before the lookup.
    set_winrate({{"GBP_JPY", 85}});
    global_value::state().trade_minute = 5;
    robot::pocketoption_buy(nullptr, Json::object(), 3, "GBP-JPY", "put");
    ASSERT_EQ(fake->orders().size(), 1u);
    EXPECT_EQ(fake->orders()[0].asset, "GBP_JPY");
    EXPECT_EQ(fake->orders()[0].dir, "put");
    EXPECT_EQ(fake->orders()[0].duration, 300);
    // The result is asked for with the bare id taken out of the accepted record, not with the
    // record as a whole.
    EXPECT_EQ(fake->result_calls(), std::vector<Json>{9001});
}

TEST_F(BrokerRules, AStringOrderIdIsStoredAsGiven)
{
    auto fake = log_in_with<FakeQuotex>("Quotex");
    Script s;
    s.id = "a1b2-c3";
    fake->set_script(s);
    set_winrate({{"EURUSD", {{"open", true}, {"payment", 90}, {"turbo_payment", 90}}}});
    robot::quotex_buy(nullptr, Json::object(), 10, "EURUSD", "call");
    // A text id is stored without the quotes its JSON form would have, while the result wait below
    // gets it back as the same JSON string.
    EXPECT_EQ(stored("PRACTICE").back().order_id, "a1b2-c3");
    EXPECT_EQ(fake->result_calls(), std::vector<Json>{"a1b2-c3"});
}

}  // namespace
