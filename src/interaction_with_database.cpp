/*
 * Keeps trades, orders in flight and copy-trade statistics in SQLite files. Each operation opens
 * its own connection, runs its statements through Stmt and closes the connection on return; SQLite
 * errors leave as StoreError. The trade store must first be made by create_trade_tables, because
 * the other trade operations open it without the create flag, while the statistics file gets its
 * tables at each opening. An order is entered in trade_in_flight, and its final record replaces it
 * within one transaction. Storing a finished trade also moves the shared loss counters, after the
 * commit.
 */
#include "interaction_with_database.h"

#include "global_value.h"
#include "interaction_with_server.h"
#include "login_object.h"
#include "platform/clock.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/program_instance.h"
#include "platform/pytext.h"

#include <QDir>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace interaction_with_database {

using platform::Json;

namespace {

// One million milliseconds, 16 minutes 40 seconds: how long a statement keeps retrying on a lock
// held by another connection before it fails as busy.
constexpr int kBusyTimeoutMs = 1000 * 1000;
constexpr std::string_view kLogger = "interaction_with_database";

// One connection, closed on every road out of the operation.
class Db {
public:
    // With `create` false a missing file is an error, so a mistyped or not yet prepared account
    // does not silently get an empty store.
    Db(const QString& path, bool create)
    {
        // SQLite would make a new file readable by all (and its journal
        // takes the file's mode); a trade history is the user's alone.
        if (create) {
            if (const std::string refused = platform::paths::private_store_file(path); !refused.empty())
                throw StoreError(refused);
        }
        // Every open refuses a store that became a link since it was made
        // private: nothing is ever written through one.
        const QByteArray file = platform::paths::with_folders_resolved(path).toUtf8();
        // NOFOLLOW makes SQLite refuse a path with a symbolic link in it, which is why the folders
        // are resolved beforehand and only the file itself is left to be tested.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
        const int rc = sqlite3_open_v2(file.constData(), &db_, flags, nullptr);
        // A failed open usually still hands back a connection, which holds the error details and
        // has to be closed. The destructor does not run when the constructor throws, so the
        // closing is done here.
        if (rc != SQLITE_OK) {
            const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
            // Copied into a string before the close, because the message belongs to the
            // connection.
            const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            if (code == SQLITE_CANTOPEN_SYMLINK)
                throw StoreError(platform::paths::store_refusal(path, "it is a symbolic link"));
            throw StoreError("cannot open the database: " + why);
        }
        // From here on the calls return extended codes; SQLITE_OK, SQLITE_ROW and SQLITE_DONE keep
        // their values, so the comparisons below still hold.
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    // SQLite refuses to close a connection that still has unfinalized statements, so each Stmt
    // must be destroyed first; declaring it after its Db sees to that.
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* handle() const { return db_; }
    // Reads the connection's latest error, so it has to be called before another SQLite call on
    // the same connection replaces it.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw StoreError(what + ": " + sqlite3_errmsg(db_));
    }
    // Takes one or several statements separated by semicolons, without parameters or result rows.
    // It stops at the first that fails; those before it keep their effect unless a transaction
    // surrounds them.
    void exec(const char* sql)
    {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is allocated by SQLite: it is copied first and freed before the throw,
            // which would otherwise leak it.
            std::string why = err ? err : "unknown error";
            sqlite3_free(err);
            throw StoreError(std::string("database statement failed: ") + why);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement. Parameters are numbered from 1 but result columns from 0, as in SQLite
// itself. It keeps a reference to its Db, which must outlive it.
class Stmt {
public:
    Stmt(Db& db, const std::string& sql) : db_(db)
    {
        // A failed prepare leaves `stmt_` null, so the throw from the constructor leaves nothing
        // to finalize.
        if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            db.fail("cannot prepare a statement");
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& text(int i, std::string_view v)
    {
        // The length is passed, so the view needs no terminating zero. SQLITE_TRANSIENT makes
        // SQLite take its own copy, so a temporary string may be gone by the time step() runs.
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& real(int i, double v)
    {
        // SQLite turns a NaN bound here into NULL, which would read back as 0; the storing
        // functions therefore reject NaN before they get this far.
        check(sqlite3_bind_double(stmt_, i, v));
        return *this;
    }
    // A JSON value as SQLite's own kind: texts, whole numbers, reals, null;
    // anything else as its JSON text.
    Stmt& value(int i, const Json& v)
    {
        // The order of the tests matters: is_number_integer() is also true for unsigned values, so
        // those are kept out of the signed branch and get a range check. A parsed 7 is bound as
        // the integer 7, while 9223372036854775808, one above INT64_MAX, falls through to the real
        // branch instead of wrapping to a negative number.
        if (v.is_null())
            check(sqlite3_bind_null(stmt_, i));
        else if (v.is_string())
            text(i, v.get_ref<const std::string&>());
        else if (v.is_boolean())
            check(sqlite3_bind_int64(stmt_, i, v.get<bool>() ? 1 : 0));
        else if (v.is_number_integer() && !v.is_number_unsigned())
            check(sqlite3_bind_int64(stmt_, i, v.get<long long>()));
        // A parsed positive whole number is unsigned; it stays whole when it fits.
        else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            check(sqlite3_bind_int64(stmt_, i, static_cast<long long>(v.get<std::uint64_t>())));
        else if (v.is_number())
            real(i, v.get<double>());
        else
            text(i, platform::py::dumps(v));
        return *this;
    }
    // True while a row is there.
    bool step()
    {
        // A statement without result rows, such as an INSERT, runs completely in this one call and
        // ends in SQLITE_DONE, so its callers ignore the false they get.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Does not return, so no value is needed after it.
        db_.fail("database statement failed");
    }
    std::string column_text(int i) const
    {
        // The text is fetched before its byte count, since fetching may convert the value and the
        // count has to be that of the converted text. The result is a copy, as SQLite's pointer
        // lasts only until the next step. NULL becomes an empty string.
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
                 : std::string();
    }
    // NULL reads as 0 here and in column_int(), so a caller that must tell the two apart needs
    // column_value().
    double column_real(int i) const { return sqlite3_column_double(stmt_, i); }
    long long column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
    Json column_value(int i) const
    {
        // Goes by the kind of the value in this row, not by the declared column type, which lets
        // an untyped column return a number as a number and a text as a text. It must be asked
        // before another accessor converts the value.
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: return Json(column_int(i));
        case SQLITE_FLOAT: return Json(column_real(i));
        case SQLITE_NULL: return Json();
        default: return Json(column_text(i));
        }
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            db_.fail("cannot bind a value");
    }
    Db& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// One write transaction, its lock taken at the start (BEGIN IMMEDIATE), so
// that what it reads stays as read until it commits; rolled back on every
// road out that did not commit.
class WriteTransaction {
public:
    // Waits for the write lock up to the busy timeout. If this throws, the destructor does not
    // run, and no transaction was begun that would need a rollback.
    explicit WriteTransaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        // Calls SQLite directly and drops the result, because exec() throws and a destructor may
        // be running while another exception is on its way.
        if (!committed_)
            sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit()
    {
        // The flag is set only after COMMIT succeeded; when it throws, the destructor still rolls
        // back.
        db_.exec("COMMIT");
        committed_ = true;
    }

private:
    Db& db_;
    bool committed_ = false;
};

// SQL cannot take a table name as a bound parameter, so names are joined into the statement text.
// They come from the fixed names of the mode functions, and an unknown mode ends here instead of
// reaching the SQL.
std::string table_or_throw(std::optional<std::string_view> table, std::string_view mode)
{
    if (!table)
        throw StoreError("no table for the account mode \"" + std::string(mode) + "\"");
    return std::string(*table);
}

// Storing, looking up and deleting all go through this one conversion, so an id given as a number
// meets the row it was stored under.
std::string order_id_text(const Json& id)
{
    return platform::py::str(id);
}

QString trade_store_path(const QString& path)
{
    // SQLite opens no longer path (its journal file's name adds 8 bytes).
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // Measured in UTF-8 bytes, the form in which the path is handed to SQLite, so a letter outside
    // ASCII counts for more than one.
    if (vfs && path.toUtf8().size() + 8 > vfs->mxPathname)
        throw StoreError("the account e-mail is too long to name a trade store file");
    return path;
}

// The file of the logged-in account.
QString trade_store_path()
{
    return trade_store_path(global_value::get_db());
}

// read_trade() reads these by position and insert_record() binds them in the same order, so a
// change here has to be made in both.
constexpr const char* kTradeColumns = "order_id, PAIR, SIGNAL, ORDER_DATE, EXP_DATE, RESULT";

// Needs a statement that selected kTradeColumns and whose last step() returned true.
TradeRow read_trade(const Stmt& s)
{
    return TradeRow{s.column_text(0), s.column_text(1), s.column_text(2),
                    s.column_text(3), s.column_text(4), s.column_real(5)};
}

// "%Y-%m-%d %H:%M:%S.%f" as a whole: the point and its fraction are required.
bool completed_trade_date(std::string_view text)
{
    // The point is looked for first, so a text without one, such as a refusal message, is turned
    // down before it is parsed.
    return text.find('.') != std::string_view::npos && platform::py::parse_datetime_text(text).has_value();
}

// Moves both loss counters for one stored result, as one step with respect to
// other trades and to the stake rule.
void move_loss_counters(double result)
{
    auto& st = global_value::state();
    // Each counter is loaded, computed and stored in separate steps. Without the lock, two trades
    // ending together could both start from 1 and both store 2, losing one loss.
    std::lock_guard lock(st.martingale_counters_mutex);
    st.loss_count = next_loss_count(st.loss_count.load(), st.step.load(), result);
    // The same result moves two counters with different limits: the first is bounded by `step`,
    // the second by the number of manual stakes entered.
    const int limit = manual_limit(st.Manual_Martingale_aount.get());
    st.martingal_check_Manual_Martingale_loss_count =
        next_loss_count(st.martingal_check_Manual_Martingale_loss_count.load(), limit, result);
}

// A refused or interrupted trade carries its text as expiry date and stays
// out of the martingale; so does a row that was already there.
void count_stored(bool stored, const TradeRow& record)
{
    // Both conditions are needed: without `stored`, recording the same order twice would count its
    // loss twice.
    if (stored && completed_trade_date(record.EXP_DATE))
        move_loss_counters(record.RESULT);
}

// Stores `record` in `table` unless a row with its order id is there
// (insert-if-absent in one statement: a second store of the same order id,
// also one racing on another thread or process, changes nothing). Whether
// it was stored.
bool insert_record(Db& db, const std::string& table, const TradeRow& record)
{
    // `table` has to come from table_or_throw(). The conflict clause relies on order_id being the
    // primary key.
    Stmt insert(db, "INSERT INTO " + table + " (" + kTradeColumns +
                        ") VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(order_id) DO NOTHING");
    insert.text(1, record.order_id)
        .text(2, record.PAIR)
        .text(3, record.SIGNAL)
        .text(4, record.ORDER_DATE)
        .text(5, record.EXP_DATE)
        .real(6, record.RESULT);
    insert.step();
    // An insert skipped by DO NOTHING reports 0 changed rows and a real one 1. The count belongs
    // to the connection's latest write, so it is read before another statement runs.
    return sqlite3_changes(db.handle()) == 1;
}

// Fixes the positions for both orders_in_flight() and insert_in_flight_into().
constexpr const char* kInFlightColumns = "order_id, ACCOUNT_MODE, PAIR, SIGNAL, ORDER_DATE, INSTANCE";

std::vector<OrderInFlight> orders_in_flight(Db& db)
{
    // Oldest entry first. The rows are gathered completely and the statement is finalized on
    // return, so the caller can write to the table while walking through the list.
    Stmt s(db, std::string("SELECT ") + kInFlightColumns + " FROM trade_in_flight ORDER BY rowid");
    std::vector<OrderInFlight> orders;
    while (s.step())
        orders.push_back(OrderInFlight{s.column_text(0), s.column_text(1), s.column_text(2), s.column_text(3),
                                       s.column_text(4), s.column_text(5)});
    return orders;
}

}  // namespace

// The match is exact, capitals included; another spelling gives nullopt, which table_or_throw()
// turns into an error.
std::optional<std::string_view> trade_mode_to_table(std::string_view mode)
{
    if (mode == "REAL")
        return "trade_real";
    if (mode == "PRACTICE")
        return "trade_practice";
    return std::nullopt;
}

// Counts consecutive losses up to `limit`, then starts over. With limit 3, losses move the count
// 0, 1, 2, 3, and the next result of whatever sign returns it to 0. A win resets at once, and a
// zero result below the limit leaves the count alone. With limit 0 the outcome is 0 for a count of
// zero or more.
int next_loss_count(int count, int limit, double result)
{
    if (result < 0 && count < limit)
        return count + 1;
    if (result > 0 || count >= limit)
        return 0;
    return count;
}

// Counts the filled slots before the first empty one: 1, 2, empty, 4 gives 2, since the stake
// after the gap is out of reach. An empty first slot gives 0.
int manual_limit(const std::array<std::optional<double>, 8>& slots)
{
    int n = 0;
    for (const auto& slot : slots) {
        if (!slot)
            break;
        ++n;
    }
    return n;
}

namespace {

// Can be repeated on an existing store, because each statement skips a table that is there. It
// does not alter such a table, so a new column here would not appear in stores already made.
void make_trade_tables(const QString& path)
{
    // The store of a very long account name lies in folders of its own,
    // made private with the file.
    Db db(trade_store_path(path), true);
    db.exec(
        "create table if not exists trade_practice (order_id  CHAR(100)  PRIMARY KEY , PAIR  TEXT, SIGNAL "
        "TEXT,ORDER_DATE TEXT,EXP_DATE TEXT, RESULT REAL);");
    db.exec(
        "create table if not exists trade_real (order_id  CHAR(100)  PRIMARY KEY , PAIR  TEXT, SIGNAL "
        "TEXT,ORDER_DATE TEXT,EXP_DATE TEXT, RESULT REAL);");
    // The instance is required, as it decides later whether the program that placed the order
    // still runs.
    db.exec(
        "create table if not exists trade_in_flight (order_id CHAR(100) PRIMARY KEY, ACCOUNT_MODE TEXT NOT NULL, "
        "PAIR TEXT, SIGNAL TEXT, ORDER_DATE TEXT, INSTANCE TEXT NOT NULL);");
}

}  // namespace

void create_trade_tables()
{
    make_trade_tables(global_value::get_db());
}

// Prepares the store of the given account, without consulting the login state for its name.
void create_trade_tables(const std::string& broker, const std::string& email)
{
    make_trade_tables(global_value::get_db(broker, email));
}

namespace {

// `store` names the file, asked once the values are known to be storable.
void insert_trade_into(const std::function<QString()>& store, const Json& order_id, std::string_view Account_Mode,
                       std::string_view PAIR, std::string_view SIGNAL, std::string_view ORDER_DATE,
                       std::string_view EXP_DATE, double RESULT, const std::optional<Json>& in_flight)
{
    // Mode and result are checked before `store` is called, so a bad value throws without a file
    // being looked up or opened.
    const std::string table = table_or_throw(trade_mode_to_table(Account_Mode), Account_Mode);
    // It would be stored as NULL and come back as 0, a trade with neither gain nor loss.
    if (std::isnan(RESULT))
        throw StoreError("the trade result is not a number");
    const TradeRow record{order_id_text(order_id), std::string(PAIR),     std::string(SIGNAL),
                          std::string(ORDER_DATE), std::string(EXP_DATE), RESULT};
    // Declared outside the block because it is used after the connection has closed.
    bool stored = false;
    {
        Db db(trade_store_path(store()), false);
        // The record replaces the order in flight: no end of the program
        // leaves both, or neither.
        WriteTransaction write(db);
        // False for an order id already recorded. The entry in flight is still removed and the
        // transaction committed, so repeating the call also clears a leftover entry.
        stored = insert_record(db, table, record);
        // The id in flight is passed separately and need not equal the id of the final record;
        // without one, nothing is deleted.
        if (in_flight) {
            Stmt settled(db, "DELETE FROM trade_in_flight WHERE order_id = ?");
            settled.text(1, order_id_text(*in_flight));
            settled.step();
        }
        write.commit();
    }
    // Reached only after a successful commit: a failed write throws past this line and leaves the
    // loss counters as they were.
    count_stored(stored, record);
}

void insert_in_flight_into(const std::function<QString()>& store, const Json& order_id,
                           std::string_view account_mode, std::string_view PAIR, std::string_view SIGNAL,
                           std::string_view ORDER_DATE, std::string_view instance)
{
    // Called for its check alone. An entry with an unknown mode could not be assigned to a trade
    // table later by record_orders_left_in_flight().
    table_or_throw(trade_mode_to_table(account_mode), account_mode);
    Db db(trade_store_path(store()), false);
    // A second entry for the same order id is dropped without an error, and the first one keeps
    // its data and its instance.
    Stmt s(db, std::string("INSERT INTO trade_in_flight (") + kInFlightColumns +
                   ") VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(order_id) DO NOTHING");
    s.text(1, order_id_text(order_id))
        .text(2, account_mode)
        .text(3, PAIR)
        .text(4, SIGNAL)
        .text(5, ORDER_DATE)
        .text(6, instance);
    s.step();
}

}  // namespace

void insert_trade(const Json& order_id, std::string_view Account_Mode, std::string_view PAIR,
                  std::string_view SIGNAL, std::string_view ORDER_DATE, std::string_view EXP_DATE, double RESULT,
                  const std::optional<Json>& in_flight)
{
    insert_trade_into([] { return global_value::get_db(); }, order_id, Account_Mode, PAIR, SIGNAL, ORDER_DATE,
                      EXP_DATE, RESULT, in_flight);
}

void insert_trade(const std::string& broker, const std::string& email, const Json& order_id,
                  std::string_view Account_Mode, std::string_view PAIR, std::string_view SIGNAL,
                  std::string_view ORDER_DATE, std::string_view EXP_DATE, double RESULT,
                  const std::optional<Json>& in_flight)
{
    // Capturing by reference is enough, as the function is called before insert_trade_into()
    // returns.
    insert_trade_into([&] { return global_value::get_db(broker, email); }, order_id, Account_Mode, PAIR, SIGNAL,
                      ORDER_DATE, EXP_DATE, RESULT, in_flight);
}

void insert_in_flight(const Json& order_id, std::string_view account_mode, std::string_view PAIR,
                      std::string_view SIGNAL, std::string_view ORDER_DATE, std::string_view instance)
{
    insert_in_flight_into([] { return global_value::get_db(); }, order_id, account_mode, PAIR, SIGNAL, ORDER_DATE,
                          instance);
}

void insert_in_flight(const std::string& broker, const std::string& email, const Json& order_id,
                      std::string_view account_mode, std::string_view PAIR, std::string_view SIGNAL,
                      std::string_view ORDER_DATE, std::string_view instance)
{
    insert_in_flight_into([&] { return global_value::get_db(broker, email); }, order_id, account_mode, PAIR,
                          SIGNAL, ORDER_DATE, instance);
}

// Returns the entries of every program instance, oldest first; the caller has to compare the
// instance field to pick out its own.
std::vector<OrderInFlight> select_in_flight()
{
    Db db(trade_store_path(), false);
    return orders_in_flight(db);
}

// Turns orders whose program instance no longer runs into trade records with result 0 and `text`
// as expiry date, and returns those it stored. Each order has its own transaction, so an error at
// a later one leaves the earlier ones recorded.
std::vector<TradeRow> record_orders_left_in_flight(const std::string& broker, const std::string& email,
                                                   std::string_view text)
{
    Db db(trade_store_path(global_value::get_db(broker, email)), false);
    std::vector<TradeRow> recorded;
    for (const OrderInFlight& order : orders_in_flight(db)) {
        // The program that placed this order is still alive and may yet record the real result, so
        // the entry is not touched.
        if (platform::instance::running(order.instance))
            continue;
        const std::optional<std::string_view> table = trade_mode_to_table(order.account_mode);
        // Without a table there is nowhere to record it. Logging and going on lets one unreadable
        // entry not block the rest.
        if (!table) {
            platform::log::error(kLogger, "the order in flight " + order.order_id + " names no account mode (\"" +
                                              order.account_mode + "\"); it is left as it is");
            continue;
        }
        // With an ordinary message as expiry date, count_stored() below leaves the loss counters
        // unmoved.
        const TradeRow record{order.order_id, order.PAIR, order.SIGNAL, order.ORDER_DATE, std::string(text), 0};
        bool stored = false;
        {
            WriteTransaction write(db);
            // Taken out only while it is still there: a login to the same
            // account in another program at the same moment records it once.
            Stmt taken(db, "DELETE FROM trade_in_flight WHERE order_id = ? AND INSTANCE = ?");
            // The instance is compared as well, so an entry that was removed and made anew by
            // another program since the list was read is not taken by mistake.
            taken.text(1, order.order_id).text(2, order.instance);
            taken.step();
            // A count of 0 means another program took the entry first; then nothing is inserted.
            // Delete and insert share the transaction, so the order cannot vanish between them.
            if (sqlite3_changes(db.handle()) == 1)
                stored = insert_record(db, std::string(*table), record);
            write.commit();
        }
        count_stored(stored, record);
        // An order whose id already had a trade record is cleared from the entries in flight but
        // not reported to the caller.
        if (stored)
            recorded.push_back(record);
    }
    return recorded;
}

std::optional<TradeRow> select_trade(std::string_view account_mode, const Json& id)
{
    const std::string table = table_or_throw(trade_mode_to_table(account_mode), account_mode);
    Db db(trade_store_path(), false);
    Stmt s(db, std::string("SELECT ") + kTradeColumns + " FROM " + table + " WHERE order_id = ?");
    s.text(1, order_id_text(id));
    // No row is an ordinary answer and gives nullopt; an unknown mode or a database error throws.
    if (!s.step())
        return std::nullopt;
    return read_trade(s);
}

// Returns at most kRecentTradeRows trades. If that were 3 and the rows were 1 to 5, the inner
// query would pick 5, 4, 3 and the outer one return 3, 4, 5.
std::vector<TradeRow> select_all_trade(std::optional<std::string_view> account_mode)
{
    // Without a mode, the account mode currently set in the program's state is used, copied once
    // so that check and query agree.
    const std::string mode = account_mode ? std::string(*account_mode) : global_value::state().Account_Mode.get();
    const std::string table = table_or_throw(trade_mode_to_table(mode), mode);
    Db db(trade_store_path(), false);
    // Insertion order is the row number; the newest ones, then oldest first.
    Stmt s(db, std::string("SELECT ") + kTradeColumns + " FROM (SELECT rowid AS r, " + kTradeColumns + " FROM " +
                   table + " ORDER BY rowid DESC LIMIT " + std::to_string(kRecentTradeRows) + ") ORDER BY r");
    std::vector<TradeRow> rows;
    while (s.step())
        rows.push_back(read_trade(s));
    return rows;
}

// Gives the day's results that select_all_trade() leaves out, so the two together cover the day
// without counting a row twice. With a limit of 3 and rows 1 to 5, the newest three begin at 3,
// and rows 1 and 2 qualify. A table no longer than the limit gives nothing, and an empty one
// compares with 0, which no row is below.
std::vector<double> day_results_before_recent(std::string_view account_mode, std::string_view day)
{
    const std::string table = table_or_throw(trade_mode_to_table(account_mode), account_mode);
    Db db(trade_store_path(), false);
    // The day is the order date's first word: the whole text, or what comes
    // before its first blank.
    Stmt s(db, "SELECT RESULT FROM " + table + " WHERE rowid < coalesce((SELECT min(r) FROM (SELECT rowid AS r FROM " +
                   table + " ORDER BY rowid DESC LIMIT " + std::to_string(kRecentTradeRows) +
                   ")), 0) AND (ORDER_DATE = ?1 OR substr(ORDER_DATE, 1, length(?1) + 1) = ?1 || ' ') ORDER BY rowid");
    // One binding fills every ?1. Comparing one character more than the day's length, with a blank
    // at the end, keeps a day "D1" from also matching "D10 ...".
    s.text(1, day);
    std::vector<double> results;
    while (s.step())
        results.push_back(s.column_real(0));
    return results;
}

// ------------------------------------------------------ copy-trade statistics ---

namespace {

// The order read_realtime() expects, and the order of the values in the INSERT of
// insert_or_update_realtime().
constexpr const char* kRealtimeColumns = "email, win, all_trade, profit, commission";

// A copied trade's id keeps its own kind (number or text) in `id`; its text
// form, the key of the row, in `id_text`. Untyped columns keep what was given.
#define PEXARON_COPIED_TRADE_COLUMNS                                                                            \
    "(id_text TEXT PRIMARY KEY, id, trader TEXT, trade_time REAL NOT NULL, trade_type TEXT, trade_asset TEXT, " \
    "action TEXT, amount, signal_time REAL NOT NULL, signal_amount, signal_delay REAL NOT NULL, "              \
    "profit REAL NOT NULL, commission REAL NOT NULL)"
// Both modes share one column list, so the same statements fit either table. No type is given for
// the id and the two amounts, which makes SQLite keep numbers and texts as they were bound.
constexpr const char* kCopiedTradeTables =
    "CREATE TABLE IF NOT EXISTS copied_trade_practice " PEXARON_COPIED_TRADE_COLUMNS ";"
    "CREATE TABLE IF NOT EXISTS copied_trade_real " PEXARON_COPIED_TRADE_COLUMNS ";";
#undef PEXARON_COPIED_TRADE_COLUMNS
// Leaves out id_text, which serves only as key: insert_copied_trade() puts it in front, and
// read_copied_trade() counts its positions from `id`.
constexpr const char* kCopiedTradeColumns =
    "id, trader, trade_time, trade_type, trade_asset, action, amount, signal_time, signal_amount, signal_delay, "
    "profit, commission";

// The statistics file, its tables created when absent.
struct StatisticsDb : Db {
    // Each statistics operation opens the file through this, reads included, so no separate set-up
    // call is needed and a first read finds empty tables. If creating a table throws, the finished
    // base class still closes the connection.
    StatisticsDb() : Db(statistics_db_path(), true)
    {
        exec("CREATE TABLE IF NOT EXISTS realtime_practice (email TEXT PRIMARY KEY, win INTEGER NOT NULL DEFAULT 0, "
             "all_trade INTEGER NOT NULL DEFAULT 0, profit REAL NOT NULL DEFAULT 0, "
             "commission REAL NOT NULL DEFAULT 0);"
             "CREATE TABLE IF NOT EXISTS realtime_real (email TEXT PRIMARY KEY, win INTEGER NOT NULL DEFAULT 0, "
             "all_trade INTEGER NOT NULL DEFAULT 0, profit REAL NOT NULL DEFAULT 0, "
             "commission REAL NOT NULL DEFAULT 0);"
             "CREATE TABLE IF NOT EXISTS credit (email TEXT PRIMARY KEY, week_credit REAL, credit_start REAL, "
             "week_date);");
        exec(kCopiedTradeTables);
    }
};

RealtimeRow read_realtime(const Stmt& s)
{
    return RealtimeRow{s.column_text(0), s.column_int(1), s.column_int(2), s.column_real(3), s.column_real(4)};
}

// Takes an open connection, so that insert_or_update_realtime() can read the row inside its own
// write transaction.
std::optional<RealtimeRow> find_realtime(Db& db, const std::string& table, std::string_view email)
{
    Stmt s(db, std::string("SELECT ") + kRealtimeColumns + " FROM " + table + " WHERE email = ?");
    s.text(1, email);
    if (!s.step())
        return std::nullopt;
    return read_realtime(s);
}

// Gives nullopt while the session has no e-mail. The session object itself must exist, as it is
// dereferenced without a test.
std::optional<std::string> logged_in_email()
{
    return global_value::state().login_session->Email.get();
}

std::string today_text()
{
    const std::time_t t = std::chrono::system_clock::to_time_t(platform::now());
    std::tm local{};
    // Local time, so the day changes at the user's midnight. localtime_r fills the struct given to
    // it instead of a buffer shared between threads.
    localtime_r(&t, &local);
    // Ten characters and the terminating zero fit for years of four digits.
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

}  // namespace

std::optional<std::string_view> realtime_mode_to_table(std::string_view mode)
{
    if (mode == "REAL")
        return "realtime_real";
    if (mode == "PRACTICE")
        return "realtime_practice";
    return std::nullopt;
}

// Unlike the trade stores, this file is not chosen by account: its rows are told apart by e-mail
// or trade id. An empty name selects copy_trade_statistics.db.
QString statistics_db_path()
{
    const std::string& name = global_value::state().db_name;
    const QString base = name.empty() ? QStringLiteral("copy_trade_statistics")
                                      : platform::paths::safe_file_name(QString::fromStdString(name));
    return QDir(platform::paths::app_data_dir()).filePath(base + ".db");
}

std::vector<RealtimeRow> select_all_realtime(std::string_view account_mode)
{
    // Checked before the file is opened, because opening it would create it.
    const std::string table = table_or_throw(realtime_mode_to_table(account_mode), account_mode);
    StatisticsDb db;
    Stmt s(db, std::string("SELECT ") + kRealtimeColumns + " FROM " + table + " ORDER BY rowid");
    std::vector<RealtimeRow> rows;
    while (s.step())
        rows.push_back(read_realtime(s));
    return rows;
}

std::optional<RealtimeRow> select_realtime(std::string_view account_mode, std::string_view email)
{
    const std::string table = table_or_throw(realtime_mode_to_table(account_mode), account_mode);
    StatisticsDb db;
    return find_realtime(db, table, email);
}

// Gives nullopt only when the server sent no reply, which the caller treats as unknown. Modes
// other than REAL cost nothing and ask nobody. A total of 250 at 10 percent gives 25; a negative
// total gives a negative amount, which the caller raises to 0.
std::optional<double> get_commission(std::string_view account_mode, std::string_view email, double profit,
                                     interaction_with_server::Retry retry)
{
    if (account_mode != "REAL")
        return 0.0;
    const std::string url = interaction_with_server::script_url("leader/leader_info.php");
    double commission = 0;
    if (url.empty()) {
        std::printf("get_commission: the vendor server address is not set (setting vendor/base)\n");
    } else {
        Json message = Json::object();
        message["ACTION"] = "GET";
        message["EMAIL"] = std::string(email);
        message["Account_Mode"] = "REAL";
        const std::optional<std::string> reply =
            interaction_with_server::send_json_to_server(message, url, nullptr, retry);
        if (!reply)
            return std::nullopt;
        const std::optional<Json> parsed = platform::parse_json(*reply);
        // Only the first element of the array is used. A reply of another form leaves the
        // commission at 0, which counts as an answer and not as nullopt.
        if (parsed && parsed->is_array() && !parsed->empty()) {
            const Json* percent = platform::find_member(parsed->front(), "commission_percent");
            // The percentage may arrive as the number 12.5 or as the text "12.5"; anything else
            // leaves it unset.
            std::optional<double> p;
            if (percent && percent->is_number() && !percent->is_boolean())
                p = percent->get<double>();
            else if (percent && percent->is_string())
                p = platform::py::to_float(percent->get_ref<const std::string&>());
            if (p)
                commission = profit * *p / 100;
        }
    }
    return platform::py::round(commission, 2);
}

// Adds one finished trade to the e-mail's totals. It reads the row, asks for the commission
// without a lock, then writes only if the row still has the same profit, and repeats otherwise.
void insert_or_update_realtime(std::string_view account_mode, std::string_view email, double profit,
                               interaction_with_server::Retry retry)
{
    const std::string table = table_or_throw(realtime_mode_to_table(account_mode), account_mode);
    // Bound as NULL it would make the sum NULL, which the NOT NULL column refuses; here the error
    // names the cause.
    if (std::isnan(profit))
        throw StoreError("the profit is not a number");
    // A profit of exactly 0 counts as a trade but not as a win.
    const long long win = profit > 0 ? 1 : 0;
    // Once the server gave no answer, it is not asked again in this call:
    // the result is counted with the commission the row has.
    bool server_answers = true;
    // The commission needs the vendor's server, which may take long; no lock
    // is held while it answers. The write then checks, inside one write
    // transaction, that the row is still the one the commission was computed
    // for, and otherwise starts again with the new row.
    for (;;) {
        // Uses a connection of its own that is closed again before the server is asked.
        const std::optional<RealtimeRow> before = select_realtime(account_mode, email);
        // The commission is taken on the running total, not on this trade: 100 stored and -30 now
        // make 70, and 10 percent of that is 7. The new amount therefore replaces the stored one
        // instead of being added to it.
        const double summed = before ? before->profit + profit : profit;
        std::optional<double> asked;
        if (server_answers) {
            // Asked again on each pass, because a changed row means a changed total. A negative
            // total ends as commission 0 through the max() below.
            asked = get_commission(account_mode, email, summed, retry);
            if (!asked) {
                server_answers = false;
                platform::log::error(kLogger, "the vendor's server gave no commission for \"" + std::string(email) +
                                                  "\" in time; its statistics keep the commission they had");
            }
        }
        // Unknown: the commission stays as stored.
        const Json commission = asked ? Json(std::max(0.0, *asked)) : Json();

        StatisticsDb db;
        WriteTransaction write(db);
        // Read after the write lock was taken, so no other connection can change the row between
        // this comparison and the commit.
        const std::optional<RealtimeRow> now = find_realtime(db, table, email);
        // Passes when the row is absent both times, or present both times with the same profit.
        // Exact comparison of the doubles is right here, since an untouched row returns the
        // identical value.
        if (now.has_value() == before.has_value() && (!now || now->profit == before->profit)) {
            if (!now) {
                // The first trade sets all_trade to 1. An unknown commission is bound as NULL and
                // becomes 0, as there is no earlier one to keep.
                Stmt s(db, "INSERT INTO " + table + " (" + kRealtimeColumns + ") VALUES (?, ?, 1, ?, coalesce(?, 0))");
                s.text(1, email).value(2, Json(win)).real(3, profit).value(4, commission);
                s.step();
            } else {
                // The additions are made by SQL on the row as it stands, so a zero-profit trade
                // counted meanwhile, which the comparison above cannot notice, is kept. A NULL
                // commission leaves the stored one.
                Stmt s(db, "UPDATE " + table +
                               " SET win = win + ?, all_trade = all_trade + 1, profit = profit + ?, "
                               "commission = coalesce(?, commission) WHERE email = ?");
                s.value(1, Json(win)).real(2, profit).value(3, commission).text(4, email);
                s.step();
            }
            write.commit();
            return;
        }
        // The row changed meanwhile: rolled back, and started again.
    }
}

// Gives nullopt both when no account is logged in and when the account has no credit row yet.
std::optional<CreditRow> select_credit()
{
    const std::optional<std::string> email = logged_in_email();
    if (!email)
        return std::nullopt;
    StatisticsDb db;
    Stmt s(db, "SELECT week_credit, credit_start, week_date FROM credit WHERE email = ?");
    s.text(1, *email);
    if (!s.step())
        return std::nullopt;
    // The date is read with its own kind, so _update_week_credit() can write it back unchanged.
    return CreditRow{s.column_real(0), s.column_real(1), s.column_value(2)};
}

void insert_or_update_credit(double week_credit, double credit_start, const Json& date)
{
    const std::optional<std::string> email = logged_in_email();
    // Writing needs an owner for the row, so this throws where select_credit() merely returns
    // nothing.
    if (!email)
        throw StoreError("no account is logged in");
    // These columns allow NULL, so a NaN would be stored without complaint and read back as 0.
    if (std::isnan(week_credit) || std::isnan(credit_start))
        throw StoreError("a credit amount is not a number");
    week_credit = platform::py::round(week_credit, 2);
    credit_start = platform::py::round(credit_start, 2);
    StatisticsDb db;
    // One statement, so a concurrent first write cannot insert the row twice.
    Stmt s(db,
           "INSERT INTO credit (email, week_credit, credit_start, week_date) VALUES (?, ?, ?, ?) "
           "ON CONFLICT(email) DO UPDATE SET week_credit = excluded.week_credit, "
           "credit_start = excluded.credit_start, week_date = excluded.week_date");
    // Replaces all three values of an existing row; a caller that wants to keep one has to read it
    // first and pass it again.
    s.text(1, *email).real(2, week_credit).real(3, credit_start).value(4, date);
    s.step();
}

// Sets the logged-in account's week credit to the sum of the commissions of all e-mails in this
// mode: 1.25 and 2.5 give 3.75. The sum is computed afresh, so repeated calls do not add up. An
// existing row keeps its start credit and date; a new one begins with 0 and today. Without a login
// the write throws.
void _update_week_credit(std::string_view account_mode)
{
    double sum = 0;
    for (const RealtimeRow& row : select_all_realtime(account_mode))
        sum += row.commission;
    const std::optional<CreditRow> credit = select_credit();
    if (credit)
        insert_or_update_credit(sum, credit->credit_start, credit->week_date);
    else
        insert_or_update_credit(sum, 0, Json(today_text()));
}


// ------------------------------------------------------- copied trades ---

namespace {

// Refuses infinities as well as NaN; `what` names the value in the message.
void require_finite(double value, const char* what)
{
    if (!std::isfinite(value))
        throw StoreError(std::string("the copied trade's ") + what + " is not a finite number");
}

// Positions follow kCopiedTradeColumns. The id and both amounts are read with column_value() to
// return the kind they were stored with, the rest as fixed types.
CopiedTrade read_copied_trade(const Stmt& s)
{
    CopiedTrade t;
    t.id = s.column_value(0);
    t.trader = s.column_text(1);
    t.trade_time = s.column_real(2);
    t.trade_type = s.column_text(3);
    t.trade_asset = s.column_text(4);
    t.action = s.column_text(5);
    t.amount = s.column_value(6);
    t.signal_time = s.column_real(7);
    t.signal_amount = s.column_value(8);
    t.signal_delay = s.column_real(9);
    t.profit = s.column_real(10);
    t.commission = s.column_real(11);
    return t;
}

}  // namespace

std::optional<std::string_view> copied_trade_mode_to_table(std::string_view mode)
{
    if (mode == "REAL")
        return "copied_trade_real";
    if (mode == "PRACTICE")
        return "copied_trade_practice";
    return std::nullopt;
}

// Returns false when the id is already stored, and the existing row then stays as it is, even if
// the other values differ.
bool insert_copied_trade(std::string_view account_mode, const CopiedTrade& trade)
{
    const std::string table = table_or_throw(copied_trade_mode_to_table(account_mode), account_mode);
    // Fractions, null, booleans, arrays and objects are refused as ids.
    const bool usable_id = trade.id.is_string() || (trade.id.is_number_integer() && !trade.id.is_boolean());
    if (!usable_id)
        throw StoreError("a copied trade's id must be a whole number or a text");
    // All checks come before the statistics file is opened, so a refused trade leaves no trace.
    require_finite(trade.trade_time, "trade time");
    require_finite(trade.signal_time, "signal time");
    require_finite(trade.signal_delay, "signal delay");
    require_finite(trade.profit, "profit");
    require_finite(trade.commission, "commission");
    StatisticsDb db;
    Stmt s(db, "INSERT INTO " + table + " (id_text, " + kCopiedTradeColumns +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id_text) DO NOTHING");
    // The id is bound twice, first as text for the key and then in its own kind, which shifts the
    // other columns to 3 through 13.
    s.text(1, order_id_text(trade.id))
        .value(2, trade.id)
        .text(3, trade.trader)
        .real(4, trade.trade_time)
        .text(5, trade.trade_type)
        .text(6, trade.trade_asset)
        .text(7, trade.action)
        .value(8, trade.amount)
        .real(9, trade.signal_time)
        .value(10, trade.signal_amount)
        .real(11, trade.signal_delay)
        .real(12, trade.profit)
        .real(13, trade.commission);
    s.step();
    return sqlite3_changes(db.handle()) == 1;
}

// Replaces the commission and returns false when no row has this id. Setting the value it already
// has still returns true, because SQLite counts the rows matched.
bool set_copied_trade_commission(std::string_view account_mode, const Json& id, double commission)
{
    const std::string table = table_or_throw(copied_trade_mode_to_table(account_mode), account_mode);
    require_finite(commission, "commission");
    StatisticsDb db;
    Stmt s(db, "UPDATE " + table + " SET commission = ? WHERE id_text = ?");
    s.real(1, commission).text(2, order_id_text(id));
    s.step();
    return sqlite3_changes(db.handle()) == 1;
}

// The range includes `since` and excludes `before`: with 100 and 200, a trade at 100 is returned
// and one at 200 is not, so adjoining ranges neither overlap nor leave a gap. The result is in
// order of insertion, not of trade time.
std::vector<CopiedTrade> select_all_copied_trade(std::string_view account_mode, std::optional<double> since,
                                                 std::optional<double> before)
{
    const std::string table = table_or_throw(copied_trade_mode_to_table(account_mode), account_mode);
    StatisticsDb db;
    Stmt s(db, std::string("SELECT ") + kCopiedTradeColumns + " FROM " + table +
                   " WHERE (?1 IS NULL OR trade_time >= ?1) AND (?2 IS NULL OR trade_time < ?2) ORDER BY rowid");
    // A missing bound is bound as NULL, which makes its condition true for each row; with neither
    // given, the whole table is returned.
    s.value(1, since ? Json(*since) : Json()).value(2, before ? Json(*before) : Json());
    std::vector<CopiedTrade> trades;
    while (s.step())
        trades.push_back(read_copied_trade(s));
    return trades;
}

}  // namespace interaction_with_database
