/*
 * Sends the queries for open positions, single positions and position history. Two small helpers
 * build the parts they share: one wraps a body under a request name without a version, the other
 * fills in the instrument type and the selected balance. Only the two queries with a request id
 * parameter pass one on; the rest leave it out.
 */
#include "diroderorir/ws/chanels/get_positions.h"

namespace diroderorir::ws::chanels {

namespace {

// Passes no version; a request that needs one has to add it to the result, as the "get-history"
// query does.
Json name_and_body(const char* request, Json body)
{
    return request_message(request, std::nullopt, std::move(body));
}

// Reads the selected balance at the time of the call, so a later change of balance affects only
// later queries.
Json type_and_balance(const RequestSender& api, const Json& instrument_type)
{
    Json body = Json::object();
    body["instrument_type"] = instrument_type;
    body["user_balance_id"] = selected_balance_id(api);
    return body;
}

}  // namespace

void Get_positions::operator()(const Json& instrument_type) const
{
    // Default for every type not named below. Only the request name varies; the body keeps the
    // same shape and still carries the instrument type.
    const char* request = "get-positions";
    if (instrument_type == "digital-option")
        request = "digital-options.get-positions";
    else if (instrument_type == "fx-option")
        request = "trading-fx-option.get-positions";
    send_websocket_request(name, name_and_body(request, type_and_balance(api, instrument_type)));
}

void Get_position::operator()(const Json& position_id) const
{
    Json body = Json::object();
    body["position_id"] = position_id;
    send_websocket_request(name, name_and_body("get-position", std::move(body)));
}

void Get_history_positions::operator()(const Json& external_id, const std::string& request_id) const
{
    Json body = Json::object();
    body["external_id"] = external_id;
    send_websocket_request(name, name_and_body("get-history-positions", std::move(body)), request_id);
}

void Get_position_history::operator()(const Json& instrument_type) const
{
    send_websocket_request(name, name_and_body("get-position-history", type_and_balance(api, instrument_type)));
}

void Get_position_history_v2::operator()(const Json& user_balance_id, const Json& start, const Json& end,
                                         const Json& offset, const Json& limit, const Json& instrument_type,
                                         const std::string& request_id) const
{
    Json body = Json::object();
    // The key is plural here, yet the argument goes in unwrapped, so a caller wanting a list must
    // pass one.
    body["instrument_types"] = instrument_type;
    body["user_balance_id"] = user_balance_id;
    body["start"] = start;
    body["end"] = end;
    body["offset"] = offset;
    body["limit"] = limit;
    Json data = name_and_body("get-history", std::move(body));
    // Set afterwards because name_and_body leaves the version out.
    data["version"] = "2.0";
    send_websocket_request(name, data, request_id);
}

void Get_digital_position::operator()(const Json& position_id) const
{
    Json body = Json::object();
    body["position_id"] = position_id;
    send_websocket_request(name, name_and_body("digital-options.get-position", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
