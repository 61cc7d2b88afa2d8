// The trading side of the IQ Option facade: binary, turbo and digital buys,
// order and position subscriptions, and the waits for trade results.
#include "diroderorir/vo_vavive.h"

#include "diroderorir/constants.h"
#include "diroderorir/expiration.h"
#include "diroderorir/numbers.h"
#include "diroderorir/ws/chanels/base.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace diroderorir {

using platform::Json;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kBadAction = "buy_digital_spot active error";
// A query that could not be sent at all is not sent again at once.
constexpr std::chrono::milliseconds kSendRetryPause{1000};

std::chrono::milliseconds remaining(Steady::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    return std::max(left, std::chrono::milliseconds(0));
}

std::chrono::milliseconds polling_ms(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

// The broker's clock in whole seconds when the connection holds it, else
// the local one; the expiry functions refuse a moment out of their range.
double whole_seconds_now(const DIRoderoRIR& a)
{
    return std::floor(a.timesync.try_server_timestamp().value_or(platform::time_seconds()));
}

// Builds and sends an order. What fails in here fails before the frame is
// handed to an open socket: no link even after the one reconnect (or that
// reconnect's login got no reply), a field the request cannot carry (no
// balance selected), an expiry the clock cannot give. Such an order surely
// never left, which the trade road records apart from an unanswered one; so
// did one held back because orders are stopped (platform::OrdersStopped,
// which goes on as it is).
template <class Send>
void send_order(Send&& send)
{
    try {
        send();
    } catch (const SendError& e) {
        throw platform::OrderNotSent(e.what());
    } catch (const ws::chanels::RequestError& e) {
        throw platform::OrderNotSent(e.what());
    } catch (const platform::NetworkError& e) {
        throw platform::OrderNotSent(std::string("the link could not be brought back: ") + e.what());
    } catch (const std::out_of_range& e) {
        throw platform::OrderNotSent(std::string("no expiry from the clock: ") + e.what());
    }
}

// The reply to a trade request: a claim on its request id is held from
// before the request goes out (send) until the wait for its reply in `slot`
// ends, which takes the reply out of the slot in the same step (also one
// filed the moment the wait ended). A reply that comes later is dropped on
// arrival, and a request never answered leaves nothing behind.
template <class K, class Send, class Rep, class Period>
std::optional<Json> ask(DIRoderoRIR& a, KeyedSlot<K>& slot, const K& key, const std::string& request_id, Send&& send,
                        std::chrono::duration<Rep, Period> wait)
{
    auto awaited = a.trade_replies.hold(request_id);
    send();
    slot.wait_for(key, wait);
    return awaited.finish([&](bool) { return slot.take(key); });
}

// One get-history-positions query answered within `wait`.
std::optional<Json> history_query(DIRoderoRIR& a, const Json& external_id, std::chrono::milliseconds wait)
{
    const std::string request_id = a.get_req_id();
    return ask(
        a, a.history_positions, request_id, request_id,
        [&] { a.get_history_positions()(external_id, request_id); }, wait);
}

// pnl_realized of the last listed position with that id.
std::optional<double> realised_profit(const Json& reply, const Json& external_id)
{
    const Json* positions = platform::find_member(reply, "msg");
    positions = positions ? platform::find_member(*positions, "positions") : nullptr;
    if (!positions || !positions->is_array())
        return std::nullopt;
    std::optional<double> found;
    for (const Json& position : *positions) {
        const Json* id = platform::find_member(position, "external_id");
        const Json* pnl = platform::find_member(position, "pnl_realized");
        if (id && platform::py_equal(*id, external_id) && pnl && pnl->is_number())
            found = platform::py::round(pnl->get<double>(), 2);
    }
    return found;
}

// The order's placement reply, then its event of the given name.
struct Placement {
    std::optional<Json> reply;   // the "digital-option-placed" message
    std::optional<long long> order_id;
};

// Places a digital option (send hands its placement to the link under
// request_id) and waits for the placement's answer.
template <class Send>
Placement place_digital(DIRoderoRIR& a, const std::string& request_id, Send&& send)
{
    Placement p;
    p.reply = ask(a, a.digital_option_placed, Json(request_id), request_id, std::forward<Send>(send),
                  VO_Vavive::reply_timeout());
    if (!p.reply)
        return p;
    // The dispatcher files no placement whose order id is not a broker id.
    const Json* id = nested_find(*p.reply, {"msg", "id"});
    if (id && platform::is_positive_id(*id))
        p.order_id = id->get<long long>();
    return p;
}

std::optional<Json> wait_order_event(DIRoderoRIR& a, long long id, const char* event)
{
    return a.order_async.wait(
        [&](const auto& orders) -> std::optional<Json> {
            auto o = orders.find(id);
            if (o == orders.end())
                return std::nullopt;
            auto e = o->second.find(event);
            if (e == o->second.end())
                return std::nullopt;
            return e->second;
        },
        VO_Vavive::reply_timeout());
}

// A close request's answer ("success").
template <class Send>
std::optional<Json> close_request(DIRoderoRIR& a, Send&& send)
{
    const std::string request_id = a.get_req_id();
    return ask(
        a, a.result, request_id, request_id, [&] { send(request_id); }, VO_Vavive::reply_timeout());
}

// The order's own id, once the order is known by its position: nothing asks
// for its events after that, and what was filed under it goes.
void forget_order_events(DIRoderoRIR& a, long long order_id)
{
    a.trade_ids.forget(order_id);
}

// The key of order_async an id is filed under; none for an id that is no
// number, under which the broker filed nothing.
std::optional<long long> order_key(const Json& id)
{
    try {
        return ws::chanels::to_integer(id, "id");
    } catch (const ws::chanels::RequestError&) {
        return std::nullopt;
    }
}

// The positions that the events filed under one id name: an order's change
// carries its position, a position's change is that position.
void add_named_positions(const std::map<std::string, Json>& events, std::vector<Json>& ids)
{
    for (const auto& [name, message] : events) {
        const Json* position = name == "order-changed"      ? nested_find(message, {"msg", "raw_event", "position_id"})
                               : name == "position-changed" ? nested_find(message, {"msg", "external_id"})
                                                            : nullptr;
        if (position)
            ids.push_back(*position);
    }
}

}  // namespace

