#pragma once
// What every binary-option buy adapter shares: the refusal texts, the trade
// record and trade-list row, the release of the martingale lock, the checks
// against the payout table and the course of one trade from the checks to
// the stored result. Each broker's adapter only says how its payout table is
// read, how an order is placed and how its result is awaited.
#include "broker_client.h"
#include "global_value.h"
#include "login_object.h"
#include "platform/errors.h"
#include "platform/json.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace robot {

// ---------------------------------------------------------------- texts ---
// The apostrophes are U+2019, as the trade list has always shown them.
inline constexpr std::string_view kNotListedSuffix = " isn\u2019t Listed on The Broker | Unable to trade";
inline constexpr std::string_view kPayoutBelowFilter = "Broker\u2019s payout is less than Profit Filter | Unable to trade";
inline constexpr std::string_view kUnderMinimum = "Amount is Under Minimum Limited | Unable to trade";
inline constexpr std::string_view kOverMaximum = "Amount is Over Maximum Limited | Unable to trade";
// Our own outcomes that the broker texts do not cover.
inline constexpr std::string_view kUnknownSide = "Signal side is neither buy nor sell | Unable to trade";
// An order that went out (or may have) and got no answer: the broker may
// have opened it, so the trader is sent to look, never told it was not traded.
inline constexpr std::string_view kNoAnswer = "No answer from the broker to the order | Check the trade on the broker";
// An order that surely never left the program.
inline constexpr std::string_view kNotSent = "The order could not be sent to the broker | Unable to trade";
// The program failed after the checks had passed: the order may stand.
inline constexpr std::string_view kTradeFailed = "The trade failed in the program | Check the trade on the broker";
inline constexpr std::string_view kCancelled = "Order cancelled by the broker | No result";
inline constexpr std::string_view kNoResult = "No result from the broker in time | Check the trade on the broker";
// The client that placed the order was replaced by a new login, and the
// broker, asked on the new one, does not know the order (or the new login is
// to another account): its result cannot be read here.
inline constexpr std::string_view kLinkLost =
    "The link to the broker was lost during the trade | Check the trade on the broker";
inline constexpr std::string_view kInterrupted =
    "Interrupted: the program was closed during the trade | Check the trade on the broker";

// The symbol followed by the not-listed text.
std::string not_listed_text(std::string_view symbol);

// Local now as "%Y-%m-%d %H:%M:%S.%f" (platform::Clock), the form the trade
// store reads as a completed trade's date.
std::string now_text();

// One diagnostic line on the console, written whole.
void console(std::string_view line);

// ------------------------------------------------------- martingale lock ---

class Buy;

// One setting of the shared martingale lock. The window takes a ticket when it
// dispatches a signal and hands it to the trade thread; the trade releases
// the lock through it. A ticket releases at most once, and only while the
// lock is still the one it set: once the window has dispatched the next
// signal (or cleared the lock itself and set it again), an old ticket leaves
// the lock alone, so a trade that ends late can never let a third signal in.
class MartingaleTicket {
public:
    // Sets the shared lock; the ticket of this setting.
    static std::shared_ptr<MartingaleTicket> take();
    // Clears the lock when it is still this ticket's; every call after the
    // first does nothing. True when this call cleared it.
    bool release();
    // Whether release() has been called.
    bool spent() const { return spent_.load(); }

    explicit MartingaleTicket(std::uint64_t generation) : generation_(generation) {}
    MartingaleTicket(const MartingaleTicket&) = delete;
    MartingaleTicket& operator=(const MartingaleTicket&) = delete;

private:
    const std::uint64_t generation_;
    std::atomic<bool> spent_{false};
};

// Releases the martingale lock of the trade that `thread` runs (its ticket);
// nothing when there is no thread or it holds no ticket. A trade releases
// its lock on every road out, after its record and its row.
void release_martingale_lock(Buy* thread);

// Calls release_martingale_lock(thread) when it goes out of scope, so that
// every road out of a trade (refusal, result, exception) lets the next signal in.
class MartingaleLockRelease {
public:
    explicit MartingaleLockRelease(Buy* thread) : thread_(thread) {}
    ~MartingaleLockRelease();
    MartingaleLockRelease(const MartingaleLockRelease&) = delete;
    MartingaleLockRelease& operator=(const MartingaleLockRelease&) = delete;

private:
    Buy* thread_;
};

