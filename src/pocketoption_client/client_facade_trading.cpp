// The trading side of the PocketOption facade: orders and their results,
// the asset list and what is derived from it, quote streams and candles.
#include "platform/errors.h"
#include "platform/pytext.h"
#include "pocketoption_client/client_facade.h"

#include <stdexcept>
#include <utility>

namespace pocketoption_client {

using platform::Json;

namespace {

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

// Finishes an order (finish_order) when it goes, unless its result was
// taken first.
class FinishedOrder {
public:
    FinishedOrder(pocketoption_client& api, const Json& ticket) : api_(&api), ticket_(ticket) {}
    ~FinishedOrder()
    {
        if (api_)
            api_->finish_order(ticket_);
    }
    FinishedOrder(const FinishedOrder&) = delete;
    FinishedOrder& operator=(const FinishedOrder&) = delete;

    // Finishes the order now; the deal's result, when one came.
    std::optional<double> take() { return std::exchange(api_, nullptr)->finish_order(ticket_); }

private:
    pocketoption_client* api_;
    const Json& ticket_;
};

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
    a->request_data.expect(request_id);
    bool sent = false;
    std::string why = "the Pocket Option link is not authorised: the order was not sent";
    try {
        sent = a->buy()(asset, amount, dir, duration, request_id);
    } catch (const platform::OrdersStopped&) {
        a->request_data.finish(request_id);
        throw;
    } catch (const SendError& e) {
        why = e.what();
    } catch (const std::logic_error& e) {
        // No authorization frame, or no session in it: no frame was built.
        why = e.what();
    }
    if (!sent) {
        a->request_data.finish(request_id);
        throw platform::OrderNotSent(why);
    }
    a->request_data.wait_for(request_id, timeout);
    // The reply, also one that came as the wait ended; after this a late one
    // is dropped on arrival. An order it opened is already in buy_info.
    return a->request_data.finish(request_id);
}

std::optional<double> PocketOption::check_win(const Json& ticket, std::chrono::milliseconds timeout, double)
{
    const auto a = require_api();
    // The trade is done with on every road out of here, a refused order
    // included: nothing of the order stays, and its later records are dropped.
    FinishedOrder finished(*a, ticket);
    const std::optional<Json> order = a->buy_info.get(ticket);
    if (!order)
        throw std::runtime_error("no order of this connection has the id " + platform::py::dumps(ticket));
    if (!order_stake(*order))
        throw std::runtime_error("the order " + platform::py::dumps(ticket) + " has no readable amount");
    a->deal_results.wait_for(ticket, timeout);
    // Whatever came: the result, also one filed as the wait ended.
    return finished.take();
}

bool PocketOption::claim_order(const Json& order)
{
    return require_api()->claim_order(order);
}

bool PocketOption::sell_option(const Json& id)
{
    return require_api()->sell_option()(id);
}

std::optional<Json> PocketOption::get_raw_asset(std::chrono::milliseconds timeout)
{
    return require_api()->updateAssets_data.wait_for(timeout);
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
    return require_api()->realtime_price.wait(
        [&](const std::map<std::string, QuoteRing>& rings) -> std::optional<Json> {
            const auto it = rings.find(asset);
            if (it == rings.end() || it->second.ticks.empty())
                return std::nullopt;
            return Json(it->second.ticks);
        },
        timeout);
}

std::optional<Json> PocketOption::get_candle(const Json& asset, const Json& time, const Json& offset,
                                             const Json& period, std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const Json index = a->get_req_id();
    a->getcandle_data.expect(index);
    try {
        a->getcandles()(asset, time, offset, period, index);
    } catch (...) {
        a->getcandle_data.finish(index);
        throw;
    }
    a->getcandle_data.wait_for(index, timeout);
    // The reply stays under its index.
    return a->getcandle_data.finish(index, true);
}

std::optional<Json> PocketOption::get_server_time(std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const std::string request_id = a->get_req_id();
    a->server_timestamp.erase(request_id);
    a->get_server_time(request_id);
    a->server_timestamp.wait_for(request_id, timeout);
    return a->server_timestamp.take(request_id);
}

std::optional<Json> PocketOption::get_asset_data(std::chrono::milliseconds timeout)
{
    const auto a = require_api();
    const std::string request_id = a->get_req_id();
    a->raw_e98.erase("e_70");
    a->Get_Asset_Data()(request_id);
    a->raw_e98.wait_for("e_70", timeout);
    return a->raw_e98.take("e_70");
}

}  // namespace pocketoption_client