std::string VO_Vavive::digital_instrument_id(long long asset_id, long long expiry, int duration, char side)
{
    const std::time_t t = static_cast<std::time_t>(expiry);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dD%H%M", &utc);
    return "do" + std::to_string(asset_id) + "A" + stamp + "00T" + std::to_string(duration) + "M" + side + "SPT";
}

// ---- binary and turbo ----

std::optional<std::pair<bool, Json>> VO_Vavive::buy(double price, const std::string& ACTIVES_name,
                                                    const std::string& ACTION, int expirations,
                                                    std::chrono::milliseconds timeout, double)
{
    auto a = api();
    const long long asset = ACTIVES()->at(ACTIVES_name);
    const std::string request_id = a->get_req_id();
    const auto reply = ask(
        *a, a->buy_multi_option, request_id, request_id,
        [&] {
            send_order([&] {
                if (auto server = a->timesync.try_server_timestamp()) {
                    // The expiry follows the broker's clock, so a local clock
                    // that runs off cannot pick a mark the broker has already
                    // closed.
                    const auto [expiry, index] = get_expiration_time(std::floor(*server), expirations);
                    a->buyv3_by_raw_expired()(price, asset, ACTION, index < 5 ? "turbo" : "binary", expiry,
                                              request_id);
                } else {
                    a->buyv3()(price, asset, ACTION, expirations, request_id);
                }
            });
        },
        timeout);
    if (!reply)
        return std::nullopt;
    if (const Json* message = platform::find_member(*reply, "message"))
        return std::pair<bool, Json>{false, *message};
    if (const Json* id = platform::find_member(*reply, "id"))
        return std::pair<bool, Json>{true, *id};
    return std::pair<bool, Json>{false, *reply};
}

