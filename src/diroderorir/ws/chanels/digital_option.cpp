/*
 * Places digital-option orders and closes digital positions, each functor building one named,
 * versioned message and handing it to a Base sender. The two order functors share the "1.0"
 * builder; the V2 one chooses its form from the start of the instrument id. Orders go through
 * send_order_request, closing requests through send_websocket_request. Each body is complete
 * before its send call, so an argument that throws while being converted sends nothing.
 */
#include "diroderorir/ws/chanels/digital_option.h"

#include "platform/pytext.h"

namespace diroderorir::ws::chanels {

namespace {

constexpr const char* kPlace = "digital-options.place-digital-option";

Json place_message_v1(const RequestSender& api, const Json& instrument_id, const Json& amount)
{
    Json body = Json::object();
    body["user_balance_id"] = selected_balance_id(api);
    body["instrument_id"] = to_text(instrument_id);
    body["amount"] = to_text(amount);
    return request_message(kPlace, "1.0", std::move(body));
}

// The text after the leading "do" up to a further "do", then up to the first "A".
long long asset_id_of(const std::string& instrument_id)
{
    // The caller has already matched the leading "do", so substr(2) stays in range. For
    // "do1234A20" the piece starts as "1234A20", loses everything from the "A" and is read as
    // 1234.
    std::string piece = instrument_id.substr(2);
    // Together the two cuts keep the text before whichever mark comes first: "do12do34A" gives 12,
    // not 34.
    if (auto more = piece.find("do"); more != std::string::npos)
        piece.resize(more);
    if (auto a = piece.find('A'); a != std::string::npos)
        piece.resize(a);
    auto id = platform::py::to_int(piece);
    if (!id)
        throw RequestError("instrument_id: no asset id between \"do\" and \"A\" in " + instrument_id);
    return *id;
}

}  // namespace

void Digital_options_place_digital_option::operator()(const Json& instrument_id, const Json& amount,
                                                      const std::string& request_id) const
{
    send_order_request(name, place_message_v1(api, instrument_id, amount), request_id);
}

void Digital_options_place_digital_option_V2::operator()(const Json& instrument_id, const Json& amount,
                                                         const std::string& request_id) const
{
    // Tested before get<std::string>(), so a number or null ends in a RequestError that names the
    // field.
    if (!instrument_id.is_string())
        throw RequestError("instrument_id: a text wanted");
    const std::string id = instrument_id.get<std::string>();
    // rfind with position 0 can match only at the very start, which makes this a prefix test; a
    // "do" further inside the id still takes the "1.0" form.
    if (id.rfind("do", 0) != 0) {
        send_order_request(name, place_message_v1(api, instrument_id, amount), request_id);
        return;
    }
    Json body = Json::object();
    body["user_balance_id"] = selected_balance_id(api);
    body["instrument_id"] = id;
    body["instrument_index"] = 0;
    body["amount"] = to_text(amount);
    body["asset_id"] = asset_id_of(id);
    send_order_request(name, request_message(kPlace, "2.0", std::move(body)), request_id);
}

void Digital_options_close_position::operator()(const Json& position_id, const std::string& request_id) const
{
    const Json body = {{"position_id", to_integer(position_id, "position_id")}};
    send_websocket_request(name, request_message("digital-options.close-position", "1.0", body), request_id);
}

void Digital_options_close_position_batch::operator()(const Json& position_ids, const std::string& request_id) const
{
    // The ids go out exactly as given, whereas the single close above turns its id into an
    // integer.
    const Json body = {{"position_ids", position_ids}};
    send_websocket_request(name, request_message("digital-options.close-position-batch", "1.0", body), request_id);
}

}  // namespace diroderorir::ws::chanels
