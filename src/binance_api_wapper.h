#pragma once
// The client of a Binance USD-M futures login (`binance_wapper`), on the live
// exchange or its test network as chosen when it is made: the broker-client
// operations over the exchange's REST interface, the cached exchange
// information, and the trading operations of the Binance buy adapter (stake
// sizing, market and protective orders, fills and realised profit).
//
// No lock around its requests: the exchange client takes requests from several
// threads at once, and the exchange information is swapped whole, so a reader
// always holds a complete record. The API key and secret live in the exchange
// client only and never reach a log line.
//
// Every record of the exchange is read strictly: a price, quantity or profit
// that is no finite number within kLargestNumber, an order id that is no
// positive whole number, a list that is no list of records makes the whole
// answer unusable (an error naming it), never a value to trade or record.
#include "broker_client.h"
#include "platform/binance_client.h"
#include "platform/json.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace binance_api_wapper {

using platform::Json;

// The exchange client's settings for one network: the futures and spot
// addresses ("binance/live_url" and "binance/live_ping_url", or the test
// network's), the request time-out, the signing window and the CA bundle.
platform::binance::ClientOptions client_options(bool testnet);

// No price, quantity, balance or profit of the exchange comes near this
// magnitude; a number past it in an answer is taken as garbage.
inline constexpr double kLargestNumber = 1e12;

// The smallest stakes of a market order in USDT: at the best bid and at the
// best ask, each rounded up to a multiple of 0.1.
struct MinUsdt {
    double bid = 0;
    double ask = 0;
};

// (quantity at the best ask, quantity at the best bid).
using Quantities = std::pair<double, double>;

// What became of the wait for an order's fill.
struct Fill {
    enum class Kind { Filled, Ended, TimedOut };
    Kind kind = Kind::TimedOut;
    Json order;                     // the order's record (Filled, Ended)
    double executed_quantity = 0;  // Filled: the quantity filled ("executedQty"), a positive number
};

// What became of a new order.
struct OrderReply {
    enum class Kind {
        Accepted,  // the exchange took it; `order` is its record, with a usable order id
        Refused,   // it surely does not stand: the exchange refused it, or it never left
        NoAnswer,  // it went out, or may have, and no readable answer came: it may stand
    };
    Kind kind = Kind::NoAnswer;
    Json order;         // Accepted
    std::string error;  // otherwise: "Buy <symbol> Error: <why>"
    bool ok() const { return kind == Kind::Accepted; }
};

// The order id of an order record: a positive whole number, else nothing.
std::optional<long long> order_id_of(const Json& record);

// The smallest stake rule on its own, in double arithmetic as the exchange's
// filters ask: q = max(minQty, ceil(notional / price * 10^precision) /
// 10^precision), the stake price * q, rounded up to a multiple of 0.1.
double min_stake(double min_qty, double notional, int quantity_precision, double price);
// The number of decimals of a lot step: the nearest integer (ties to even)
// to -log10(step) worked out as -ln(step) / ln(10); negative above 1.
int step_precision(double step_size);

class binance_wapper : public BrokerClient {
public:
    // Makes the exchange client for the network of the shared "testnet"
    // flag as it is now; a failure (the connectivity check refused, no
    // network) is kept as the reason check_login gives. Never throws.
    binance_wapper(const std::string& api_key, const std::string& api_secret);

    // (false, why the exchange client could not be made), else (true, none).
    std::pair<bool, std::optional<std::string>> check_login() const;
    // A signed balance request (the key and secret are accepted), then the
    // exchange information: (true, "") or (false, the failure's text).
    std::pair<bool, std::string> connect() override;
    // The USDT balance: the first record whose asset is exactly "USDT";
    // nullopt when there is none or the request failed (logged).
    std::optional<double> get_balance() override;
    // No effect: the futures account has one balance. True for "REAL" and
    // "PRACTICE", false for any other word.
    bool change_balance(const std::string& mode) override;
    // No effect: the exchange client has no stream of messages.
    void set_call_back_for_client(Observer observer) override;
    // Ends the waits for fills and closing orders at once, and every later
    // one (they end as when their time is up); the pause after a fill, before
    // its realised profit is read, still runs its course; every other call
    // still answers.
    void close() override;
    void get_email() const {}

    // Fetches the exchange information and keeps it, replacing the record
    // whole; a failure throws and leaves the cached record.
    void futures_exchange_info();
    // The cached exchange information; null until the first fetch.
    std::shared_ptr<const Json> exchange_info() const;
    // The symbols of the cached exchange information, in order.
    std::vector<std::string> symbols() const;
    // The exchange client of this login; null when it could not be made.
    std::shared_ptr<platform::binance::Client> get_client() const { return client_; }
    // Which network the client talks to.
    bool testnet() const { return testnet_; }

