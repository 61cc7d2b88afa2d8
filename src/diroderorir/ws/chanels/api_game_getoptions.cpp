/*
 * Builds two option queries for the selected balance, one as a flat message and the other as a
 * named request with a body.
 */
#include "diroderorir/ws/chanels/api_game_getoptions.h"

namespace diroderorir::ws::chanels {

void Get_options::operator()(const Json& limit) const
{
    Json data = Json::object();
    data["limit"] = to_integer(limit, "limit");
    data["user_balance_id"] = selected_balance_id(api);
    send_websocket_request(name, data);
}

void Get_options_v2::operator()(const Json& limit, const Json& instrument_type) const
{
    Json body = Json::object();
    // Goes out unconverted, whereas Get_options turns its limit into an integer or throws.
    body["limit"] = limit;
    body["instrument_type"] = instrument_type;
    body["user_balance_id"] = selected_balance_id(api);
    send_websocket_request(name, request_message("get-options", std::nullopt, std::move(body)));
}

}  // namespace diroderorir::ws::chanels
