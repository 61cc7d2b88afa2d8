// The trade thread: its stake, the side mapping, the choice of adapter, the
// refusal of an unknown side and the martingale lock on every road out.
#include "robot_fixture.h"
#include "support/trade_list_signal.h"

#include "robot/binary_option.h"
#include "robot/iqoption_wrapper.h"

#include <QSignalSpy>

using namespace robot_test;
using test_support::TradeListSignal;
using interaction_with_database::TradeRow;

namespace {

// One call as the adapter received it. The direction is the mapped one, while js is the signal's
// record, so a test can compare the two: a record whose side is buy arrives with the direction
// call.
struct AdapterCall {
    std::string active;
    double price = 0;
    std::string direction;
    Json js;
};

// Replaces a broker's adapter by a recorder for the length of a test.
class RecordingAdapter {
public:
    // The installed function keeps a pointer to this object, so the recorder must outlive every
    // trade thread that may call it; run_trade waits for its thread, which ensures that here. The
    // optional body runs on the trade thread after the call is recorded, and what it throws goes
    // on to that thread.
    explicit RecordingAdapter(std::string broker, std::function<void()> body = {})
        : broker_(std::move(broker)), previous_(robot::buy_adapter_for(broker_))
    {
        robot::set_buy_adapter(broker_, [this, body = std::move(body)](robot::Buy*, const Json& js, double price,
                                                                       const std::string& active,
                                                                       const std::string& direction) {
            {
                // The lock covers only the push. It is let go before the body runs, so a body may
                // throw, take its time or call calls() without holding up another reader.
                std::lock_guard lock(mutex_);
                calls_.push_back({active, price, direction, js});
            }
            if (body)
                body();
        });
    }
    // Puts back what was installed when the recorder was made, which also undoes any adapter a
    // test set on top of it for the same broker.
    ~RecordingAdapter() { robot::set_buy_adapter(broker_, previous_); }
    std::vector<AdapterCall> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Must stay declared before previous_: members are initialised in this order, and previous_ is
    // looked up with broker_.
    std::string broker_;
    robot::BuyAdapter previous_;
    mutable std::mutex mutex_;
    std::vector<AdapterCall> calls_;
};

class TradeThreadTest : public RobotTest {
protected:
    // Both martingale modes are off, so the stake is the plain BaseAmount; the 25 set here is the
    // price the tests below expect.
    void SetUp() override
    {
        RobotTest::SetUp();
        auto& st = global_value::state();
        st.martingal_check.set(false);
        st.martingal_check_Manual_Martingale.set(false);
        st.BaseAmount = 25;
        rows.install();
    }
    // Builds the thread as the window does (the lock set for it), runs it to its end.
    void run_trade(const Json& js)
    {
        // The ticket is handed over before the start, so the lock is already set when the trade
        // begins and a test that finds it clear afterwards knows the trade released it. The wait
        // ends the trade before the caller looks at records, rows or calls.
        robot::Buy thread(js);
        thread.hold_martingale_lock(robot::MartingaleTicket::take());
        thread.start();
        ASSERT_TRUE(thread.wait(10000));
    }
    TradeListSignal rows;
};

// The least a trade needs. It has no nick_name, amount or direction, which print_trade requires.
Json signal_record(const std::string& symbol, const std::string& side)
{
    return {{"symbol", symbol}, {"side", side}, {"type", "Binary"}};
}

// Near misses such as a capital letter or a stray space give no side instead of a guessed one,
// since a wrong guess would place a trade in the wrong direction. The words call and put map to
// themselves.
TEST(MapSide, ExactAndCaseSensitive)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
        {"buy", "call"},         {"sell", "put"},          {"call", "call"},         {"put", "put"},
        {"SELL", std::nullopt},  {"Buy", std::nullopt},    {" buy", std::nullopt},   {"", std::nullopt},
        {"long", std::nullopt},  {"buy ", std::nullopt},
    };
    for (const auto& [side, mapped] : table)
        EXPECT_EQ(robot::map_side(side), mapped) << side;
}

