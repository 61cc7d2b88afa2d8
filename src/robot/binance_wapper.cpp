#include "robot/binance_wapper.h"

#include "binance_api_wapper.h"
#include "platform/order_gate.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "robot/buy_contract.h"

#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

namespace robot {

namespace {

constexpr std::string_view kBroker = "Binance";
// Seconds between two queries of an order, as the exchange's rate limits allow.
constexpr double kPolling = 2;

// The signal's TP or SL price, when it has one: a number, or a text holding
// one, above 0 and within what any price reaches.
std::optional<double> stop_price(const platform::Json& js, const char* key)
{
    const platform::Json* value = platform::find_member(js, key);
    if (!value)
        return std::nullopt;
    std::optional<double> number;
    if (value->is_number())
        number = value->get<double>();
    else if (value->is_string())
        number = platform::py::to_float(value->get<std::string>());
    if (!number || !std::isfinite(*number) || *number <= 0 || *number > binance_api_wapper::kLargestNumber)
        throw std::invalid_argument(std::string("the signal's ") + key + " is not a price: " +
                                    platform::py::dumps(*value));
    return number;
}

std::chrono::milliseconds close_wait()
{
    return std::chrono::seconds(
        std::max(0, platform::settings::int_value(QStringLiteral("binance/close_wait_seconds"))));
}

// Places one protective order; its order id, or nothing (with a console
// line) when the exchange refused it or gave no usable answer.
std::optional<long long> protect(const char* what, const std::function<platform::Json()>& place)
{
    try {
        const platform::Json order = place();
        if (const auto id = binance_api_wapper::order_id_of(order))
            return id;
        console(std::string("binance_buy: the ") + what + " order's answer holds no usable order id");
    } catch (const std::exception& e) {
        console(std::string("binance_buy: no ") + what + " order: " + e.what());
    }
    return std::nullopt;
}

struct Trade {
    binance_api_wapper::binance_wapper& client;
    std::string start, active, direction;
    TradeHistory history;  // where the order went
    std::string stop_side;
    std::optional<double> take_profit, stop;
};

// Follows a market order the exchange took, to its one record.
void follow(const Trade& t, long long id)
{
    const binance_api_wapper::Fill fill = t.client.check_FILLED_data(t.active, id, answer_timeout(), kPolling);
    console("binance_buy fill " + platform::py::dumps(fill.order));
    if (fill.kind != binance_api_wapper::Fill::Kind::Filled) {
        const std::string_view why = fill.kind == binance_api_wapper::Fill::Kind::Ended ? kCancelled
                                     : trades_interrupted()                            ? kInterrupted
                                                                                        : kNoResult;
        refuse(t.start, t.active, t.direction, std::string(why), t.history, id);
        return;
    }

    // The exchange takes a reduce-only order only while there is a position
    // to reduce: the protective orders follow the fill, for what it filled.
    using Place = platform::Json (binance_api_wapper::binance_wapper::*)(const platform::Json&, const std::string&,
                                                                         const std::string&, double);
    const struct {
        const char* what;
        const std::optional<double>& price;
        Place place;
    } protections[] = {{"take-profit", t.take_profit, &binance_api_wapper::binance_wapper::buy_take_profit_market},
                       {"stop", t.stop, &binance_api_wapper::binance_wapper::buy_stop_market}};
    std::vector<long long> closing;
    bool missing[2] = {false, false};
    for (std::size_t i = 0; i < std::size(protections); ++i) {
        const auto& p = protections[i];
        if (!p.price)
            continue;
        const auto placed = protect(p.what, [&] {
            return (t.client.*p.place)(*p.price, t.active, t.stop_side, fill.executed_quantity);
        });
        missing[i] = !placed;
        if (placed)
            closing.push_back(*placed);
    }
    const bool take_profit_missing = missing[0], stop_missing = missing[1];

    console("check win");
    const double profit = t.client.check_win(t.active, id, kPolling, closing, close_wait());
    console("check win ok " + platform::py::repr(profit));
    const platform::Json* avg = platform::find_member(fill.order, "avgPrice");
    const std::string into = entry_exit_text(profit, avg ? *avg : platform::Json(""), id);
    const std::string end = now_text();
    // A position that is still open says what it lacks; a closed one needs nothing more.
    const bool unprotected = profit == 0 && (take_profit_missing || stop_missing);
    // The program's close ended the wait for a closing order: the position may still be open.
    const bool interrupted = profit == 0 && !closing.empty() && trades_interrupted();
    const std::string expiry = interrupted   ? std::string(kInterrupted)
                               : unprotected ? unprotected_text(take_profit_missing, stop_missing)
                                             : end;
    // The record goes to the account the order went to, under the account
    // mode in force as it is written.
    TradeHistory history = t.history;
    history.mode = global_value::state().Account_Mode.get();
    console(into + " " + history.mode + " " + t.active + " " + t.direction + " " + t.start + " " + expiry + " " +
            platform::py::repr(profit));
    record_and_show(into, history, t.active, t.direction, t.start, expiry, profit, id);
}

}  // namespace

std::string entry_exit_text(double profit, const platform::Json& avg_price, long long id)
{
    platform::Json text = platform::Json::object();
    text["into"] = profit == 0 ? "ENTRY" : "EXIT";
    text["avgPrice"] = avg_price.is_string() ? avg_price.get<std::string>() : platform::py::str(avg_price);
    text["orderId"] = id;
    return platform::py::dumps(text);
}

std::string size_limited_text(double minimum)
{
    return "Size Limited:Minimum Qty is " + platform::py::repr(minimum) + "USDT";
}

std::string unprotected_text(bool take_profit_missing, bool stop_missing)
{
    const char* what = take_profit_missing && stop_missing ? "take-profit and stop orders"
                       : take_profit_missing               ? "take-profit order"
                                                           : "stop order";
    return std::string("The position is open without its ") + what + " | Check the trade on the broker";
}

void binance_buy(Buy* thread, const platform::Json& js, double price, const std::string& active,
                 const std::string& direction)
{
    MartingaleLockRelease release_lock(thread);
    const std::string start = now_text();
    const auto client = session_client<binance_api_wapper::binance_wapper>(kBroker);

    const auto minimum = client->min_usdt(active);
    console("binance_buy " + active + " minimum " +
            (minimum ? platform::py::repr(minimum->bid) + " / " + platform::py::repr(minimum->ask) : "none"));
    if (!minimum) {
        refuse(start, active, direction, not_listed_text(active));
        return;
    }
    if (price < minimum->bid) {
        refuse(start, active, direction, size_limited_text(minimum->bid));
        return;
    }

    console(platform::py::dumps(js));
    Trade trade{*client, start, active, direction, {}, {}, {}, {}};
    std::string side;
    if (direction == "call") {
        side = "BUY";
        trade.stop_side = "SELL";
    } else if (direction == "put") {
        side = "SELL";
        trade.stop_side = "BUY";
    } else {
        throw std::invalid_argument("binance_buy: direction " + direction + " is neither call nor put");
    }
    // Read before any order goes out: a position is never opened on a
    // signal whose protective prices cannot be placed.
    trade.take_profit = stop_price(js, "TP");
    trade.stop = stop_price(js, "SL");

    platform::Json params = platform::Json::object();
    params["symbol"] = active;
    params["side"] = side;
    params["type"] = "MARKET";
    params["quantity"] = price;
    trade.history = TradeHistory::now();
    binance_api_wapper::OrderReply reply;
    try {
        // Once the program is closing no order goes out any more; the client
        // looks again after it has sized the order with a fresh price.
        platform::check_order_gate(platform::WriteKind::Order);
        reply = client->buy(params);
    } catch (const platform::OrdersStopped&) {
        refuse(start, active, direction, std::string(kInterrupted), trade.history);
        return;
    }
    console("binance_buy placed " + std::string(reply.ok() ? "True " + platform::py::dumps(reply.order)
                                                            : "False " + reply.error));
    switch (reply.kind) {
    case binance_api_wapper::OrderReply::Kind::Refused:
        refuse(start, active, direction, reply.error, trade.history);
        return;
    case binance_api_wapper::OrderReply::Kind::NoAnswer:
        refuse(start, active, direction, std::string(kNoAnswer), trade.history);
        return;
    case binance_api_wapper::OrderReply::Kind::Accepted:
        break;
    }

    // The order stands: whatever fails from here, one record sends the
    // trader to the exchange, and until then the account's history holds it
    // as in flight.
    const long long id = *binance_api_wapper::order_id_of(reply.order);
    hold_in_flight(id, trade.history, active, direction, start);
    try {
        follow(trade, id);
    } catch (const std::exception& e) {
        console(std::string("binance_buy: the trade failed: ") + e.what());
        refuse(start, active, direction, std::string(trades_interrupted() ? kInterrupted : kTradeFailed),
               trade.history, id);
    }
}

}  // namespace robot