// Status Closed here means "the position id is known" (second member).
std::pair<CheckWinResult::Status, Json> VO_Vavive::await_position_id(const Json& order_id, Steady::time_point deadline,
                                                                    double polling_time)
{
    bool first = true;
    while (Steady::now() < deadline && !closed()) {
        std::optional<Json> reply;
        try {
            auto a = api();
            const std::string request_id = a->get_req_id();
            reply = ask(
                *a, a->order_data, Json(request_id), request_id, [&] { a->get_order()(order_id, request_id); },
                std::min(reply_timeout(), remaining(deadline)));
        } catch (const SendError&) {
            // The link is down beyond its own reconnect: ask again a little later.
            pause(std::min<std::chrono::milliseconds>(kSendRetryPause, remaining(deadline)));
        }
        if (reply) {
            const Json* status = platform::find_member(*reply, "status");
            const bool ok = status && platform::py_equal(*status, 2000);
            if (!ok && first)
                return {CheckWinResult::Status::Closed, order_id};
            first = false;
            if (ok) {
                const Json* msg = platform::find_member(*reply, "msg");
                const Json* order_status = msg ? platform::find_member(*msg, "status") : nullptr;
                if (order_status && order_status->is_string() && order_status->get<std::string>() == "canceled")
                    return {CheckWinResult::Status::Cancelled, nullptr};
                const Json* position = msg ? platform::find_member(*msg, "position_id") : nullptr;
                // The dispatcher files no reply whose position id is none.
                if (position && platform::is_positive_id(*position))
                    return {CheckWinResult::Status::Closed, *position};
            }
        }
        pause(std::min<std::chrono::milliseconds>(polling_ms(polling_time), remaining(deadline)));
    }
    return {CheckWinResult::Status::TimedOut, nullptr};
}

CheckWinResult VO_Vavive::check_win(const Json& external_id, std::chrono::milliseconds timeout, double polling_time)
{
    const auto deadline = Steady::now() + timeout;
    CheckWinResult result;
    const auto [status, position_id] = await_position_id(external_id, deadline, polling_time);
    // Whatever the outcome, the events the broker filed for this trade go
    // with its wait.
    const TradeEvents forget{*this, external_id, position_id};
    if (status != CheckWinResult::Status::Closed) {
        result.status = status;
        return result;
    }
    while (Steady::now() < deadline && !closed()) {
        try {
            auto a = api();
            if (auto reply = history_query(*a, position_id, std::min(reply_timeout(), remaining(deadline)))) {
                if (auto profit = realised_profit(*reply, position_id)) {
                    result.status = CheckWinResult::Status::Closed;
                    result.profit = *profit;
                    return result;
                }
            }
        } catch (const SendError&) {
            pause(std::min<std::chrono::milliseconds>(kSendRetryPause, remaining(deadline)));
        }
        pause(std::min<std::chrono::milliseconds>(polling_ms(polling_time), remaining(deadline)));
    }
    result.status = CheckWinResult::Status::TimedOut;
    return result;
}

void VO_Vavive::forget_trade_events(const Json& option_id, const Json& position_id)
{
    const auto a = api_or_null();
    if (!a)
        return;
    // In one step with the filing: no event can name one more of the
    // trade's positions between the look below and the forgetting.
    a->trade_ids.forget_each([&] {
        std::vector<Json> ids{option_id, position_id};
        // A trade whose wait ended before it learnt its position: its
        // position goes too, as its order's events name it.
        a->order_async.read([&](const auto& orders) {
            for (const Json* id : {&option_id, &position_id}) {
                const std::optional<long long> key = order_key(*id);
                const auto events = key ? orders.find(*key) : orders.end();
                if (events != orders.end())
                    add_named_positions(events->second, ids);
            }
        });
        std::vector<long long> keys;
        for (const Json& id : ids)
            if (const std::optional<long long> key = order_key(id))
                keys.push_back(*key);
        return keys;
    });
}

