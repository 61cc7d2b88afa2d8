#pragma once
// The local trade store: the trade history of the logged-in broker account in
// its own SQLite file (one table per account mode, and its orders in flight),
// the one place where the martingale loss counters move, and the copy-trade
// statistics and credit tables in a second file. Every operation opens its
// own connection (busy time-out 1000 s) and closes it before returning.
// Values are always bound parameters; table names come only from the fixed
// sets below.
#include "interaction_with_server.h"
#include "platform/json.h"

#include <QMetaType>
#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace interaction_with_database {

// A failure of the store: a wrong account mode, a missing table or file, a
// database locked beyond the busy time-out, a result that is not a number.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------ trade store ---

// "trade_real" for "REAL", "trade_practice" for "PRACTICE", nothing otherwise.
std::optional<std::string_view> trade_mode_to_table(std::string_view mode);

// One trade record, in the columns' order.
struct TradeRow {
    std::string order_id;
    std::string PAIR;
    std::string SIGNAL;
    std::string ORDER_DATE;
    std::string EXP_DATE;  // completed trade: local date-time text; refused trade: the refusal text
    double RESULT = 0;
    bool operator==(const TradeRow&) const = default;
};

// Creates the file of the logged-in account (path from global_value::get_db;
// a very long account name's file lies in folders of its own, made private)
// and its tables (the account modes' and the orders in flight) when they do
// not exist. Called by the main window right after each successful login;
// the other operations never create anything. Every operation throws
// StoreError when the path is longer than SQLite can open.
void create_trade_tables();
// The same for the account `email` at `broker` before the session holds it:
// the login opens the history of the account it logs in to, so that a
// history that cannot be kept fails the login.
void create_trade_tables(const std::string& broker, const std::string& email);

// Stores one trade record in the table of Account_Mode unless a row with that
// order id is already there; the check and the insert are one statement, so
// two threads storing the same order id at once never fail and store it once.
// Only a newly stored row whose EXP_DATE is a local date-time text moves the
// martingale loss counters (under the shared counters' mutex). The order id
// is stored and compared in its text form (numbers as Python's str writes
// them). With `in_flight`, the record replaces the order in flight of that
// order id (insert_in_flight) in the same transaction: the history never
// holds both, or neither. Throws StoreError (and then changed nothing).
void insert_trade(const platform::Json& order_id, std::string_view Account_Mode, std::string_view PAIR,
                  std::string_view SIGNAL, std::string_view ORDER_DATE, std::string_view EXP_DATE, double RESULT,
                  const std::optional<platform::Json>& in_flight = std::nullopt);
// The same in the store of the account `email` at `broker`, whatever the
// session holds: a trade's record goes to the account its order went to.
void insert_trade(const std::string& broker, const std::string& email, const platform::Json& order_id,
                  std::string_view Account_Mode, std::string_view PAIR, std::string_view SIGNAL,
                  std::string_view ORDER_DATE, std::string_view EXP_DATE, double RESULT,
                  const std::optional<platform::Json>& in_flight = std::nullopt);

// ------------------------------------------------------ orders in flight ---
// An order at the broker whose record is not written yet, in a table of its
// own ("trade_in_flight") beside the account modes' tables, which no reader
// of trade records sees: it names what its record needs and the program
// instance (platform::instance) that placed it, so that the record of an
// order whose program ended before its result is written at the next login.

struct OrderInFlight {
    std::string order_id;  // in its text form
    std::string account_mode;
    std::string PAIR;
    std::string SIGNAL;
    std::string ORDER_DATE;
    std::string instance;
    bool operator==(const OrderInFlight&) const = default;
};

// Holds the order order_id, placed on account_mode of the logged-in account
// by the program instance `instance`, as in flight (once: a second call for
// the order id changes nothing). Throws StoreError.
void insert_in_flight(const platform::Json& order_id, std::string_view account_mode, std::string_view PAIR,
                      std::string_view SIGNAL, std::string_view ORDER_DATE, std::string_view instance);
// The same in the store of the account `email` at `broker`.
void insert_in_flight(const std::string& broker, const std::string& email, const platform::Json& order_id,
                      std::string_view account_mode, std::string_view PAIR, std::string_view SIGNAL,
                      std::string_view ORDER_DATE, std::string_view instance);

// The orders in flight of the logged-in account, oldest first. Throws StoreError.
std::vector<OrderInFlight> select_in_flight();

// For the account `email` at `broker` (its tables made): each order in
// flight whose program instance has ended becomes the record of its account
// mode with `text` as its expiry date and result 0 (a text that is no date:
// it moves no loss counter), replacing it in one transaction; the orders of
// instances that still run, or of which it cannot be told (placed by a
// program that held no lock, or whose lock file cannot be locked: see
// platform::instance::probe_failure), are left alone. Calling it again
// changes nothing more. The records it wrote, oldest order first. Throws
// StoreError.
std::vector<TradeRow> record_orders_left_in_flight(const std::string& broker, const std::string& email,
                                                   std::string_view text);

// The row whose order id equals the text form of id, or nothing. Throws StoreError.
std::optional<TradeRow> select_trade(std::string_view account_mode, const platform::Json& id);

// How many of the newest rows select_all_trade returns.
inline constexpr int kRecentTradeRows = 200;

// The last kRecentTradeRows rows of the mode's table in insertion order,
// oldest first. No mode: the account mode in force (global_value
// Account_Mode). Throws StoreError.
std::vector<TradeRow> select_all_trade(std::optional<std::string_view> account_mode = std::nullopt);

