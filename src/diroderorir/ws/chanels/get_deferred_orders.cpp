#include "diroderorir/ws/chanels/get_deferred_orders.h"

namespace diroderorir::ws::chanels {

void GetDeferredOrders::operator()(const Json& instrument_type) const
{
    Json body = Json::object();
    body["user_balance_id"] = selected_balance_id(api);
    body["instrument_type"] = instrument_type;
    Json data = Json::object();
    data["name"] = "get-deferred-orders";
    data["version"] = "1.0";
    data["body"] = std::move(body);
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