    // The symbol's orders from orderId on, as the exchange lists them.
    Json get_all_order(const std::string& symbol, long long orderId);
    void setting_leverage(const std::string& symbol, long long leverage);

    // ---- sizing and orders ----
    // The "LOT_SIZE" filter of the symbol in the cached information.
    std::optional<Json> get_filters_LOT_SIZE(const std::string& symbols) const;
    // The smallest stakes at the current book prices; nullopt when the book
    // ticker does not list the symbol. Throws when the symbol's filters are
    // missing from the exchange information.
    std::optional<MinUsdt> min_usdt(const std::string& symbol);
    // The stake converted at the best ask and the best bid, rounded to the
    // lot step's decimals. Throws when the symbol or its lot step is missing.
    Quantities usdt_amount_to_quantity(const std::string& symbol, double usdt_amount);
    // A new order with every named parameter (an ordered object; its
    // "quantity" is the stake in USDT and is replaced by the quantity at the
    // best ask for "BUY", the best bid for "SELL"). Accepted with the
    // exchange's order record; Refused when the exchange refused it (an
    // error answer of the 4xx kind) or it could not be sized and never left;
    // NoAnswer when no readable answer came (no reply, a server error, an
    // answer without a usable order id). Throws nothing but
    // platform::OrdersStopped, when orders were stopped by the time the
    // sized order would be sent (it never left then).
    OrderReply buy(Json params);
    // A take-profit or stop market order on the position a filled order
    // opened: stopPrice as given, `quantity` the contract quantity that
    // order filled, reduce-only, so it closes that position and never opens
    // one (the exchange refuses it while there is no position to reduce).
    // Returns the exchange's order record; throws when the exchange refuses.
    // Not held back once orders are stopped: it protects a position that
    // stands.
    Json buy_take_profit_market(const Json& stopPrice, const std::string& symbol, const std::string& side,
                                double quantity);
    Json buy_stop_market(const Json& stopPrice, const std::string& symbol, const std::string& side, double quantity);

    // ---- fills and results ----
    // Waits for the order with this id to be filled, asking every `polling`
    // seconds (the first time at once): its own record once "FILLED" (Filled,
    // with a usable "avgPrice" and "executedQty") or once it ended otherwise,
    // cancelled, expired or rejected (Ended); TimedOut when neither came
    // within the timeout or the client was closed. A failed query or an
    // unusable answer throws.
    Fill check_FILLED_data(const std::string& symbol, long long orderId, std::chrono::milliseconds timeout,
                           double polling = 3);
    // The profit the order realised: the sum of "realizedPnl" of its trades
    // (asked for after one pause of `polling` seconds, as the exchange books
    // it a moment after the order's status; closing the client does not cut
    // that pause short). When that is 0 (the order opened a position) and
    // closing orders were placed for it, the profit of whichever of them
    // fills first (read after the same pause), waiting up to close_timeout;
    // 0 when none fills in time (or before the client is closed) or all
    // ended unfilled. A failed query or an unusable answer (a profit that is
    // no finite number within kLargestNumber) throws.
    double check_win(const std::string& symbol, long long orderId, double polling = 3,
                     const std::vector<long long>& closing_orders = {},
                     std::chrono::milliseconds close_timeout = std::chrono::milliseconds(0));

private:
    struct BookPrices {
        double ask = 0;
        double bid = 0;
    };

    platform::binance::Client& client() const;
    // The best prices of the symbol in a fresh book ticker; nothing when it
    // is not listed there.
    std::optional<BookPrices> book_prices(const std::string& symbol);
    // The symbol's orders from orderId on, each a record with its id and status.
    Json order_list(const std::string& symbol, long long orderId);
    Json protective_order(const char* type, const Json& stopPrice, const std::string& symbol, const std::string& side,
                          double quantity);
    double realized_pnl(const std::string& symbol, long long orderId);
    // Waits `seconds` between two queries; false (at once) once the client is closed.
    bool pause_for(double seconds);

    const bool testnet_;
    std::shared_ptr<platform::binance::Client> client_;
    std::optional<std::string> except_message_;
    mutable std::mutex info_mutex_;  // guards the pointer only; the record is never changed
    std::shared_ptr<const Json> exchange_info_;
    std::mutex close_mutex_;
    std::condition_variable close_cv_;
    bool closed_ = false;
};

}  // namespace binance_api_wapper