// What release() returns tells whether this very call cleared the lock: true for the holder's
// first release, false for a repeated one or for a ticket that a later take() has replaced.
TEST_F(TradeThreadTest, ATicketReleasesOnceAndOnlyTheLockItSet)
{
    auto& st = global_value::state();
    const auto first = robot::MartingaleTicket::take();
    EXPECT_TRUE(st.martingale_lock.load());
    EXPECT_TRUE(first->release());
    EXPECT_FALSE(st.martingale_lock.load());

    // The next dispatch sets the lock again: the first ticket, released a
    // second time, must not clear it.
    const auto second = robot::MartingaleTicket::take();
    EXPECT_FALSE(first->release());
    EXPECT_TRUE(st.martingale_lock.load());

    // A ticket that was superseded before it released clears nothing either.
    const auto third = robot::MartingaleTicket::take();
    EXPECT_FALSE(second->release());
    EXPECT_TRUE(st.martingale_lock.load());
    EXPECT_TRUE(third->release());
    EXPECT_FALSE(st.martingale_lock.load());

    // The window cleared the lock (a re-login) and set it for a new trade.
    const auto before_clear = robot::MartingaleTicket::take();
    // The plain store goes past the tickets, so before_clear is not told of it. What makes its
    // release fail is the take() that follows, not the clearing.
    st.martingale_lock = false;
    const auto after_clear = robot::MartingaleTicket::take();
    EXPECT_FALSE(before_clear->release());
    EXPECT_TRUE(st.martingale_lock.load());
    EXPECT_TRUE(after_clear->release());
}

TEST_F(TradeThreadTest, TheAdapterAndTheThreadReleaseTheTradesLockOnceBetweenThem)
{
    auto fake = std::make_shared<FakeIq>();
    log_in("IQ Option", fake);
    set_winrate({{"EURUSD", {{"turbo", 0.9}}}});
    auto& st = global_value::state();
    std::shared_ptr<robot::MartingaleTicket> next;
    // Between the adapter's own release and the end of the trade thread the
    // window dispatches the next signal.
    RecordingAdapter adapter("IQ Option", [&] { next = robot::MartingaleTicket::take(); });
    // The recorder's function is fetched and wrapped, so the real adapter runs first and releases
    // the lock, and only then does the recorder's body take the next ticket. When the thread makes
    // its own release at the end, the lock belongs to another trade.
    const robot::BuyAdapter recording = robot::buy_adapter_for("IQ Option");
    robot::set_buy_adapter("IQ Option", [&](robot::Buy* t, const Json& js, double price, const std::string& active,
                                            const std::string& direction) {
        robot::iqoption_buy(t, js, price, active, direction);
        EXPECT_FALSE(st.martingale_lock.load()) << "the adapter releases after its record and row";
        recording(t, js, price, active, direction);
    });
    run_trade(signal_record("EURUSD", "buy"));
    ASSERT_TRUE(next);
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
    EXPECT_TRUE(st.martingale_lock.load()) << "the ended trade cleared the next trade's lock";
    EXPECT_TRUE(next->release());
}

// The stake is read once, when the thread is built: with BaseAmount moved from 25 to 99
// afterwards, the price stays 25. A record without a symbol or a side throws from the constructor,
// so no thread exists to be started.
TEST_F(TradeThreadTest, ConstructionReadsSymbolSideAndTheStakeInForce)
{
    robot::Buy thread(signal_record("EURUSD", "sell"));
    EXPECT_EQ(thread.active, "EURUSD");
    EXPECT_EQ(thread.direction, "sell");
    EXPECT_EQ(thread.price, 25);
    // A later change of the money management does not change this trade.
    global_value::state().BaseAmount = 99;
    EXPECT_EQ(thread.price, 25);

    EXPECT_THROW(robot::Buy(Json{{"side", "buy"}}), Json::out_of_range);
    EXPECT_THROW(robot::Buy(Json{{"symbol", "EURUSD"}}), Json::out_of_range);
}