// ------------------------------------------------- trade record and row ---

// The account the session is logged in to: the broker's name and the login
// name, as the session record holds them.
struct SessionAccount {
    std::optional<std::string> broker;
    std::optional<std::string> email;
    bool operator==(const SessionAccount&) const = default;
};
SessionAccount session_account();

// Where one trade's records go: the history (trade store) of the account
// its order was placed on, and the account mode they are stored under. A
// trade takes it once, as its order is placed, and writes everything under
// it, whatever account the session holds by the time the trade ends.
struct TradeHistory {
    SessionAccount account;
    std::string mode;
    // The session's account and the account mode in force now.
    static TradeHistory now();
};

// Holds an order the broker took (its id) as in flight in the history
// until its record replaces it (the record's `in_flight`), so that a program
// that ends before the result leaves it for the next login to that account
// to record. Written once the order is out, never before it; a failure is
// said on the console and the trade goes on.
void hold_in_flight(const platform::Json& order_id, const TradeHistory& history, const std::string& pair,
                    const std::string& signal, const std::string& order_date);

// Stores one trade record in the history with
// interaction_with_database::insert_trade, in place of the order in flight
// `in_flight` when given; a failed attempt is retried (after re-creating the
// account's tables, in case the file went away). When every attempt fails
// the failure is reported through the error-recording wrapper (console and
// error box) with the trade's data, so a trade is never lost silently (the
// order stays in flight). Returns whether stored.
bool store_trade(const platform::Json& order_id, const TradeHistory& history, const std::string& pair,
                 const std::string& signal, const std::string& order_date, const std::string& exp_date,
                 double result, const std::optional<platform::Json>& in_flight = std::nullopt);

// Emits one row on the shared sent_tableWidget_signal (nothing when no
// window has installed it). The order id is shown as Python's str writes it.
void emit_row(const platform::Json& order_id, const std::string& pair, const std::string& signal,
              const std::string& order_date, const std::string& exp_date, double result);

// store_trade, then emit_row with the same values (the row also when the
// store failed: the trader still sees the trade), while the session still
// holds the history's account: the trade list shows that account's history,
// so the record of an order placed on another account is not listed there
// (a console line says where it went).
void record_and_show(const platform::Json& order_id, const TradeHistory& history, const std::string& pair,
                     const std::string& signal, const std::string& order_date, const std::string& exp_date,
                     double result, const std::optional<platform::Json>& in_flight = std::nullopt);

// A refused trade: the order-date text as order id (session_record_id), the
// refusal text in the expiry-date field, result 0, in the history given
// (default: the session's account and the account mode in force now), in
// place of the order in flight `in_flight` when given.
void refuse(const std::string& start, const std::string& pair, const std::string& direction,
            const std::string& text, const std::optional<TradeHistory>& history = std::nullopt,
            const std::optional<platform::Json>& in_flight = std::nullopt);

// The id of a record that has no broker id and is named by its order-date
// text (a refusal, a news pause): that text, unless a record of this session
// already has it, then the next microsecond that none has. Two records made
// in the same microsecond (on two threads, or at a fixed clock) thus keep
// apart in the store, whose order ids are unique. Thread-safe.
std::string session_record_id(const std::string& order_date);
// For tests: a new session, in which no id has been handed out.
void forget_session_record_ids();

// For tests: how often a store is attempted and the pause between attempts
// (3 and 1 s by default).
void set_store_retry(int attempts, std::chrono::milliseconds pause);

// ----------------------------------------------------- closing the program ---

// Said when the program closes with trades in flight: from then on no order
// is placed, and a trade whose order got no answer or whose result did not
// come is recorded with kInterrupted (closing the broker client ends the
// client's waits). Trades that still complete are recorded as usual.
void interrupt_trades();
bool trades_interrupted();
// Said as soon as the program begins to close, before it waits for the
// trades in flight: from then on no new order goes out on any road (a trade
// or copy that had not placed its order yet is recorded with kInterrupted,
// also one whose order was still on its way to the broker: the clients hold
// it back at platform's order gate), while the orders already out keep
// waiting for their results.
void stop_new_orders();
// Whether an order may no longer go out: the close has begun, or the trades
// were interrupted.
bool orders_stopped();
// Orders go out again and nothing is interrupted: a window that opens takes
// orders (and tests start each run afresh).
void resume_trades();

