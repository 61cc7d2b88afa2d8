/*
 * Asks for the deferred orders of one instrument type on whichever balance is selected when the
 * call is made, without a request id.
 */
#include "diroderorir/ws/chanels/get_deferred_orders.h"

namespace diroderorir::ws::chanels {

void GetDeferredOrders::operator()(const Json& instrument_type) const
{
    Json body = Json::object();
    body["user_balance_id"] = selected_balance_id(api);
    body["instrument_type"] = instrument_type;
    send_websocket_request(name, request_message("get-deferred-orders", "1.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