TEST_F(TradeThreadTest, SidesAreMappedAndTheStakeComesBeforeTheSymbol)
{
    log_in("IQ Option", std::make_shared<FakeIq>());
    RecordingAdapter adapter("IQ Option");
    for (const auto& [side, direction] : std::vector<std::pair<std::string, std::string>>{
             {"buy", "call"}, {"sell", "put"}, {"call", "call"}, {"put", "put"}})
        run_trade(signal_record("EURUSD", side));
    const auto calls = adapter.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].direction, "call");
    EXPECT_EQ(calls[1].direction, "put");
    EXPECT_EQ(calls[2].direction, "call");
    EXPECT_EQ(calls[3].direction, "put");
    EXPECT_EQ(calls[0].active, "EURUSD");
    EXPECT_EQ(calls[0].price, 25);
    // The record reaches the adapter unchanged: its side still says buy although the direction
    // beside it is call.
    EXPECT_EQ(calls[0].js, signal_record("EURUSD", "buy"));
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

// The side passes through two mappings: sell becomes put for the record, and the Olymp Trade
// adapter sends put to the broker as down.
TEST_F(TradeThreadTest, OlympTradeTradeRunsEndToEndOnItsOwnThread)
{
    auto fake = std::make_shared<FakeOlymp>();
    log_in("Olymp Trade", fake);
    set_winrate({{"EURUSD", 85}});
    QSignalSpy spy(&rows, &TradeListSignal::row);
    run_trade(signal_record("EURUSD", "sell"));
    ASSERT_EQ(fake->orders().size(), 1u);
    EXPECT_EQ(fake->orders()[0].asset, "EURUSD");
    EXPECT_EQ(fake->orders()[0].amount, 25);
    EXPECT_EQ(fake->orders()[0].dir, "down");
    const auto stored_rows = stored("PRACTICE");
    ASSERT_EQ(stored_rows.size(), 1u);
    EXPECT_EQ(stored_rows[0], (TradeRow{"9001", "EURUSD", "put", kStart, kStart, 8.5}));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "9001");
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

TEST_F(TradeThreadTest, UnknownSideIsRefusedWithARecordAndARowNeverTraded)
{
    auto fake = std::make_shared<FakeQuotex>();
    log_in("Quotex", fake);
    // The asset is open and pays 90, so that the side is what stops this trade.
    set_winrate({{"EURUSD", {{"open", true}, {"payment", 90}, {"turbo_payment", 90}}}});
    QSignalSpy spy(&rows, &TradeListSignal::row);
    run_trade(signal_record("EURUSD", "SELL"));
    EXPECT_TRUE(fake->orders().empty());
    const auto stored_rows = stored("PRACTICE");
    ASSERT_EQ(stored_rows.size(), 1u);
    // With no order there is no order id, so the start time stands in its place. The side is kept
    // as it came, SELL, and the refusal's text fills the expiry column.
    EXPECT_EQ(stored_rows[0], (TradeRow{kStart, "EURUSD", "SELL", kStart, std::string(robot::kUnknownSide), 0}));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(4).toString().toStdString(), robot::kUnknownSide);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

