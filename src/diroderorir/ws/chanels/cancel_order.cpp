/*
 * Sends a request to cancel one margin order, with its id passed on unconverted.
 */
#include "diroderorir/ws/chanels/cancel_order.h"

namespace diroderorir::ws::chanels {

void Cancel_order::operator()(const Json& order_id) const
{
    send_websocket_request(name, request_message("cancel-order", "1.0", {{"order_id", order_id}}));
}

}  // namespace diroderorir::ws::chanels