void VO_Vavive::position_change_all(const std::string& Main_Name, const Json& user_balance_id)
{
    auto a = api();
    for (const char* type : {"cfd", "forex", "crypto", "digital-option", "turbo-option", "binary-option"})
        a->portfolio(Main_Name, "portfolio.position-changed", type, user_balance_id);
}

void VO_Vavive::order_changed_all(const std::string& Main_Name)
{
    auto a = api();
    for (const char* type : {"cfd", "forex", "crypto", "digital-option", "turbo-option", "binary-option"})
        a->portfolio(Main_Name, "portfolio.order-changed", type);
}

void VO_Vavive::sell_option(const Json& options_ids)
{
    auto a = api();
    a->sell_option()(options_ids, a->get_req_id());
}

std::optional<std::pair<Json, Json>> VO_Vavive::get_betinfo(const Json& id_number)
{
    for (int attempt = 0; attempt < reconnect_attempts() && !closed(); ++attempt) {
        std::optional<std::pair<Json, Json>> reply;
        try {
            auto a = api();
            a->game_betinfo.set_isSuccessful(nullptr);
            a->get_betinfo()(id_number);
            reply = a->game_betinfo.wait_reply(reply_timeout());
        } catch (const SendError&) {
            platform::log::error("", "**error** get_betinfo need reconnect");
            reconnect_quietly();
            continue;
        }
        if (!reply)
            return std::nullopt;
        if (platform::py_equal(reply->first, true))
            return reply;
        return std::make_pair(reply->first, Json(nullptr));
    }
    return std::nullopt;
}

std::optional<Json> VO_Vavive::get_strike_list(const std::string& ACTIVES_name, const Json& duration)
{
    auto a = api();
    a->strike_list.clear();
    a->get_strike_list()(ACTIVES_name, duration);
    const auto reply = a->strike_list.wait_for(reply_timeout());
    if (!reply)
        return std::nullopt;
    const Json* msg = platform::find_member(*reply, "msg");
    return msg ? std::optional<Json>(*msg) : std::nullopt;
}

// ---- digital options ----

std::optional<double> VO_Vavive::get_digital_spot_profit_after_sale(const Json& position_id)
{
    auto a = api();
    const long long id = ws::chanels::to_integer(position_id, "position_id");
    const auto event = a->order_async.read([&](const auto& orders) -> std::optional<Json> {
        auto o = orders.find(id);
        if (o == orders.end())
            return std::nullopt;
        auto e = o->second.find("position-changed");
        if (e == o->second.end())
            return std::nullopt;
        return e->second;
    });
    if (!event)
        return std::nullopt;
    const Json* raw = nested_find(*event, {"msg", "raw_event"});
    if (!raw)
        return std::nullopt;
    const Json* instrument = platform::find_member(*raw, "instrument_id");
    const Json* asset = platform::find_member(*raw, "instrument_underlying");
    const Json* count = platform::find_member(*raw, "count");
    const Json* stake = platform::find_member(*raw, "buy_amount");
    if (!instrument || !instrument->is_string() || !asset || !asset->is_string() || !count || !count->is_number()
        || !stake || !stake->is_number())
        return std::nullopt;
    const std::string symbol = instrument->get<std::string>();
    // The option length in minutes sits between the first "T" and the next "M".
    const auto t = symbol.find('T');
    const auto m = t == std::string::npos ? std::string::npos : symbol.find('M', t);
    if (m == std::string::npos)
        return std::nullopt;
    const auto minutes = platform::py::to_int(symbol.substr(t + 1, m - t - 1));
    if (!minutes)
        return std::nullopt;
    const auto quotes = get_instrument_quites_generated_data(asset->get<std::string>(), *minutes);
    if (!quotes)
        return std::nullopt;
    const Json* prices = nested_find(*quotes, {"msg", "prices"});
    if (!prices || !prices->is_array())
        return std::nullopt;
    for (const Json& level : *prices) {
        for (const char* side : {"call", "put"}) {
            const Json* quote = platform::find_member(level, side);
            const Json* sym = quote ? platform::find_member(*quote, "symbol") : nullptr;
            const Json* bid = quote ? platform::find_member(*quote, "bid") : nullptr;
            if (sym && sym->is_string() && sym->get<std::string>() == symbol && bid && bid->is_number()) {
                // Each contract sells at the bid; the stake is what it cost.
                const double profit = count->get<double>() * bid->get<double>() - stake->get<double>();
                std::lock_guard lock(profit_mutex_);
                nested_at(get_digital_spot_profit_after_sale_data_, {asset->get<std::string>()})[std::to_string(id)] =
                    profit;
                return profit;
            }
        }
    }
    return std::nullopt;
}

