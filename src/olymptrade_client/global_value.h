#pragma once
// State of the Olymp Trade client kept outside its objects: one entry per
// WebSocket connection (keyed by the connection id, the WebSocketApp's id: a
// process-wide counter, never reused) with its link flags, session id, send
// lock, request counter and accounts; and two values shared by every
// connection of the process: the raw-message observer and the live candle
// table.
//
// The connection object owns the state of each socket it starts; the registry
// only finds a live state by id and forgets it when the state goes away, so a
// new connection never inherits an old session id, balance or counter.
#include "platform/connection_state.h"
#include "platform/json.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olymptrade_client::global_value {

using platform::Json;

// Observer of every decoded incoming frame (the liveness stamp of the broker
// link). Runs on a receive thread while that connection's send lock is held,
// so it must not send on the same connection.
using Observer = std::function<void(const Json& frame)>;

// The two account modes.
inline constexpr const char* kReal = "REAL";
inline constexpr const char* kPractice = "PRACTICE";

// The link flag of ConnectionState: none (starting), 1 (open), 0 (closed).
// The session id travels in the handshake; nothing changes it afterwards.
class ConnectionState : public platform::ConnectionState {
public:
    ConnectionState(std::uint64_t id, std::optional<std::string> ssid);

    // The selected account's id (0 until one is selected).
    Json balance_id() const;
    void set_balance_id(Json id);
    // A field ("value", "account_id", "currency") of an account mode's
    // record; null when not known yet. Reading creates nothing.
    Json balance(const std::string& mode, const std::string& field) const;
    void set_balance(const std::string& mode, const std::string& field, Json value);
    // Both fields of both modes, read in one step.
    std::map<std::string, std::map<std::string, Json>> balances() const;

    // The account group of an order: "demo" when the selected account is the
    // practice account, "real" otherwise; with the id it was decided on, read
    // in one step so the two always belong to the same account.
    std::pair<std::string, Json> order_account() const;

private:
    Json balance_id_ = 0;
    std::map<std::string, std::map<std::string, Json>> balance_;
};

// Makes the state of a new connection id and registers it.
std::shared_ptr<ConnectionState> init_global_value(std::uint64_t object_id, std::optional<std::string> ssid);
// The live state of a connection id; nullptr when there is none.
std::shared_ptr<ConnectionState> find(std::uint64_t object_id);
// Forgets a connection id; false when it had no entry.
bool del_init_global_value(std::uint64_t object_id);
// The ids with a live entry, ascending.
std::vector<std::uint64_t> ids();

// The next request id of a connection; throws std::out_of_range (changing
// nothing) for an id without a live entry.
std::string get_req_id(std::uint64_t object_id);

// ---- shared by every connection of the process ----

// The observer every connection hands its decoded frames to; empty: none.
void set_client_callback(Observer observer);
Observer client_callback();

// A stream's candles, the current one first. Pushing in front drops the
// oldest candle at the back once the queue holds max_length candles.
struct CandleQueue {
    std::deque<Json> candles;
    std::size_t max_length = 0;
};

// The live candle table: pair, then time frame (as given), to its queue. The
// stream start puts queues in, every quote of the pair moves them on, and
// readers copy them; each of these is one step under the table's lock.
class CandleTable {
public:
    // Puts a new queue holding `candles` (in their order), as long as the list.
    void start(const std::string& pair, const Json& timeframe, std::vector<Json> candles);
    // The candles of a queue, first the current one; empty when the pair and
    // time frame never streamed (nothing is added to the table).
    std::vector<Json> candles(const std::string& pair, const Json& timeframe) const;
    // Moves every queue of the pair on by one quote (price at time). Queues
    // that hold no candle are passed over. Throws std::invalid_argument (the
    // queues it updated stay updated) when a candle or the quote cannot be
    // read as finite numbers, or the next candle's time is past the range of
    // a long long.
    void quote(const std::string& pair, const Json& price, const Json& time);
    void clear();

private:
    mutable std::mutex mutex_;
    // pair -> (time frame, queue) in the order the time frames were added
    std::map<std::string, std::vector<std::pair<Json, CandleQueue>>> table_;
};

CandleTable& real_time_candle_update();

// Sets up the client's log channels; later calls change nothing.
void _prepare_logging();

}  // namespace olymptrade_client::global_value
