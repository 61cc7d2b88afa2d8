#include "olymptrade_client/ws/client.h"

#include "olymptrade_client/api.h"
#include "platform/logging.h"
#include "platform/pytext.h"

#include <exception>
#include <stdexcept>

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

// The event number as a whole number, when it is one.
std::optional<long long> event_number(const Json& e)
{
    if (e.is_number_integer())
        return e.get<long long>();
    if (e.is_number_float()) {
        const double d = e.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d)))
            return static_cast<long long>(d);
    }
    return std::nullopt;
}

bool is_event(const Json& event, long long number)
{
    if (!event.is_object())
        return false;
    auto it = event.find("e");
    return it != event.end() && event_number(*it) == number;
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
        api.raw_e98.set(Json(*uuid), frame);
    if (!frame.is_array())
        fail("the frame is not a list of events");

    // A whole answer to a data request, kept as one frame.
    if (frame.size() == 3 && is_event(frame[2], 98)) {
        api.raw_e98.set(member(frame[2], "uuid"), frame);
        return;
    }
    if (frame.size() == 2 && ((is_event(frame[0], 52) && is_event(frame[1], 50)) ||
                              (is_event(frame[0], 50) && is_event(frame[1], 52)))) {
        api.raw_e98.set(Json("balance"), frame);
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
    const Json& e = member(event, "e");
    api.raw_e98.set(e, event);
    const std::optional<long long> number = event_number(e);
    if (!number)
        return;
    switch (*number) {
    case 90:
        api.server_timestamp.set(member(event, "uuid"), member(event, "ts"));
        break;
    case 72:
        api.raw_e98.set(Json("e_70"), event);
        break;
    case 4: {
        const Json& record = first_record(event);
        api.sub_uid.set(member(event, "uuid"), member(record, "sub_uid"));
        const Json& pair = member(record, "p");
        const Json& timeframe = member(record, "tf");
        const Json& candles = member(record, "candles");
        if (!candles.is_array())
            fail("'candles' is not a list");
        // Newest first: the list's first candle at the far end, of a longer
        // list the first 600 kept.
        Json kept = Json::array();
        const std::size_t n = std::min(candles.size(), kSubscriptionCandles);
        for (std::size_t i = n; i-- > 0;)
            kept.push_back(candles[i]);
        api.real_time_canlde.write([&](std::map<Json, std::map<Json, Json>>& m) { m[pair][timeframe] = kept; });
        break;
    }
    case 1: {
        const Json& record = first_record(event);
        const Json& pair = member(record, "p");
        const Json& quote = member(record, "q");
        const Json& time = member(record, "t");
        api.real_time_quote.set(pair, quote);
        if (pair.is_string())
            global_value::real_time_candle_update().quote(pair.get<std::string>(), quote, time);
        break;
    }
    case 2: {
        const Json& record = first_record(event);
        const Json& pair = member(record, "p");
        api.real_time_canlde.write([&](std::map<Json, std::map<Json, Json>>& m) { m[pair][Json(1)] = record; });
        break;
    }
    case 23:
    case 40: {
        const Json* d = platform::find_member(event, "d");
        const Json* record = first_of(d);
        if (!record)
            record = first_of(platform::find_member(event, "err"));
        if (!record)
            fail("an order answer with neither a record nor an error");
        api.buy_data.set(member(event, "uuid"), *record);
        break;
    }
    case 54: {
        const Json& records = member(event, "d");
        if (!records.is_array())
            fail("'d' is not a list");
        for (const Json& record : records) {
            const Json& group = member(record, "group");
            const bool real = group.is_string() && group.get_ref<const std::string&>() == "real";
            state_->set_balance(real ? global_value::kReal : global_value::kPractice, "value",
                                member(record, "amount"));
        }
        break;
    }
    case 26: {
        const Json& record = first_record(event);
        api.check_win_end.set(member(record, "id"), record);
        break;
    }
    default:
        break;
    }
}

}  // namespace olymptrade_client::ws
