/*
 * Asks for one order, sending its id as an integer and giving the message no version.
 */
#include "diroderorir/ws/chanels/get_order.h"

namespace diroderorir::ws::chanels {

void Get_order::operator()(const Json& order_id, const std::string& request_id) const
{
    const Json body = {{"order_id", to_integer(order_id, "order_id")}};
    send_websocket_request(name, request_message("get-order", std::nullopt, body), request_id);
}

}  // namespace diroderorir::ws::chanels
