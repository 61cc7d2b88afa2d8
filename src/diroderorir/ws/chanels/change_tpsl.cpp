/*
 * Sends new stop-loss, take-profit and trailing-stop settings for the one order or position whose
 * id key the caller names.
 */
#include "diroderorir/ws/chanels/change_tpsl.h"

namespace diroderorir::ws::chanels {

void Change_Tpsl::operator()(const std::string& ID_Name, const Json& ID, const Json& stop_lose_kind,
                             const Json& stop_lose_value, const Json& take_profit_kind,
                             const Json& take_profit_value, const Json& use_trail_stop) const
{
    Json body = Json::object();
    body[ID_Name] = ID;
    body["stop_lose_kind"] = stop_lose_kind;
    body["stop_lose_value"] = stop_lose_value;
    body["take_profit_kind"] = take_profit_kind;
    body["take_profit_value"] = take_profit_value;
    // Not passed through truth, unlike the same field in Buy_place_order_temp, so null stays null.
    body["use_trail_stop"] = use_trail_stop;
    // Repeats the two kinds, but not their values, in a nested object.
    body["extra"] = Json::object();
    body["extra"]["stop_lose_kind"] = stop_lose_kind;
    body["extra"]["take_profit_kind"] = take_profit_kind;
    send_websocket_request(name, request_message("change-tpsl", "2.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