// The results of the mode's trades ordered on `day` ("YYYY-MM-DD", the first
// word of ORDER_DATE) that select_all_trade leaves out (older than its
// newest rows), in insertion order. Throws StoreError.
std::vector<double> day_results_before_recent(std::string_view account_mode, std::string_view day);

// The counter rule: a loss below the limit counts one more; a win, or a
// counter at (or past) its limit, starts again at 0; a draw below the limit
// leaves it.
int next_loss_count(int count, int limit, double result);
// The manual martingale's limit: the slots before the first empty one.
int manual_limit(const std::array<std::optional<double>, 8>& slots);

// -------------------------------------------------- copy-trade statistics ---

// "realtime_real" for "REAL", "realtime_practice" for "PRACTICE", nothing otherwise.
std::optional<std::string_view> realtime_mode_to_table(std::string_view mode);

// The statistics file, inside the per-user data folder; the same file for
// every broker account. Its tables are created whenever they are absent.
QString statistics_db_path();

struct RealtimeRow {
    std::string email;
    long long win = 0;
    long long all_trade = 0;
    double profit = 0;
    double commission = 0;
    bool operator==(const RealtimeRow&) const = default;
};

std::vector<RealtimeRow> select_all_realtime(std::string_view account_mode);
std::optional<RealtimeRow> select_realtime(std::string_view account_mode, std::string_view email);

// The commission on profit for the trader email, rounded to 2 places; 0
// unless the mode is "REAL". Asks the vendor's script "leader/leader_info.php"
// for the trader's "commission_percent"; an unusable reply gives 0. Nothing
// when the server gave no answer within `retry` (default: it insists until
// answered).
std::optional<double> get_commission(std::string_view account_mode, std::string_view email, double profit,
                                     interaction_with_server::Retry retry = {});

// Adds one copied trade's result to the trader's row (created on the first
// trade). The look-up and the write are one step with respect to other
// results: a row that changed meanwhile is read again and its commission
// recomputed. When the vendor's server gives no commission within `retry`,
// the result is still counted and the row keeps the commission it had (0 for
// a new row), with a log line. Throws StoreError.
void insert_or_update_realtime(std::string_view account_mode, std::string_view email, double profit,
                               interaction_with_server::Retry retry = {});

// ------------------------------------------------------- copied trades ---

// "copied_trade_real" for "REAL", "copied_trade_practice" for "PRACTICE",
// nothing otherwise; both tables live in the statistics file.
std::optional<std::string_view> copied_trade_mode_to_table(std::string_view mode);

// One copied trade: a leader's trade placed on the follower's account. The
// one definition the follower writes and the log viewer reads; the fields
// are in the order the log viewer's trade history shows them.
struct CopiedTrade {
    platform::Json id;             // the follower's position or order id: a whole number or a text
    std::string trader;            // the leader's nickname
    double trade_time = 0;         // the follower's open time, seconds since the epoch
    std::string trade_type;        // "Digital Option"
    std::string trade_asset;       // the asset as the follower's broker names it
    std::string action;            // the direction as the follower's broker words it
    platform::Json amount;         // the leader's stake (null when unknown)
    double signal_time = 0;        // the leader's open time, seconds since the epoch
    platform::Json signal_amount;  // the follower's stake
    double signal_delay = 0;       // seconds from the leader's open to the follower's
    double profit = 0;             // negative for a loss
    double commission = 0;         // the follower's choice; 0 when it computes none
    bool operator==(const CopiedTrade&) const = default;
};

// Stores one copied trade in the table of account_mode unless one with the
// same id (in its text form) is there; true when it was stored. Throws
// StoreError for another mode, an id that is neither a whole number nor a
// text, or a time, delay, profit or commission that is not a finite number.
bool insert_copied_trade(std::string_view account_mode, const CopiedTrade& trade);

// Sets the commission of the stored copied trade whose id has the text form
// of id; false when there is none. Throws StoreError for another mode or a
// commission that is not a finite number.
bool set_copied_trade_commission(std::string_view account_mode, const platform::Json& id, double commission);

// The copied trades of account_mode in the order stored, only those whose
// trade time lies at or after `since` and before `before` when these are
// given (seconds since the epoch). Throws StoreError.
std::vector<CopiedTrade> select_all_copied_trade(std::string_view account_mode,
                                                 std::optional<double> since = std::nullopt,
                                                 std::optional<double> before = std::nullopt);

struct CreditRow {
    double week_credit = 0;
    double credit_start = 0;
    platform::Json week_date;  // stored as given
};

// The credit row of the logged-in account's e-mail; nothing when there is
// none or nobody is logged in.
std::optional<CreditRow> select_credit();
// Writes the credit row of the logged-in account (amounts rounded to 2
// places), creating it when absent. Throws StoreError when nobody is logged in.
void insert_or_update_credit(double week_credit, double credit_start, const platform::Json& date);
// The week's credit: the sum of the mode's commissions, written with the
// stored credit_start and week_date. Without a credit row, one is started
// with credit_start 0 and today's local date ("YYYY-MM-DD") as week_date.
void _update_week_credit(std::string_view account_mode);

}  // namespace interaction_with_database

// Copied trades travel in queued Qt signals (the log viewer's refresh).
Q_DECLARE_METATYPE(interaction_with_database::CopiedTrade)