// ------------------------------------------------------------ deadlines ---

// How long a client may take to answer an order (setting
// "trade/answer_timeout_seconds").
std::chrono::milliseconds answer_timeout();
// How long the result of an option of `duration_seconds` may take: the
// duration plus the allowance for expiry rounding and a reconnect (setting
// "trade/result_grace_seconds").
std::chrono::milliseconds result_timeout(long long duration_seconds);

// --------------------------------------------------------- payout table ---

// A JSON number as a double; nothing for anything else (or no value).
std::optional<double> as_number(const platform::Json* value);
// Python's truth of a decoded JSON value.
bool py_truthy(const platform::Json& value);

// How one broker reads its payout table.
struct PayoutRule {
    // Whether the table offers the symbol at all (for some brokers: open now).
    std::function<bool(const global_value::WinrateTable&)> listed;
    // The payout compared with the filter; nothing when the table no longer
    // holds it.
    std::function<std::optional<double>(const global_value::WinrateTable&)> payout;
    // The filter in the table's unit (fraction or percent).
    double threshold = 0;
};

// The listing check, then (only while the payout filter is on) the payout
// check, each on the payout table as it is at that moment; never inserts into
// the table. A symbol that the table dropped between the two reads is
// refused as not listed. The refusal text, or nothing when the trade may go
// on.
std::optional<std::string> check_listing_and_payout(const std::string& symbol, const PayoutRule& rule);

// For tests: runs between the listing check and the payout read.
void set_between_checks_hook(std::function<void()> hook);

// The broker's refusal as a text: the JSON text of the reply (Python's
// json.dumps), replaced by the first mapped text whose code it contains.
std::string refusal_from_reply(const platform::Json& reply,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> codes);

// ------------------------------------------------------ one whole trade ---

// What the client made of an order.
struct PlacedOrder {
    // NoAnswer: the order went out, or may have, and no answer came in time.
    // NotSent: the order surely never left (no link to send it on, or the
    // client held it back because the program had begun to close).
    enum class Kind { Accepted, Refused, NoAnswer, NotSent };
    Kind kind = Kind::NoAnswer;
    platform::Json id;    // Accepted: the broker's order id
    // Refused, NotSent: the text to record; NoAnswer: a text other than
    // kNoAnswer, if any.
    std::string refusal;

    static PlacedOrder accepted(platform::Json id) { return {Kind::Accepted, std::move(id), {}}; }
    static PlacedOrder refused(std::string text) { return {Kind::Refused, nullptr, std::move(text)}; }
    static PlacedOrder no_answer() { return {Kind::NoAnswer, nullptr, {}}; }
    static PlacedOrder not_sent(std::string text = std::string(kNotSent))
    {
        return {Kind::NotSent, nullptr, std::move(text)};
    }
};

// An order the client surely never sent: recorded as not sent, or as
// interrupted when the client held it back because orders are stopped
// (platform::OrdersStopped).
PlacedOrder unsent_order(const platform::OrderNotSent& e);

// How an accepted order ended.
struct TradeResult {
    enum class Kind { Closed, Cancelled, TimedOut, Lost };
    Kind kind = Kind::TimedOut;
    double profit = 0;  // Closed only

    static TradeResult closed(double profit) { return {Kind::Closed, profit}; }
    static TradeResult cancelled() { return {Kind::Cancelled, 0}; }
    static TradeResult timed_out() { return {Kind::TimedOut, 0}; }
    // The order cannot be found on the client that took the wait over.
    static TradeResult lost() { return {Kind::Lost, 0}; }
    static TradeResult from(std::optional<double> profit) { return profit ? closed(*profit) : timed_out(); }
    // A client's wait (ClientResultWait) that gives a profit or nothing.
    static std::optional<TradeResult> closed_if(std::optional<double> profit)
    {
        return profit ? std::optional<TradeResult>(closed(*profit)) : std::nullopt;
    }
};

