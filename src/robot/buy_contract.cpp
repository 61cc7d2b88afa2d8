/*
 * Carries a trade from its checks to its stored record and its row in the trade list, for use by
 * the broker adapters. run_binary_trade is the main path: check, note the account and mode, place
 * the order, hold it as in flight, wait for the result, record it. Refusals and results both end
 * in record_and_show, which stores first and shows the row second. Shared state is the martingale
 * lock with its generation counter, the record ids handed out this session, and the interruption
 * flag that works together with the platform's order gate.
 */
#include "robot/buy_contract.h"

#include "interaction_with_database.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/order_gate.h"
#include "platform/program_instance.h"
#include "robot/binary_option.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace robot {

namespace {

// By default a failing store is tried three times with a pause of one second before the second and
// third try, so the trade thread sleeps for two seconds in total.
struct StoreRetry {
    int attempts = 3;
    std::chrono::milliseconds pause{1000};
};
global_value::SharedValue<StoreRetry> g_store_retry;
// Called between the listing check and the payout check, where a refresh of the payout table can
// fall; empty unless set_between_checks_hook was used.
global_value::SharedValue<std::function<void()>> g_between_checks;

std::chrono::milliseconds seconds_setting(const char* key)
{
    // A setting of zero or less counts as one second, so a deadline built on it never lies in the
    // past from the start.
    const int seconds = platform::settings::int_value(QString::fromLatin1(key));
    return std::chrono::seconds(seconds > 0 ? seconds : 1);
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

std::string not_listed_text(std::string_view symbol)
{
    return std::string(symbol) + std::string(kNotListedSuffix);
}

std::string now_text()
{
    return platform::py::datetime_text(platform::now());
}

void console(std::string_view line)
{
    platform::py::print(line);
}

namespace {

// The generation of the lock's last setting by a ticket; taking and
// releasing are one step each with respect to the other.
std::mutex g_lock_generation_mutex;
// Goes up by one with each ticket taken; only the ticket whose number equals it may clear the
// lock.
std::uint64_t g_lock_generation = 0;

}  // namespace

std::shared_ptr<MartingaleTicket> MartingaleTicket::take()
{
    // Setting the flag and raising the generation happen under one mutex. Otherwise an older
    // ticket's release could fall between the two and clear the lock just set.
    std::lock_guard lock(g_lock_generation_mutex);
    global_value::state().martingale_lock = true;
    return std::make_shared<MartingaleTicket>(++g_lock_generation);
}

bool MartingaleTicket::release()
{
    // The first call spends the ticket even if it then finds itself outdated, so nested release
    // guards on one trade are harmless.
    if (spent_.exchange(true))
        return false;
    std::lock_guard lock(g_lock_generation_mutex);
    // A newer ticket owns the lock now. With tickets 1 and 2 taken in turn, releasing 1 finds
    // generation 2 and leaves the lock set for the second trade.
    if (g_lock_generation != generation_)
        return false;
    // True only when the lock was still set, that is, when this call really cleared it.
    return global_value::state().martingale_lock.exchange(false);
}

void release_martingale_lock(Buy* thread)
{
    if (!thread)
        return;
    if (const std::shared_ptr<MartingaleTicket> ticket = thread->martingale_ticket())
        ticket->release();
}

// Runs while the stack unwinds too, so a trade that ends in an exception still gives up its lock.
MartingaleLockRelease::~MartingaleLockRelease()
{
    release_martingale_lock(thread_);
}

// ------------------------------------------------- trade record and row ---

SessionAccount session_account()
{
    const auto& session = *global_value::state().login_session;
    return {session.broker_name.get(), session.Email.get()};
}

TradeHistory TradeHistory::now()
{
    // A copy of the account and mode as they are at this moment; later logins or mode switches do
    // not alter it.
    return {session_account(), global_value::state().Account_Mode.get()};
}

namespace {

// The names of the account whose store the history is; throws, as the
// session's store does, for a trade that began with no account logged in.
const SessionAccount& named(const SessionAccount& account)
{
    if (!account.broker || !account.email)
        throw std::runtime_error("no broker name or e-mail in the session record");
    return account;
}

}  // namespace

void hold_in_flight(const platform::Json& order_id, const TradeHistory& history, const std::string& pair,
                    const std::string& signal, const std::string& order_date)
{
    // A failure is only printed: the order already stands at the broker, and the caller must go on
    // to wait for its result.
    try {
        const SessionAccount& account = named(history.account);
        interaction_with_database::insert_in_flight(*account.broker, *account.email, order_id, history.mode, pair,
                                                    signal, order_date, platform::instance::id());
    } catch (const std::exception& e) {
        console("the order " + platform::py::str(order_id) + " could not be kept as in flight: " + e.what());
    }
}

// Returns true at the first insert that succeeds. After the last failure it records an error
// holding all fields of the trade, so the record can be restored by hand, and returns false; store
// failures do not reach the caller as exceptions.
bool store_trade(const platform::Json& order_id, const TradeHistory& history, const std::string& pair,
                 const std::string& signal, const std::string& order_date, const std::string& exp_date,
                 double result, const std::optional<platform::Json>& in_flight)
{
    const StoreRetry retry = g_store_retry.get();
    std::string last_error;
    // At least one attempt is made, even when the retry count is set to zero or below.
    for (int attempt = 1; attempt <= std::max(1, retry.attempts); ++attempt) {
        if (attempt > 1) {
            // A pause before trying again, not a wait for some state: the
            // store has its own busy time-out for a locked file.
            std::this_thread::sleep_for(retry.pause);
            // The tables may be what was missing, so they are created before another insert. If
            // that fails, the insert is still tried, and its own error then replaces this one.
            try {
                const SessionAccount& account = named(history.account);
                interaction_with_database::create_trade_tables(*account.broker, *account.email);
            } catch (const std::exception& e) {
                last_error = e.what();
            }
        }
        try {
            const SessionAccount& account = named(history.account);
            interaction_with_database::insert_trade(*account.broker, *account.email, order_id, history.mode, pair,
                                                    signal, order_date, exp_date, result, in_flight);
            return true;
        } catch (const std::exception& e) {
            last_error = e.what();
            console("storing the trade " + platform::py::str(order_id) + " failed (attempt " +
                    std::to_string(attempt) + "): " + last_error);
        }
    }
    const std::string report = "The trade could not be stored: order id " + platform::py::str(order_id) +
                               ", account mode " + history.mode + ", pair " + pair + ", signal " + signal +
                               ", order date " + order_date + ", expiry " + exp_date + ", result " +
                               platform::py::repr(result) + ". Last error: " + last_error;
    global_value::record_error("store_trade",
                               std::make_exception_ptr(interaction_with_database::StoreError(report)));
    return false;
}

void emit_row(const platform::Json& order_id, const std::string& pair, const std::string& signal,
              const std::string& order_date, const std::string& exp_date, double result)
{
    const global_value::TableRowSignal row = global_value::state().sent_tableWidget_signal.get();
    // The callback is copied out and tested, because a trade can end while no window has installed
    // one.
    if (!row) {
        console("no trade list to show the trade " + platform::py::str(order_id));
        return;
    }
    row(QString::fromStdString(platform::py::str(order_id)), QString::fromStdString(pair),
        QString::fromStdString(signal), QString::fromStdString(order_date), QString::fromStdString(exp_date),
        result);
}

void record_and_show(const platform::Json& order_id, const TradeHistory& history, const std::string& pair,
                     const std::string& signal, const std::string& order_date, const std::string& exp_date,
                     double result, const std::optional<platform::Json>& in_flight)
{
    // The result of storing is not looked at: the row is shown even when the record could not be
    // stored, so the trader still sees the trade.
    store_trade(order_id, history, pair, signal, order_date, exp_date, result, in_flight);
    // Only broker and e-mail are compared. A switch of the account mode alone does not hold the
    // row back.
    if (session_account() != history.account) {
        console("the trade " + platform::py::str(order_id) +
                " is recorded in the history of the account it was placed on, which the window no longer shows");
        return;
    }
    emit_row(order_id, pair, signal, order_date, exp_date, result);
}

void refuse(const std::string& start, const std::string& pair, const std::string& direction,
            const std::string& text, const std::optional<TradeHistory>& history,
            const std::optional<platform::Json>& in_flight)
{
    // A refusal has no profit, so the result is 0 and the reason stands in the expiry field. The
    // record's id is made from the start time, not from the broker's order id, which goes along
    // separately as in_flight when there is one.
    record_and_show(session_record_id(start), history ? *history : TradeHistory::now(), pair, direction, start, text,
                    0, in_flight);
}

namespace {

struct RecordIds {
    std::mutex mutex;
    std::set<std::string> handed_out;
};

RecordIds& record_ids()
{
    static RecordIds ids;
    return ids;
}

// The order-date text one microsecond on; a text that is no date-time gets
// a counter instead.
std::string next_record_id(const std::string& id, const std::string& order_date, int attempt)
{
    // Example: an id that is already taken moves on by one microsecond and is tested again. For a
    // text "x" that is no date-time, the second id is "x #2" and the third "x #3".
    if (const auto t = platform::py::parse_datetime_text(id))
        return platform::py::datetime_text(*t + std::chrono::microseconds(1));
    return order_date + " #" + std::to_string(attempt + 1);
}

}  // namespace

std::string session_record_id(const std::string& order_date)
{
    RecordIds& ids = record_ids();
    // Held over both search and insert, so two trades refused in the same microsecond cannot get
    // the same id.
    std::lock_guard lock(ids.mutex);
    std::string id = order_date;
    // Ends because each round gives a new candidate and the set is finite; the first caller with a
    // given text gets it unchanged.
    for (int attempt = 1; ids.handed_out.count(id) != 0; ++attempt)
        id = next_record_id(id, order_date, attempt);
    ids.handed_out.insert(id);
    return id;
}

void forget_session_record_ids()
{
    RecordIds& ids = record_ids();
    std::lock_guard lock(ids.mutex);
    // After this, ids given out before can be given out again.
    ids.handed_out.clear();
}

void set_store_retry(int attempts, std::chrono::milliseconds pause)
{
    g_store_retry.set({attempts, pause});
}

// ----------------------------------------------------- closing the program ---

namespace {
std::atomic<bool> g_trades_interrupted{false};
}  // namespace

// New orders are stopped at the platform's gate, which the broker clients
// look at right before they write an order: an order that was still on its
// way as the close began is held back there too.
void interrupt_trades()
{
    // The gate closes before the flag is raised, so whoever sees trades as interrupted also finds
    // new orders stopped. The wake-up comes last: a waiter woken before the flag was set would
    // find nothing changed and sleep on.
    platform::stop_orders();
    g_trades_interrupted = true;
    // A result wait that waits for the next login ends now.
    global_value::state().login_session->login_broker.wake_all();
}

bool trades_interrupted()
{
    return g_trades_interrupted.load();
}

void stop_new_orders()
{
    // Leaves the interruption flag alone, so trades already placed go on waiting for their
    // results.
    platform::stop_orders();
}

bool orders_stopped()
{
    // interrupt_trades() stops new orders too.
    return platform::orders_stopped();
}

void resume_trades()
{
    // Reverses interrupt_trades in the opposite order: the flag falls before the gate opens, so no
    // order goes out while trades still count as interrupted.
    g_trades_interrupted = false;
    platform::allow_orders();
}

// ------------------------------------------------------------ deadlines ---

std::chrono::milliseconds answer_timeout()
{
    return seconds_setting("trade/answer_timeout_seconds");
}

std::chrono::milliseconds result_timeout(long long duration_seconds)
{
    // The grace is added on top of the trade's own duration: 60 seconds with a grace of 10 gives
    // 70. A negative duration counts as 0, leaving the grace alone.
    return std::chrono::seconds(std::max(0LL, duration_seconds)) + seconds_setting("trade/result_grace_seconds");
}

// --------------------------------------------------------- payout table ---

std::optional<double> as_number(const platform::Json* value)
{
    // Takes a pointer so that the result of a member lookup can be passed on directly. A text
    // holding a number gives nothing, and so does a flag.
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

// Truth as Python sees it: null, false, 0, an empty text, an empty list and an empty object are
// false. The text "0" is true.
bool py_truthy(const platform::Json& value)
{
    switch (value.type()) {
    case platform::Json::value_t::null:
        return false;
    case platform::Json::value_t::boolean:
        return value.get<bool>();
    case platform::Json::value_t::number_integer:
    case platform::Json::value_t::number_unsigned:
    case platform::Json::value_t::number_float:
        return value.get<double>() != 0;
    case platform::Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case platform::Json::value_t::array:
    case platform::Json::value_t::object:
        return !value.empty();
    default:
        return true;
    }
}

// Gives the refusal text, or nothing when the trade may go on. The payout is looked at only while
// the profit filter is switched on; the listing is checked in either case.
std::optional<std::string> check_listing_and_payout(const std::string& symbol, const PayoutRule& rule)
{
    auto& st = global_value::state();
    {
        // The inner block ends this copy's life before the hook runs, so the payout check below
        // cannot use it by mistake.
        const auto table = st.winrate.get();
        if (!table || !rule.listed(*table))
            return not_listed_text(symbol);
    }
    if (const auto hook = g_between_checks.get())
        hook();
    if (!st.profit_filter_check.load())
        return std::nullopt;
    // Read anew: a refresh may have replaced the table since the listing check.
    const auto table = st.winrate.get();
    // A symbol that has vanished from the new table, or has no payout there, is refused as not
    // listed.
    const std::optional<double> payout = table ? rule.payout(*table) : std::nullopt;
    if (!payout)
        return not_listed_text(symbol);
    // A payout equal to the threshold passes: with a threshold of 80, 80 is traded and 79 is
    // refused.
    if (*payout < rule.threshold) {
        console("winrate low");
        return std::string(kPayoutBelowFilter);
    }
    return std::nullopt;
}

void set_between_checks_hook(std::function<void()> hook)
{
    g_between_checks.set(std::move(hook));
}

std::string refusal_from_reply(const platform::Json& reply,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> codes)
{
    const std::string text = platform::py::dumps(reply);
    // Codes are tried in the order given and the first hit wins, so a code that is part of another
    // must come after it. The search covers the whole reply text, keys included; without a hit the
    // trader gets that text as the reason.
    for (const auto& [code, refusal] : codes)
        if (contains(text, code))
            return std::string(refusal);
    return text;
}

// ------------------------------------------------------ one whole trade ---

PlacedOrder unsent_order(const platform::OrderNotSent& e)
{
    // An order held back by the closed gate is reported as interrupted; any other unsent order
    // keeps the default refusal of not_sent().
    if (dynamic_cast<const platform::OrdersStopped*>(&e))
        return PlacedOrder::not_sent(std::string(kInterrupted));
    return PlacedOrder::not_sent();
}

namespace {

// What place() made of the order; a failure of the call itself is an order
// that may have gone out, unless the client knows it never left.
PlacedOrder place_order(const BinaryTrade& trade)
{
    try {
        return trade.place();
    } catch (const NoSession&) {
        // Passed on to the caller without a record. The handlers that follow turn a failure into a
        // PlacedOrder instead.
        throw;
    } catch (const platform::OrderNotSent& e) {
        console(trade.adapter + ": the order was not sent: " + e.what());
        return unsent_order(e);
    } catch (const std::exception& e) {
        console(trade.adapter + ": the order failed: " + e.what());
    } catch (...) {
        console(trade.adapter + ": the order failed");
    }
    // Treated as unanswered rather than refused, since the broker may hold the order; the text set
    // here replaces the plain no-answer text in the record.
    PlacedOrder failed = PlacedOrder::no_answer();
    failed.refusal = std::string(kTradeFailed);
    return failed;
}

// How the order ended; a failure of the wait is a trade whose result is
// unknown.
std::optional<TradeResult> await_order(const BinaryTrade& trade, const platform::Json& id)
{
    // Exceptions must not leave this wait: the order stands, and run_binary_trade still has to
    // write its record.
    try {
        return trade.await_result(id);
    } catch (const std::exception& e) {
        console(trade.adapter + ": the result wait failed: " + e.what());
    } catch (...) {
        console(trade.adapter + ": the result wait failed");
    }
    return std::nullopt;
}

}  // namespace

// Blocks the calling thread for the whole trade. Apart from a missing session or an exception from
// the checks, each way through writes one record.
void run_binary_trade(const BinaryTrade& trade)
{
    MartingaleLockRelease release_lock(trade.thread);
    std::string start = now_text();
    console(trade.adapter);

    if (const std::optional<std::string> refusal = trade.check()) {
        refuse(start, trade.pair, trade.direction, *refusal);
        return;
    }

    // The account and mode the order goes to; its records belong there even
    // when the trader switches modes, or the session logs in to another
    // account, while the trade runs.
    const TradeHistory history = TradeHistory::now();
    // Spares the call when orders are already stopped. A close that begins after this line is
    // caught at the gate, and place_order turns that into NotSent.
    if (orders_stopped()) {
        refuse(start, trade.pair, trade.direction, std::string(kInterrupted), history);
        return;
    }
    const PlacedOrder order = place_order(trade);
    // Some trades are dated by the broker's answer instead of the start of the checks; the new
    // time then applies to refusals below as well.
    if (trade.dated_after_order)
        start = now_text();
    switch (order.kind) {
    case PlacedOrder::Kind::NoAnswer:
        console(trade.adapter + ": no answer to the order");
        // An interruption outranks the other reasons, then the refusal text set by place_order,
        // then the plain no-answer text.
        refuse(start, trade.pair, trade.direction,
               trades_interrupted() ? std::string(kInterrupted)
                                    : order.refusal.empty() ? std::string(kNoAnswer) : order.refusal,
               history);
        return;
    case PlacedOrder::Kind::NotSent:
        refuse(start, trade.pair, trade.direction, order.refusal, history);
        return;
    case PlacedOrder::Kind::Refused:
        console(trade.adapter + ": order refused: " + order.refusal);
        refuse(start, trade.pair, trade.direction, order.refusal, history);
        return;
    case PlacedOrder::Kind::Accepted:
        break;
    }

    // Done before the wait, so that the history already knows the order if the program ends while
    // the result is pending.
    hold_in_flight(order.id, history, trade.pair, trade.direction, start);
    console(trade.adapter + ": order id " + platform::py::str(order.id));
    // Passes the order id twice: as the id of the record and as the in-flight entry it belongs to.
    const auto record = [&](const std::string& exp_date, double result) {
        record_and_show(order.id, history, trade.pair, trade.direction, start, exp_date, result, order.id);
    };
    const std::optional<TradeResult> result = await_order(trade, order.id);
    const std::string expiry = now_text();
    if (!result) {
        // The wait failed, so the result is unknown; 0 is stored and the text in the expiry field
        // tells it apart from a trade that closed at 0.
        record(std::string(trades_interrupted() ? kInterrupted : kTradeFailed), 0);
        return;
    }
    switch (result->kind) {
    case TradeResult::Kind::Closed:
        console(trade.adapter + ": profit " + platform::py::repr(result->profit));
        // The only outcome with a real expiry time and profit; the other kinds put a reason in the
        // expiry field and 0 in the result.
        record(expiry, result->profit);
        break;
    case TradeResult::Kind::Cancelled:
        record(std::string(kCancelled), 0);
        break;
    case TradeResult::Kind::TimedOut:
        // A wait cut short by the program's close also comes back as timed out, so the flag
        // decides which reason is recorded.
        record(std::string(trades_interrupted() ? kInterrupted : kNoResult), 0);
        break;
    case TradeResult::Kind::Lost:
        record(std::string(kLinkLost), 0);
        break;
    }
}

// ------------------------------------------- a result across re-logins ---

std::shared_ptr<BrokerClient> next_session_client(const BrokerClient* replaced, const SessionAccount& account,
                                                  std::chrono::steady_clock::time_point deadline)
{
    auto& session = *global_value::state().login_session;
    // Keeping the shared pointer also keeps the object alive, so a later client cannot turn up at
    // the same address and be skipped.
    std::shared_ptr<BrokerClient> seen;  // a client looked at and not taken: closed already
    while (true) {
        std::shared_ptr<BrokerClient> current;
        const bool changed = session.login_broker.wait_until(deadline, [&](const std::shared_ptr<BrokerClient>& c) {
            // Tested first so that the wake-up from interrupt_trades ends the wait even when no
            // client is set.
            if (trades_interrupted())
                return true;
            if (!c || c.get() == replaced || c == seen)
                return false;
            current = c;
            return true;
        });
        // Null on a passed deadline or an interruption; the caller gets no client and learns no
        // reason.
        if (!changed || trades_interrupted())
            return nullptr;
        // The login name is set before the client: a new client under
        // another name is another account's.
        if (session_account() != account)
            return nullptr;
        if (!current->closed())
            return current;
        // A client that is closed already is remembered and the wait goes on under the same
        // deadline. Without this the loop would pick the same client again at once and spin.
        seen = std::move(current);
    }
}

}  // namespace robot
