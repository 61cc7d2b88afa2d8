#include "olymptrade_client/ws/client.h"

#include "olymptrade_client/api.h"
#include "olymptrade_client/numbers.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace olymptrade_client::ws {

namespace {

constexpr std::string_view kLogger = "olymptrade_client.ws.client";

// How many candles of a subscription answer are kept.
constexpr std::size_t kSubscriptionCandles = 600;

[[noreturn]] void fail(const std::string& what)
{
    throw std::invalid_argument(what);
}

const Json& member(const Json& object, const char* key)
{
    if (!object.is_object())
        fail(std::string("cannot read '") + key + "': not an object");
    auto it = object.find(key);
    if (it == object.end())
        fail(std::string("missing key '") + key + "'");
    return *it;
}

// The first element of a list; nullptr when the value is no list or an empty one.
const Json* first_of(const Json* list)
{
    return list && list->is_array() && !list->empty() ? &list->front() : nullptr;
}

// The first record of an event: the first element of its "d".
const Json& first_record(const Json& event)
{
    const Json* record = first_of(&member(event, "d"));
    if (!record)
        fail("'d' holds no record");
    return *record;
}

bool is_event(const Json& event, long long number)
{
    if (!event.is_object())
        return false;
    const Json* e = platform::find_member(event, "e");
    return e && whole_number(*e) == number;
}

// Whether every event number of the frame is a whole number we can hold; a
// frame with one that is not (1e300, NaN, a text) is dropped whole.
bool event_numbers_readable(const Json& frame)
{
    if (!frame.is_array())
        return true;
    for (const Json& event : frame) {
        const Json* e = event.is_object() ? platform::find_member(event, "e") : nullptr;
        if (e && !whole_number(*e))
            return false;
    }
    return true;
}

const Json& finite_member(const Json& object, const char* key)
{
    const Json& value = member(object, key);
    if (!platform::finite_number(&value))
        fail(std::string("'") + key + "' is no finite number");
    return value;
}

const std::string& text_member(const Json& object, const char* key)
{
    const Json& value = member(object, key);
    if (!value.is_string())
        fail(std::string("'") + key + "' is no text");
    return value.get_ref<const std::string&>();
}

// The request id an event answers: a text, as every request id of ours.
const Json& request_id_of(const Json& event)
{
    const Json& id = member(event, "uuid");
    if (!id.is_string())
        fail("'uuid' is no text");
    return id;
}

// Files value under the request id in slot, when somebody waits for that
// request's answer; an answer nobody waits for (any more) is dropped.
void file_answer(Connection& api, KeyedSlot<Json>& slot, const Json& request_id, const Json& value)
{
    api.requests.file(request_id, [&] { slot.set(request_id, value); });
}

}  // namespace

std::optional<std::string> uuid_of_text(const std::string& text)
{
    const auto at = text.find("uuid");
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t begin = at + 7;
    if (begin > text.size())
        return std::nullopt;
    const auto end = text.find('"', begin);
    if (end == std::string::npos)
        return std::nullopt;
    return text.substr(begin, end - begin);
}

WebsocketClient::WebsocketClient(std::weak_ptr<Connection> api, const std::string& url,
                                 platform::WebSocketApp::Options options)
    : WebSocketLink(std::move(api), url, std::move(options), kLogger)
{
}

void WebsocketClient::on_open(platform::WebSocketApp& wss)
{
    WebSocketLink::on_open(wss);
    if (state_)
        state_->set_check_websocket_if_connect(1);
}

void WebsocketClient::on_close(platform::WebSocketApp& wss, std::optional<int> code, std::optional<std::string> reason)
{
    WebSocketLink::on_close(wss, code, std::move(reason));
    if (state_)
        state_->mark_closed();
    if (auto owner = api())
        owner->close_link();
}

void WebsocketClient::on_message(platform::WebSocketApp&, const std::string& raw_message_s, bool)
{
    const std::shared_ptr<Connection> api = this->api();
    if (!api || !state_)
        return;
    std::lock_guard lock(state_->ssl_Mutex);
    platform::log::debug(kLogger, raw_message_s);
    try {
        dispatch(*api, raw_message_s);
    } catch (const std::exception& e) {
        platform::log::error(kLogger, std::string("frame dropped: ") + e.what());
    }
}