struct BinaryTrade {
    Buy* thread = nullptr;  // the trade thread whose martingale lock is released
    std::string adapter;    // for console lines
    std::string pair;       // the symbol as recorded
    std::string direction;  // the direction as recorded
    // The refusal text of the adapter's own checks, or nothing.
    std::function<std::optional<std::string>()> check;
    std::function<PlacedOrder()> place;
    std::function<TradeResult(const platform::Json& id)> await_result;
    // The order date of what follows the order is the local time place()
    // returned at, not the time the trade began.
    bool dated_after_order = false;
};

// One trade, in this order: the order-date text; the checks (a refusal is
// recorded and shown); the account and account mode in force as the order is
// placed (its TradeHistory); the order (a refusal or no answer is recorded
// there; an order the broker took is held in flight there until its record
// replaces it); the result (a
// closed trade with its profit and the local time it came back; a cancelled
// or unanswered one with result 0 and its text). Once trades are
// interrupted, no order is placed and what is left undecided is recorded
// with kInterrupted. Record, then row, then the
// trade thread's martingale lock is released; also when a step throws.
//
// Once the checks have passed the road owns the record: whatever place() or
// await_result() throws, exactly one record is stored and shown (under the
// order id once one is known) whose text sends the trader to the broker;
// platform::OrderNotSent from place() is recorded as kNotSent (as
// kInterrupted when it is platform::OrdersStopped). Only NoSession (no
// client of this broker at all) passes through unrecorded.
void run_binary_trade(const BinaryTrade& trade);

// No logged-in client of the broker an adapter trades on: nothing was sent.
struct NoSession : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The logged-in client as the broker's surface; throws NoSession naming
// `broker` when there is none or it is another broker's client.
template <class Surface>
std::shared_ptr<Surface> session_client(std::string_view broker)
{
    auto client = std::dynamic_pointer_cast<Surface>(global_value::state().login_session->login_broker.get());
    if (!client)
        throw NoSession("the logged-in client is not a " + std::string(broker) + " client");
    return client;
}

// ------------------------------------------- a result across re-logins ---

// The session's next client after `replaced` was closed: waits until the
// session holds a client other than `replaced` that is not closed, logged in
// to `account`. nullptr when the deadline passed, trades were interrupted
// (the program closes) or the session was logged in to another account.
std::shared_ptr<BrokerClient> next_session_client(const BrokerClient* replaced, const SessionAccount& account,
                                                  std::chrono::steady_clock::time_point deadline);

// One client's wait for an order's result: at most `left`, the result, or
// nothing when the wait ended without one (its time ran out, or its client
// was closed). `taken_over` is true on a client that did not place the
// order: that wait claims the order's id first (so its result is kept when
// it comes) and, where the broker can be asked for a deal's state, asks;
// TradeResult::lost() when the broker, asked there, does not know the order.
template <class Surface>
using ClientResultWait = std::function<std::optional<TradeResult>(Surface& client, std::chrono::milliseconds left,
                                                                  bool taken_over)>;

// An order's result wait, which outlives a re-login: when the client that
// waited is closed and the session's new client of the same account takes
// its place, the wait goes on there within the same deadline. Times out only
// when the deadline passes (or the program closes); lost() when the session
// was logged in to another account meanwhile.
template <class Surface>
TradeResult await_across_relogins(std::shared_ptr<Surface> buyer, std::chrono::milliseconds timeout,
                                  const ClientResultWait<Surface>& wait)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    const SessionAccount account = session_account();
    std::shared_ptr<Surface> client = std::move(buyer);
    bool taken_over = false;
    while (true) {
        const auto left = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (std::optional<TradeResult> result = wait(*client, left, taken_over))
            return *result;
        if (!client->closed() || Clock::now() >= deadline || trades_interrupted())
            return TradeResult::timed_out();
        const std::shared_ptr<BrokerClient> next = next_session_client(client.get(), account, deadline);
        if (!next)
            return (Clock::now() < deadline && !trades_interrupted()) ? TradeResult::lost() : TradeResult::timed_out();
        auto surface = std::dynamic_pointer_cast<Surface>(next);
        if (!surface)
            return TradeResult::lost();  // another broker's client under the same names
        client = std::move(surface);
        taken_over = true;
    }
}

}  // namespace robot
