/*
 * Asks for the overnight fee of one asset, with user_group_id fixed at 1 for each call rather than
 * taken from the account.
 */
#include "diroderorir/ws/chanels/get_overnight_fee.h"

namespace diroderorir::ws::chanels {

void Get_overnight_fee::operator()(const Json& instrument_type, const Json& active_id) const
{
    Json body = Json::object();
    body["user_group_id"] = 1;
    body["instrument_type"] = instrument_type;
    body["active_id"] = active_id;
    send_websocket_request(name, request_message("get-overnight-fee", "1.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