void WebsocketClient::dispatch(Connection& api, const std::string& text)
{
    const std::optional<Json> parsed = platform::parse_json(text);
    if (!parsed) {
        platform::log::error(kLogger, "frame dropped: not JSON");
        return;
    }
    const Json& frame = *parsed;
    if (!event_numbers_readable(frame)) {
        platform::log::error(kLogger, "frame dropped: an event number that is no whole number");
        return;
    }
    if (const global_value::Observer observer = global_value::client_callback()) {
        // The observer's trouble is its own: the frame is still filed.
        try {
            observer(frame);
        } catch (const std::exception& e) {
            platform::log::error(kLogger, std::string("the frame observer failed: ") + e.what());
        } catch (...) {
            platform::log::error(kLogger, "the frame observer failed");
        }
    }
    if (const std::optional<std::string> uuid = uuid_of_text(text))
        file_answer(api, api.raw_e98, Json(*uuid), frame);
    if (!frame.is_array())
        fail("the frame is not a list of events");

    // A whole answer to a data request, kept as one frame.
    if (frame.size() == 3 && is_event(frame[2], 98)) {
        file_answer(api, api.raw_e98, request_id_of(frame[2]), frame);
        return;
    }
    if (frame.size() == 2 && ((is_event(frame[0], 52) && is_event(frame[1], 50)) ||
                              (is_event(frame[0], 50) && is_event(frame[1], 52)))) {
        file_answer(api, api.raw_e98, Json("balance"), frame);
        return;
    }
    for (const Json& event : frame) {
        try {
            handle_event(api, event);
        } catch (const std::exception& e) {
            const Json* e_number = event.is_object() ? platform::find_member(event, "e") : nullptr;
            platform::log::error(kLogger, "event " + (e_number ? platform::py::dumps(*e_number) : std::string("?")) +
                                              " passed over: " + e.what());
        }
    }
}

void WebsocketClient::handle_event(Connection& api, const Json& event)
{
    const std::optional<long long> number = whole_number(member(event, "e"));
    if (!number)
        fail("the event number is no whole number");
    api.raw_e98.set(Json(*number), event);
    switch (*number) {
    case 90:
        file_answer(api, api.server_timestamp, request_id_of(event), finite_member(event, "ts"));
        break;
    case 72:
        api.raw_e98.set(Json("e_70"), event);
        break;
    case 4: {
        const Json& request_id = request_id_of(event);
        const Json& record = first_record(event);
        const Json& sub_uid = member(record, "sub_uid");
        const std::string& pair = text_member(record, "p");
        const Json& timeframe = finite_member(record, "tf");
        const Json& candles = member(record, "candles");
        if (!candles.is_array())
            fail("'candles' is not a list");
        // Newest first: the list's first candle at the far end, of a longer
        // list the first 600 kept.
        Json kept = Json::array();
        const std::size_t n = std::min(candles.size(), kSubscriptionCandles);
        for (std::size_t i = n; i-- > 0;)
            kept.push_back(candles[i]);
        // Only the answer to a subscription of ours starts a candle queue.
        api.requests.file(request_id, [&] {
            api.sub_uid.set(request_id, sub_uid);
            api.real_time_canlde.write(
                [&](std::map<Json, std::map<Json, Json>>& m) { m[Json(pair)][timeframe] = std::move(kept); });
        });
        break;
    }
    case 1: {
        const Json& record = first_record(event);
        const std::string& pair = text_member(record, "p");
        const Json& quote = finite_member(record, "q");
        const Json& time = finite_member(record, "t");
        api.real_time_quote.set(Json(pair), quote);
        global_value::real_time_candle_update().quote(pair, quote, time);
        break;
    }
    case 2: {
        const Json& record = first_record(event);
        const std::string& pair = text_member(record, "p");
        api.real_time_canlde.write([&](std::map<Json, std::map<Json, Json>>& m) { m[Json(pair)][Json(1)] = record; });
        break;
    }
    case 23:
    case 40: {
        const Json& request_id = request_id_of(event);
        const Json* d = platform::find_member(event, "d");
        const Json* record = first_of(d);
        if (!record)
            record = first_of(platform::find_member(event, "err"));
        if (!record)
            fail("an order answer with neither a record nor an error");
        if (!record->is_object())
            fail("the order answer's record is no object");
        const Json* deal = platform::find_member(*record, "id");
        if (deal && !platform::is_positive_id(*deal))
            fail("the order answer's id is no deal id");
        // From the answer on, the deal's close is awaited: it may come before
        // anyone asks for it.
        api.requests.file(request_id, [&] {
            if (deal)
                api.deals.expect(*deal);
            api.buy_data.set(request_id, *record);
        });
        break;
    }
    case 54: {
        const Json& records = member(event, "d");
        if (!records.is_array())
            fail("'d' is not a list");
        // All read before any is stored: a malformed record changes nothing.
        std::vector<std::pair<const char*, const Json*>> amounts;
        for (const Json& record : records) {
            const bool real = text_member(record, "group") == "real";
            amounts.emplace_back(real ? global_value::kReal : global_value::kPractice, &finite_member(record, "amount"));
        }
        for (const auto& [mode, amount] : amounts)
            state_->set_balance(mode, "value", *amount);
        break;
    }
    case 26: {
        const Json& record = first_record(event);
        const Json& deal = member(record, "id");
        if (!platform::is_positive_id(deal))
            fail("the closed deal's id is no deal id");
        finite_member(record, "balance_change");
        // A close that nobody waits for (any more) is dropped.
        api.deals.file(deal, [&] { api.check_win_end.set(deal, record); });
        break;
    }
    default:
        break;
    }
}

}  // namespace olymptrade_client::ws
