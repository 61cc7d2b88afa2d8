// The trading side of the PocketOption facade: orders and their results,
// the asset list and what is derived from it, quote streams and candles.
#include "platform/pytext.h"
#include "pocketoption_client/client_facade.h"

#include <stdexcept>

namespace pocketoption_client {

using platform::Json;

namespace {

double number(const Json* value, const char* what)
{
    if (!value || !value->is_number())
        throw std::runtime_error(std::string("the ") + what + " is not a number");
    return value->get<double>();
}

std::string name_text(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : platform::py::str(value);
}

// A member that equals true: the boolean true or a number equal to 1.
bool equals_true(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number() && value.get<double>() == 1.0;
}

}  // namespace

std::optional<Json> PocketOption::buy(const std::string& asset, double amount, const std::string& dir, int duration,
                                      std::chrono::milliseconds timeout)
{
    return buy(asset, Json(amount), dir, Json(duration), timeout);
}

std::optional<Json> PocketOption::buy(const std::string& asset, const Json& amount, const std::string& dir,
                                      const Json& duration, std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const std::string request_id = a->get_req_id();
    a->request_data.erase(request_id);
    a->buy()(asset, amount, dir, duration, request_id);
    if (!a->wait_reply([&] { return a->request_data.contains(request_id); }, timeout)) {
        a->request_data.erase(request_id);
        return std::nullopt;
    }
    std::optional<Json> reply = a->request_data.take(request_id);
    if (!reply)
        return std::nullopt;
    if (const Json* id = platform::find_member(*reply, "id"))
        a->buy_info.set(*id, *reply);
    return reply;
}

std::optional<double> PocketOption::check_win(const Json& ticket, std::chrono::milliseconds timeout, double)
{
    const auto a = require_api();
    std::optional<double> result;
    a->wait_reply(
        [&] {
            if (const std::optional<Json> refund = a->check_win_refund_data.get(ticket)) {
                const std::optional<Json> order = a->buy_info.get(ticket);
                if (!order)
                    throw std::runtime_error("a refund of an order this connection did not place: "
                                             + platform::py::dumps(ticket));
                result = number(platform::find_member(*refund, "amount"), "refunded amount")
                         - number(platform::find_member(*order, "amount"), "order's amount");
                return true;
            }
            if (const std::optional<Json> deal = a->check_win_close_data.get(ticket)) {
                const Json* close_price = platform::find_member(*deal, "closePrice");
                if (close_price && !(close_price->is_number() && close_price->get<double>() == 0)) {
                    result = number(platform::find_member(*deal, "profit"), "profit");
                    return true;
                }
            }
            return false;
        },
        timeout);
    return result;
}

void PocketOption::sell_option(const Json& id)
{
    require_api()->sell_option()(id);
}

std::optional<Json> PocketOption::get_raw_asset(std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    a->wait_reply([&] { return a->updateAssets_data.has_value(); }, timeout);
    return a->updateAssets_data.get();
}

std::optional<Json> PocketOption::get_payment(std::chrono::milliseconds timeout)
{
    const std::optional<Json> rows = get_raw_asset(timeout);
    if (!rows)
        return std::nullopt;
    Json payment = Json::object();
    if (!rows->is_array())
        return payment;
    for (const Json& row : *rows) {
        if (!row.is_array() || row.size() < 15)
            throw std::out_of_range("an asset row of fewer than 15 positions");
        Json& entry = payment[name_text(row[1])];
        if (!entry.is_object())
            entry = Json::object();
        entry["payment"] = row[5];
        entry["open"] = row[14];
    }
    return payment;
}

std::optional<bool> PocketOption::check_asset_open(const std::string& asset, std::chrono::milliseconds timeout)
{
    const std::optional<Json> rows = get_raw_asset(timeout);
    if (!rows || !rows->is_array())
        return std::nullopt;
    for (const Json& row : *rows) {
        if (!row.is_array() || row.size() < 2 || row[1] != asset)
            continue;
        for (const Json& member : row)
            if (equals_true(member))
                return true;
        return false;
    }
    return std::nullopt;
}

std::optional<std::vector<Json>> PocketOption::get_all_asset_name(std::chrono::milliseconds timeout)
{
    const std::optional<Json> rows = get_raw_asset(timeout);
    if (!rows)
        return std::nullopt;
    std::vector<Json> names;
    if (rows->is_array())
        for (const Json& row : *rows)
            if (row.is_array() && row.size() >= 2)
                names.push_back(row[1]);
    return names;
}

void PocketOption::start_candles_stream(const std::string& asset, std::size_t size)
{
    require_api()->subscribe_realtime_candle()(asset, size);
}

void PocketOption::stop_candles_stream(const std::string& asset)
{
    require_api()->unsubscribe_realtime_candle()(asset);
}

std::optional<Json> PocketOption::get_realtime_candles(const std::string& asset, std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    std::optional<Json> ticks;
    a->wait_reply(
        [&] {
            ticks = a->realtime_price.read([&](const std::map<std::string, QuoteRing>& rings) -> std::optional<Json> {
                const auto it = rings.find(asset);
                if (it == rings.end() || it->second.ticks.empty())
                    return std::nullopt;
                return Json(it->second.ticks);
            });
            return ticks.has_value();
        },
        timeout);
    return ticks;
}

std::optional<Json> PocketOption::get_candle(const Json& asset, const Json& time, const Json& offset,
                                             const Json& period, std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const Json index = a->get_req_id();
    a->getcandle_data.erase(index);
    a->getcandles()(asset, time, offset, period, index);
    a->wait_reply([&] { return a->getcandle_data.contains(index); }, timeout);
    return a->getcandle_data.get(index);
}

std::optional<Json> PocketOption::get_server_time(std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const std::string request_id = a->get_req_id();
    a->server_timestamp.erase(request_id);
    a->get_server_time(request_id);
    a->wait_reply([&] { return a->server_timestamp.contains(request_id); }, timeout);
    return a->server_timestamp.take(request_id);
}

std::optional<Json> PocketOption::get_asset_data(std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const std::string request_id = a->get_req_id();
    a->raw_e98.erase("e_70");
    a->Get_Asset_Data()(request_id);
    a->wait_reply([&] { return a->raw_e98.contains("e_70"); }, timeout);
    return a->raw_e98.take("e_70");
}

}  // namespace pocketoption_client