std::pair<bool, Json> VO_Vavive::buy_digital_spot(const std::string& active, const Json& amount,
                                                  const std::string& action, int duration)
{
    char side = 0;
    if (action == "call")
        side = 'C';
    else if (action == "put")
        side = 'P';
    if (!side) {
        platform::log::error("", kBadAction);
        return {false, Json(kBadAction)};
    }
    auto a = api();
    const long long asset = ACTIVES()->at(active);
    const std::string request_id = a->get_req_id();
    const Placement placed = place_digital(*a, request_id, [&] {
        send_order([&] {
            const DigitalExpiry expiry = get_digital_exp(whole_seconds_now(*a), duration);
            a->place_digital_option_v2()(digital_instrument_id(asset, expiry.seconds, duration, side), amount,
                                         request_id);
        });
    });
    if (!placed.reply)
        return {false, nullptr};
    if (!placed.order_id)
        return {false, *placed.reply};
    const auto event = wait_order_event(*a, *placed.order_id, "position-changed");
    const Json* external_id = event ? nested_find(*event, {"msg", "external_id"}) : nullptr;
    if (!external_id) {
        // No trade follows the order: nothing the broker filed for it stays.
        forget_trade_events(Json(*placed.order_id), nullptr);
        return {false, nullptr};
    }
    // From here the trade goes by its position.
    forget_order_events(*a, *placed.order_id);
    return {true, *external_id};
}

VO_Vavive::DigitalOrder VO_Vavive::buy_digital(const Json& amount, const Json& instrument_id)
{
    auto a = api();
    const std::string request_id = a->get_req_id();
    Placement placed;
    try {
        placed = place_digital(*a, request_id,
                               [&] { a->place_digital_option_v2()(instrument_id, amount, request_id); });
    } catch (const SendError&) {
        return {};
    }
    if (!placed.order_id)
        return {};
    const auto event = wait_order_event(*a, *placed.order_id, "order-changed");
    return {*placed.order_id, event.value_or(nullptr)};
}

std::optional<Json> VO_Vavive::close_digital_option(const Json& external_id)
{
    auto a = api();
    return close_request(*a, [&](const std::string& request_id) {
        a->close_digital_option()(external_id, request_id);
    });
}

std::optional<Json> VO_Vavive::close_digital_option_batch(const Json& external_id)
{
    auto a = api();
    return close_request(*a, [&](const std::string& request_id) {
        a->close_digital_option_batch()(external_id, request_id);
    });
}

std::optional<Json> VO_Vavive::get_history_positions(const Json& external_id, double)
{
    return history_query(*api(), external_id, reply_timeout());
}

std::optional<double> VO_Vavive::raw_check_win(const Json& external_id)
{
    const auto reply = get_history_positions(external_id);
    if (!reply)
        return std::nullopt;
    return realised_profit(*reply, external_id);
}

}  // namespace diroderorir