TEST_F(TradeThreadTest, NoStakeOrAReconnectTradesNothingAndReleasesTheLock)
{
    log_in("IQ Option", std::make_shared<FakeIq>());
    RecordingAdapter adapter("IQ Option");
    QSignalSpy spy(&rows, &TradeListSignal::row);
    auto& st = global_value::state();

    // Cleared again after the run; left set, it would stop the second trade as well and hide
    // whether the missing stake does.
    st.is_doing_reconnect = true;
    run_trade(signal_record("EURUSD", "buy"));
    EXPECT_FALSE(st.martingale_lock.load());
    st.is_doing_reconnect = false;

    // Manual martingale whose slot for the loss count holds no amount: the
    // stake rule fails (reported) and there is no stake.
    st.martingal_check_Manual_Martingale.set(true);
    st.martingal_check_Manual_Martingale_loss_count = 2;
    run_trade(signal_record("EURUSD", "buy"));
    EXPECT_FALSE(st.martingale_lock.load());
    ASSERT_TRUE(boxes.wait_for(1));

    // These checks cover both runs: neither reached the adapter, sent a row or left a record.
    EXPECT_TRUE(adapter.calls().empty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(stored("PRACTICE").empty());
}

// Zero has to be told apart from no stake at all: a missing stake ends the trade before the
// adapter, while 0 is passed on to it as the price. A plain truth test on the amount would mix
// them up.
TEST_F(TradeThreadTest, AStakeOfZeroIsStillAStake)
{
    log_in("IQ Option", std::make_shared<FakeIq>());
    RecordingAdapter adapter("IQ Option");
    global_value::state().BaseAmount = 0;
    run_trade(signal_record("EURUSD", "buy"));
    ASSERT_EQ(adapter.calls().size(), 1u);
    EXPECT_EQ(adapter.calls()[0].price, 0);
}

TEST_F(TradeThreadTest, BrokerWithoutAnAdapterTradesNothingAndReleasesTheLock)
{
    for (std::optional<std::string> broker : {std::optional<std::string>("Broker Nobody Knows"),
                                              std::optional<std::string>(), std::optional<std::string>("Deriv")}) {
        // A missing broker name never equals "Deriv", so the empty case is not skipped here.
        if (broker == "Deriv" && robot::buy_adapter_for("Deriv"))
            continue;  // the exchange adapters may be installed
        global_value::state().login_session->broker_name.set(broker);
        QSignalSpy spy(&rows, &TradeListSignal::row);
        run_trade(signal_record("EURUSD", "buy"));
        EXPECT_EQ(spy.count(), 0);
        EXPECT_FALSE(global_value::state().martingale_lock.load());
    }
    // A broker without an adapter is passed over silently, unlike an adapter that throws, which
    // brings up a box.
    EXPECT_EQ(boxes.count(), 0u);
}

// The exception is thrown on the trade thread, where nobody above could catch it. It has to become
// a message box there, and the lock must be released on this road too, or the next signal would
// find it still set.
TEST_F(TradeThreadTest, AdapterErrorIsReportedAndTheLockStillReleased)
{
    log_in("Pocket Option", std::make_shared<FakePocket>());
    RecordingAdapter adapter("Pocket Option", [] { throw std::runtime_error("client broke"); });
    run_trade(signal_record("EURUSD", "buy"));
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.boxes()[0].request.title.toStdString(), "Please Send TO Engineer");
    EXPECT_NE(boxes.boxes()[0].request.info.toStdString().find("client broke"), std::string::npos);
    EXPECT_FALSE(global_value::state().martingale_lock.load());
}

TEST_F(TradeThreadTest, PrintTradeText)
{
    Json js = signal_record("EURUSD", "buy");
    js["nick_name"] = "Lead";
    js["amount"] = 5;
    js["direction"] = "call";
    robot::Buy thread(js);
    QSignalSpy spy(&thread, &robot::Buy::send_return_text_to_TradingLists);
    // The first argument is the delay and the second the profit. The stake of 25 is printed as
    // 25.0, but the profit of -2 without decimals.
    thread.print_trade(1.5, -2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(),
              "--------------\n"
              "Leader Nick Name: Lead\n"
              "Leader Amount: 5\n"
              "Direction: call\n"
              "Verivevi Amount: 25.0\n"
              "Verivevi profit: -2\n"
              "Trade Delay: 1.5s\n"
              "--------------");
    robot::Buy plain(signal_record("EURUSD", "buy"));
    EXPECT_THROW(plain.print_trade(1, 1), Json::out_of_range);
}

TEST_F(TradeThreadTest, ABinaryTradeSendsNoTextToTheTradingLog)
{
    log_in("IQ Option", std::make_shared<FakeIq>());
    set_winrate({{"EURUSD", {{"turbo", 0.9}}}});
    global_value::state().martingale_lock = true;
    // Built by hand instead of through run_trade, because the spy has to be attached to the thread
    // before it starts.
    robot::Buy thread(signal_record("EURUSD", "buy"));
    QSignalSpy spy(&thread, &robot::Buy::send_return_text_to_TradingLists);
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_EQ(spy.count(), 0);
    // The stored record proves that the trade ran, so the count of 0 above does not come from a
    // trade that stopped early.
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
}

}  // namespace
