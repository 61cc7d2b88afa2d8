/*
 * Sizes a stake in USDT into an order for the futures exchange, sends it, and follows it to its
 * fill and realised profit. Sizing joins two sources: fresh book prices and a cached snapshot of
 * the exchange information, so that snapshot must have been fetched, by connect or
 * futures_exchange_info, before a stake can be sized. After a buy, callers wait with
 * check_FILLED_data, may place reduce-only closing orders, and read the result with check_win.
 * Both waits poll through pause_for and share the closed flag that close sets. Answers are checked
 * by small helpers that throw on bad data; buy, connect and get_balance turn such errors into
 * return values.
 */
#include "binance_api_wapper.h"

#include "global_value.h"
#include "platform/logging.h"
#include "platform/order_gate.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace binance_api_wapper {

namespace {

constexpr std::string_view kLogger = "binance_api_wapper";

std::string url_setting(const char* key)
{
    std::string url = platform::settings::value(QString::fromLatin1(key)).trimmed().toStdString();
    // Strips every trailing slash, so "host//" becomes "host". The empty test comes first because
    // back() on an empty string is undefined, which a setting made only of slashes would otherwise
    // reach.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

void diagnostic(const std::string& line)
{
    platform::log::debug(kLogger, line);
}

// No decimal the exchange writes is longer than this.
constexpr std::size_t kMaxDecimalText = 64;

// What the exchange sent is not what its interface gives.
[[noreturn]] void unusable(const std::string& what)
{
    throw std::runtime_error("unusable answer of the exchange: " + what);
}

// A decimal of a record (a text, as the exchange writes them, or a number):
// finite and within kLargestNumber, else the answer is unusable.
double decimal(const Json& record, std::string_view key)
{
    const Json* value = platform::find_member(record, key);
    std::optional<double> number;
    // The length is checked before the text is copied or parsed. An overlong text leaves the
    // number empty and is refused below, just like a missing member.
    if (value && value->is_string() && value->get_ref<const std::string&>().size() <= kMaxDecimalText)
        number = platform::py::to_float(value->get<std::string>());
    else if (value && value->is_number())
        number = value->get<double>();
    // The finite test is needed besides the range test, because a NaN compares false with
    // everything and would pass the magnitude check.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > kLargestNumber)
        unusable("no number within range under \"" + std::string(key) + "\"");
    return *number;
}

// A price or quantity: a decimal above 0.
double positive(const Json& record, std::string_view key)
{
    const double number = decimal(record, key);
    if (!(number > 0))
        unusable("\"" + std::string(key) + "\" is not above 0");
    return number;
}

// A size rule: a decimal of 0 or more.
double not_negative(const Json& record, std::string_view key)
{
    const double number = decimal(record, key);
    if (number < 0)
        unusable("\"" + std::string(key) + "\" is below 0");
    return number;
}

std::string text(const Json& record, std::string_view key)
{
    // The lenient counterpart of required_text: a missing or non-text member reads as empty, so
    // scans of the cached information pass over such an entry instead of failing.
    const Json* value = platform::find_member(record, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A text member the record cannot do without.
const std::string& required_text(const Json& record, std::string_view key)
{
    const Json* value = platform::find_member(record, key);
    if (!value || !value->is_string())
        unusable("a record without its \"" + std::string(key) + "\" text");
    // The reference points into the record itself, so the record must outlive every use of it.
    return value->get_ref<const std::string&>();
}

// An answer that must be a list of records.
const Json& records(const Json& answer, std::string_view what)
{
    if (!answer.is_array())
        unusable(std::string(what) + " is no list");
    // The whole list is checked before the caller sees any of it, so one malformed item rejects
    // the answer before an earlier item has been acted on.
    for (const Json& record : answer)
        if (!record.is_object())
            unusable(std::string(what) + " holds an item that is no record");
    return answer;
}
// A temporary answer would be gone before the caller walks it.
const Json& records(Json&& answer, std::string_view what) = delete;

// The number of decimals of a quantity: a whole number a double's decimals can carry.
int quantity_decimals(const Json& entry)
{
    const std::optional<long long> precision =
        platform::whole_number(platform::find_member(entry, "quantityPrecision"));
    if (!precision || *precision < 0 || *precision > 18)
        unusable("no quantity precision from 0 to 18");
    return static_cast<int>(*precision);
}

// A named order parameter as the request carries it.
std::string parameter_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    // Integers are tested before general numbers, since is_number is true for them too. Going
    // through a double would lose digits of whole numbers above 2^53.
    if (value.is_number_integer())
        return platform::py::str(value);
    if (value.is_number())
        return platform::binance::number_text(value.get<double>());
    return value.dump();
}

platform::binance::Params to_params(const Json& named)
{
    platform::binance::Params params;
    for (const auto& [name, value] : named.items())
        params.emplace_back(name, parameter_text(value));
    return params;
}

// The pause after a fill, before its realised profit is read: the exchange
// books the profit a moment after it lists the order filled. The close does
// not cut it short, or a profit read before it is booked would give 0 and a
// closed trade would be recorded as still open.
void booking_pause(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The final states in which an order can no longer fill. Any other status except "FILLED", for
// instance "NEW" or "PARTIALLY_FILLED", makes the callers go on waiting.
bool ended_unfilled(const std::string& status)
{
    return status == "CANCELED" || status == "EXPIRED" || status == "REJECTED" || status == "EXPIRED_IN_MATCH";
}

}  // namespace

void binance_wapper::close()
{
    {
        // The flag changes under the mutex that pause_for holds while it tests it, so a close
        // cannot slip in between the test and the wait and leave the pause sleeping its full time.
        // Nothing sets the flag back, so a closed client stays closed for waits.
        std::lock_guard lock(close_mutex_);
        closed_ = true;
    }
    close_cv_.notify_all();
}

bool binance_wapper::pause_for(double seconds)
{
    // Returns true when the time ran out or there was nothing to wait for, and false once closed.
    // The predicate makes the wait resume after a spurious wake-up, so a pause is shortened by
    // close alone.
    std::unique_lock lock(close_mutex_);
    if (seconds > 0 && !closed_) {
        // Written under the lock: a close that comes after this line finds
        // the pause waiting and wakes it.
        diagnostic("waiting " + platform::py::repr(seconds) + " s for the next query");
        close_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return closed_; });
    }
    return !closed_;
}

std::optional<long long> order_id_of(const Json& record)
{
    const std::optional<long long> id = platform::whole_number(platform::find_member(record, "orderId"));
    // Zero and negative ids count as no id, so callers can treat an empty result as a record that
    // cannot be followed.
    if (id && *id > 0)
        return id;
    return std::nullopt;
}

platform::binance::ClientOptions client_options(bool testnet)
{
    platform::binance::ClientOptions options;
    options.futures_url = url_setting(testnet ? "binance/testnet_url" : "binance/live_url");
    options.spot_url = url_setting(testnet ? "binance/testnet_ping_url" : "binance/live_ping_url");
    const int timeout_s = platform::settings::int_value(QStringLiteral("binance/request_timeout_seconds"));
    // The floor of 1 keeps a setting of 0 or below from giving a zero or negative time-out; the
    // signing window below gets the same floor.
    options.timeout = std::chrono::seconds(std::max(1, timeout_s));
    options.recv_window_ms = std::max(1, platform::settings::int_value(QStringLiteral("binance/recv_window_ms")));
    return options;
}

double min_stake(double min_qty, double notional, int quantity_precision, double price)
{
    // The quantity is rounded up, because rounding down could fall below the minimum notional.
    // With minimum quantity 0.001, notional 5, precision 3 and price 1999: 5 / 1999 * 1000 is
    // about 2.501, raised to 3, so q = 0.003. The stake 1999 * 0.003 = 5.997 then becomes 6.0,
    // whereas 0.002 would be worth only 3.998. The price must be above 0.
    const double scale = std::pow(10.0, quantity_precision);
    const double q = std::max(min_qty, std::ceil(notional / price * scale) / scale);
    return std::ceil(price * q * 10) / 10;
}

int step_precision(double step_size)
{
    // The quotient of two logarithms can land a hair beside the whole number, so it is rounded
    // rather than cut off. A step of 0.001 gives 3, a step of 1 gives 0 and a step of 10 gives -1.
    // The step must be above 0 for the logarithm to be finite.
    return static_cast<int>(platform::py::round_int(-std::log(step_size) / std::log(10.0)));
}

binance_wapper::binance_wapper(const std::string& api_key, const std::string& api_secret)
    : testnet_(global_value::state().testnet.load())
{
    // A failure here must not escape the constructor: the object then exists without a client,
    // check_login reports the reason, and client() throws it on each later request.
    try {
        client_ = std::make_shared<platform::binance::Client>(api_key, api_secret, client_options(testnet_));
    } catch (const std::exception& e) {
        client_.reset();
        except_message_ = e.what();
        platform::log::warning(kLogger, std::string("no exchange client: ") + e.what());
    }
}

platform::binance::Client& binance_wapper::client() const
{
    // Requests reach the exchange through this check, so a login without a client fails with the
    // stored reason instead of dereferencing null. The pointer is set only during construction, so
    // the returned reference holds as long as this object does.
    if (!client_)
        throw std::runtime_error("no Binance client: " + except_message_.value_or("it could not be made"));
    return *client_;
}

std::pair<bool, std::optional<std::string>> binance_wapper::check_login() const
{
    return {client_ != nullptr, except_message_};
}

std::pair<bool, std::string> binance_wapper::connect()
{
    try {
        // The signed request goes first; when it fails, the exchange information is not fetched
        // and the cached snapshot stays as it was.
        client().futures_account_balance();
        futures_exchange_info();
        return {true, ""};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

std::optional<double> binance_wapper::get_balance()
{
    try {
        const Json balances = client().futures_account_balance();
        for (const Json& record : balances) {
            // An unusable balance makes decimal throw into the catch below, so the caller gets no
            // value rather than a false 0. Later records are not looked at once this one matches.
            if (text(record, "asset") == "USDT")
                return decimal(record, "balance");
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        platform::log::warning(kLogger, std::string("no balance: ") + e.what());
        return std::nullopt;
    }
}

bool binance_wapper::change_balance(const std::string& mode)
{
    return mode == "REAL" || mode == "PRACTICE";
}

void binance_wapper::set_call_back_for_client(Observer)
{
    diagnostic("set_call_back_for_client: the exchange client has no message stream to observe");
}

void binance_wapper::futures_exchange_info()
{
    // The download finishes before the lock is taken, so readers never wait for the network, and a
    // failed request throws before the old snapshot is touched.
    auto fresh = std::make_shared<const Json>(client().futures_exchange_info());
    std::lock_guard lock(info_mutex_);
    exchange_info_ = std::move(fresh);
}

std::shared_ptr<const Json> binance_wapper::exchange_info() const
{
    // The lock covers only the copy of the pointer. The caller's copy keeps its snapshot alive
    // even when a newer one replaces it meanwhile.
    std::lock_guard lock(info_mutex_);
    return exchange_info_;
}

std::vector<std::string> binance_wapper::symbols() const
{
    std::vector<std::string> names;
    // Before the first fetch the result is an empty list, and entries without a text name are left
    // out.
    if (const auto info = exchange_info()) {
        if (const Json* list = platform::find_member(*info, "symbols"); list && list->is_array())
            for (const Json& entry : *list)
                if (const Json* name = platform::find_member(entry, "symbol"); name && name->is_string())
                    names.push_back(name->get<std::string>());
    }
    return names;
}

Json binance_wapper::get_all_order(const std::string& symbol, long long orderId)
{
    return client().futures_get_all_orders(symbol, orderId);
}

void binance_wapper::setting_leverage(const std::string& symbol, long long leverage)
{
    client().futures_change_leverage(symbol, leverage);
}

// ------------------------------------------------------------------ sizing ---

std::optional<Json> binance_wapper::get_filters_LOT_SIZE(const std::string& symbols) const
{
    // This local pointer must stay in scope for the whole search, because the list and filter
    // references below point into the snapshot it keeps alive. The filter is returned as a copy
    // and may outlive it.
    const auto info = exchange_info();
    const Json* list = info ? platform::find_member(*info, "symbols") : nullptr;
    if (!list || !list->is_array())
        return std::nullopt;
    for (const Json& entry : *list) {
        if (text(entry, "symbol") != symbols)
            continue;
        if (const Json* filters = platform::find_member(entry, "filters"); filters && filters->is_array())
            for (const Json& filter : *filters)
                if (text(filter, "filterType") == "LOT_SIZE")
                    return filter;
    }
    return std::nullopt;
}

std::optional<binance_wapper::BookPrices> binance_wapper::book_prices(const std::string& symbol)
{
    std::optional<BookPrices> prices;
    // The ticker covers all symbols and is held in a named variable because records refuses
    // temporaries. An entry without a symbol text makes the whole lookup throw, even when it
    // belongs to another symbol.
    const Json ticker = client().futures_orderbook_ticker();
    for (const Json& entry : records(ticker, "the book ticker")) {
        if (required_text(entry, "symbol") != symbol)
            continue;  // a later equal entry would replace the prices
        prices = BookPrices{positive(entry, "askPrice"), positive(entry, "bidPrice")};
        diagnostic(symbol + " ask " + platform::py::repr(prices->ask) + " bid " + platform::py::repr(prices->bid));
    }
    return prices;
}

std::optional<MinUsdt> binance_wapper::min_usdt(const std::string& symbol)
{
    const std::optional<BookPrices> prices = book_prices(symbol);
    // An unlisted symbol is an ordinary empty result here, while incomplete exchange information
    // further down is an error.
    if (!prices) {
        diagnostic(symbol + " is not in the book ticker");
        return std::nullopt;
    }

    const auto info = exchange_info();
    if (!info)
        throw std::runtime_error("no exchange information yet");
    // These start empty rather than at 0 so that a rule that was never found can be told from a
    // rule of 0, which not_negative accepts.
    std::optional<double> min_qty, notional;
    std::optional<int> precision;
    if (const Json* list = platform::find_member(*info, "symbols"); list && list->is_array()) {
        for (const Json& entry : *list) {
            if (text(entry, "symbol") != symbol)
                continue;
            if (const Json* filters = platform::find_member(entry, "filters"); filters && filters->is_array()) {
                for (const Json& filter : *filters) {
                    const std::string type = text(filter, "filterType");
                    if (type == "MARKET_LOT_SIZE")
                        min_qty = not_negative(filter, "minQty");
                    else if (type == "MIN_NOTIONAL")
                        notional = not_negative(filter, "notional");
                }
            }
            precision = quantity_decimals(entry);
        }
    }
    // Going on with a missing rule as 0 would yield a stake smaller than the exchange takes, so
    // all three must have been found.
    if (!min_qty || !notional || !precision)
        throw std::runtime_error(symbol + ": the exchange information lacks its market lot size, minimum notional "
                                          "or quantity precision");
    const MinUsdt result{min_stake(*min_qty, *notional, *precision, prices->bid),
                         min_stake(*min_qty, *notional, *precision, prices->ask)};
    diagnostic(symbol + " smallest stake " + platform::py::repr(result.bid) + " / " + platform::py::repr(result.ask));
    return result;
}

Quantities binance_wapper::usdt_amount_to_quantity(const std::string& symbol, double usdt_amount)
{
    // The prices are fetched anew for each conversion, while the lot step comes from the cached
    // snapshot.
    const std::optional<BookPrices> prices = book_prices(symbol);
    if (!prices)
        throw std::runtime_error(symbol + " is not in the book ticker");
    const std::optional<Json> lot = get_filters_LOT_SIZE(symbol);
    if (!lot)
        throw std::runtime_error(symbol + " has no lot size in the exchange information");
    // positive rules out a step of 0, whose logarithm is infinite and could not be turned into a
    // whole number.
    const int precision = step_precision(positive(*lot, "stepSize"));
    // A step of 1e-19 would give 19 decimals and is refused. Negative values are allowed for steps
    // above 1: -1 rounds to tens.
    if (precision < -12 || precision > 18)
        unusable(symbol + ": a lot step no quantity can follow");
    // The ask comes first, and buy unpacks the pair in that order. A stake of 100 at an ask of
    // 3000 with step 0.001 gives 0.0333..., rounded to 0.033.
    return {platform::py::round(usdt_amount / prices->ask, precision),
            platform::py::round(usdt_amount / prices->bid, precision)};
}

// ------------------------------------------------------------------ orders ---

OrderReply binance_wapper::buy(Json params)
{
    // The parameters were taken by value, so replacing the stake with the quantity below does not
    // alter the caller's object.
    const std::string symbol = params.contains("symbol") ? parameter_text(params["symbol"]) : std::string();
    auto failed = [&](OrderReply::Kind kind, const std::string& why) {
        diagnostic("Buy " + symbol + " Error: " + why);
        return OrderReply{kind, nullptr, "Buy " + symbol + " Error: " + why};
    };
    // Both outlive the first try block because sending happens in a second one. That split
    // separates the outcomes: a failure while preparing means nothing was sent, whereas one while
    // sending leaves it open. The gate check stands between the blocks, so its exception reaches
    // the caller instead of becoming a reply.
    platform::binance::Params request;
    platform::binance::Client* exchange = nullptr;
    try {
        exchange = &client();
        const std::string side = parameter_text(params.at("side"));
        // A missing "side" or "quantity" makes at() throw, which ends as Refused before anything
        // is sent.
        const auto [a_p, b_p] = usdt_amount_to_quantity(symbol, params.at("quantity").get<double>());
        if (side == "BUY")
            params["quantity"] = a_p;
        else if (side == "SELL")
            params["quantity"] = b_p;
        diagnostic("quantity at the ask " + platform::py::repr(a_p) + ", at the bid " + platform::py::repr(b_p));
        request = to_params(params);
    } catch (const std::exception& e) {
        return failed(OrderReply::Kind::Refused, e.what());  // it never left
    }
    // The price lookup may have outlasted the start of the close.
    platform::check_order_gate(platform::WriteKind::Order);
    try {
        Json order = exchange->futures_create_order(request);
        // The order may well stand, but without an id its fill cannot be followed, so it must not
        // be reported as accepted or as refused.
        if (!order_id_of(order))
            return failed(OrderReply::Kind::NoAnswer, "the exchange's answer holds no usable order id");
        return OrderReply{OrderReply::Kind::Accepted, std::move(order), {}};
    } catch (const platform::binance::APIError& e) {
        // The exchange answers a request it turned down with an error of the
        // 4xx kind; a server error or an unreadable answer may hide an order
        // that was taken.
        const bool refused = e.code() != 0 && e.status() >= 400 && e.status() < 500;
        // Status 400 with a nonzero code gives Refused. Status 503, or status 400 with code 0,
        // gives NoAnswer, so the caller must reckon with an order that stands.
        return failed(refused ? OrderReply::Kind::Refused : OrderReply::Kind::NoAnswer, e.what());
    } catch (const std::exception& e) {
        // A failure such as a broken connection says nothing about whether the request arrived, so
        // it cannot count as refused.
        return failed(OrderReply::Kind::NoAnswer, e.what());
    }
}

Json binance_wapper::protective_order(const char* type, const Json& stopPrice, const std::string& symbol,
                                      const std::string& side, double quantity)
{
    // Unlike in buy, the quantity is already in contracts and goes out unsized, and errors pass
    // straight to the caller. The side is sent as given; to reduce a position it has to be the
    // opposite of the side that opened it.
    Json order = Json::object();
    order["stopPrice"] = stopPrice;
    order["symbol"] = symbol;
    order["side"] = side;
    order["type"] = type;
    order["quantity"] = quantity;
    // It closes what the trade opened and can never open a position itself:
    // it still goes out once orders are stopped, as it only lessens the risk
    // of the position that stands.
    order["reduceOnly"] = "true";
    return client().futures_create_order(to_params(order));
}

Json binance_wapper::buy_take_profit_market(const Json& stopPrice, const std::string& symbol, const std::string& side,
                                            double quantity)
{
    return protective_order("TAKE_PROFIT_MARKET", stopPrice, symbol, side, quantity);
}

Json binance_wapper::buy_stop_market(const Json& stopPrice, const std::string& symbol, const std::string& side,
                                     double quantity)
{
    return protective_order("STOP_MARKET", stopPrice, symbol, side, quantity);
}

// ---------------------------------------------------------- fills, results ---

Json binance_wapper::order_list(const std::string& symbol, long long orderId)
{
    Json list = get_all_order(symbol, orderId);
    // Each record's id and status are verified here, which is why check_win can dereference the id
    // without testing it. One bad record rejects the list, even if it belongs to another order.
    for (const Json& order : records(list, "the order list")) {
        if (!order_id_of(order))
            unusable("an order without a usable order id");
        required_text(order, "status");
    }
    return list;
}

Fill binance_wapper::check_FILLED_data(const std::string& symbol, long long orderId,
                                       std::chrono::milliseconds timeout, double polling)
{
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the deadline in place when the system time is changed during the wait.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // The returned list lives until the loop ends, so the references into it hold within the
        // body; the Fill carries its own copy of the record.
        for (const Json& order : order_list(symbol, orderId)) {
            if (order_id_of(order) != orderId)
                continue;  // a later order of the symbol is another trade's
            const std::string& status = required_text(order, "status");
            if (status == "FILLED") {
                // The value is discarded on purpose: the call throws unless the average price is
                // usable, so a caller given Filled can rely on it.
                positive(order, "avgPrice");
                return {Fill::Kind::Filled, order, positive(order, "executedQty")};
            }
            if (ended_unfilled(status))
                return {Fill::Kind::Ended, order};
            // The order was found but is still open, so the rest of the list does not matter and
            // the next query follows after a pause.
            break;
        }
        // Time is checked after the query, so even a timeout of 0 asks once. The pause never
        // passes the deadline: with polling 3 and 1.2 seconds left it waits 1.2, asks a last time,
        // and then reports TimedOut.
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        if (left <= 0 || !pause_for(std::min(polling, left)))
            return {Fill::Kind::TimedOut, nullptr};
    }
}

double binance_wapper::realized_pnl(const std::string& symbol, long long orderId)
{
    const Json trades = client().futures_account_trades(symbol, orderId);
    // The log text is clipped to a fixed length, since an order filled in many small trades can
    // give a long answer.
    diagnostic(platform::log::clip(platform::py::dumps(trades), 2048));
    // An order without trades sums to 0, which check_win cannot tell from an order that realised
    // nothing; it treats both as a position possibly still open.
    double pnl = 0;
    for (const Json& trade : records(trades, "the trade list")) {
        pnl += decimal(trade, "realizedPnl");
        diagnostic("buyer " + platform::py::str(trade.value("buyer", Json(nullptr))));
    }
    // Each trade is within the limit on its own, but a sum of many could still pass it, so the
    // total is checked again.
    if (std::fabs(pnl) > kLargestNumber)
        unusable("a realised profit past any account");
    return pnl;
}

double binance_wapper::check_win(const std::string& symbol, long long orderId, double polling,
                                 const std::vector<long long>& closing_orders, std::chrono::milliseconds close_timeout)
{
    booking_pause(polling);
    const double own = realized_pnl(symbol, orderId);
    // A nonzero profit means this order itself closed something, so there is no need to look at
    // the closing orders.
    if (own != 0 || closing_orders.empty())
        return own;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + close_timeout;
    // The list query starts at a given id, so asking from the smallest one covers all closing
    // orders in one request. For ids 105 and 103 it asks from 103; an unrelated 104 in the answer
    // is skipped below.
    const long long first = *std::min_element(closing_orders.begin(), closing_orders.end());
    while (true) {
        // Both tallies start afresh in each round, since every query gives the current status of
        // the orders anew.
        std::vector<long long> filled;
        int open = 0;
        for (const Json& order : order_list(symbol, first)) {
            const long long id = *order_id_of(order);
            if (std::find(closing_orders.begin(), closing_orders.end(), id) == closing_orders.end())
                continue;
            const std::string& status = required_text(order, "status");
            if (status == "FILLED")
                filled.push_back(id);
            else if (!ended_unfilled(status))
                ++open;
        }
        // A fill is looked at before the open count, so one filled order ends the wait while its
        // counterpart is still open. If several have filled by the same query, their profits are
        // added: 12.5 and -2.5 give 10.
        if (!filled.empty()) {
            // One pause serves all the filled orders, and it comes before the first profit is
            // read.
            booking_pause(polling);
            double pnl = 0;
            for (long long id : filled)
                pnl += realized_pnl(symbol, id);
            return pnl;
        }
        // Neither filled nor open orders were seen, so waiting longer is pointless and the trade
        // counts as having realised 0.
        if (open == 0)
            return 0;
        const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
        // Unlike the booking pause, this one ends at once when the client is closed. The 0
        // returned then stands for a position that has realised nothing yet, not for a trade that
        // broke even.
        if (left <= 0 || !pause_for(std::min(polling, left))) {
            diagnostic(symbol + " order " + std::to_string(orderId) + ": the position is still open");
            return 0;
        }
    }
}

}  // namespace binance_api_wapper
