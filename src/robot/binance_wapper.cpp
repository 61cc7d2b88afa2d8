#include "robot/binance_wapper.h"

#include "binance_api_wapper.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "robot/buy_contract.h"

#include <stdexcept>
#include <vector>

namespace robot {

namespace {

constexpr std::string_view kBroker = "Binance";
// Seconds between two queries of an order, as the exchange's rate limits allow.
constexpr double kPolling = 2;

// A TP or SL value of the signal: a number, or a text holding one.
double stop_price(const platform::Json& value, const char* key)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        if (const auto number = platform::py::to_float(value.get<std::string>()))
            return *number;
    throw std::invalid_argument(std::string("the signal's ") + key + " is not a number: " + platform::py::dumps(value));
}

long long order_id(const platform::Json& record)
{
    const platform::Json* id = platform::find_member(record, "orderId");
    if (!id || !id->is_number_integer())
        throw std::runtime_error("the exchange's order record has no order id: " + record.dump());
    return id->get<long long>();
}

std::chrono::milliseconds close_wait()
{
    return std::chrono::seconds(
        std::max(0, platform::settings::int_value(QStringLiteral("binance/close_wait_seconds"))));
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

void binance_buy(Buy* thread, const platform::Json& js, double price, const std::string& active,
                 const std::string& direction)
{
    MartingaleLockRelease release_lock(thread);
    auto& st = global_value::state();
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
    std::string side, stop_side;
    if (direction == "call") {
        side = "BUY";
        stop_side = "SELL";
    } else if (direction == "put") {
        side = "SELL";
        stop_side = "BUY";
    } else {
        throw std::invalid_argument("binance_buy: direction " + direction + " is neither call nor put");
    }

    // The protective orders come first and close only: the position they
    // watch over is the one the market order opens.
    std::vector<long long> closing;
    if (const platform::Json* tp = platform::find_member(js, "TP"))
        closing.push_back(order_id(client->buy_take_profit_market(stop_price(*tp, "TP"), active, stop_side, price)));
    if (const platform::Json* sl = platform::find_member(js, "SL"))
        closing.push_back(order_id(client->buy_stop_market(stop_price(*sl, "SL"), active, stop_side, price)));

    platform::Json params = platform::Json::object();
    params["symbol"] = active;
    params["side"] = side;
    params["type"] = "MARKET";
    params["quantity"] = price;
    const std::string mode = st.Account_Mode.get();
    const auto [placed, order] = client->buy(params);
    console("binance_buy placed " + std::string(placed ? "True " : "False ") + platform::py::dumps(order));
    if (!placed) {
        refuse(start, active, direction, order.is_string() ? order.get<std::string>() : order.dump(), mode);
        return;
    }
    const std::string symbol = order.value("symbol", active);
    const long long id = order_id(order);

    const binance_api_wapper::Fill fill = client->check_FILLED_data(symbol, id, answer_timeout(), kPolling);
    console("binance_buy fill " + platform::py::dumps(fill.order));
    if (fill.kind != binance_api_wapper::Fill::Kind::Filled) {
        const std::string_view why = fill.kind == binance_api_wapper::Fill::Kind::Ended ? kCancelled : kNoResult;
        refuse(start, active, direction, std::string(why), mode);
        return;
    }

    console("check win");
    const double profit = client->check_win(symbol, id, kPolling, closing, close_wait());
    console("check win ok " + platform::py::repr(profit));
    const platform::Json* avg = platform::find_member(fill.order, "avgPrice");
    const std::string into = entry_exit_text(profit, avg ? *avg : platform::Json(""), id);
    const std::string end = now_text();
    console(into + " " + st.Account_Mode.get() + " " + active + " " + direction + " " + start + " " + end + " " +
            platform::py::repr(profit));
    record_and_show(into, st.Account_Mode.get(), active, direction, start, end, profit);
}

}  // namespace robot
