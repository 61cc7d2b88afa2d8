#include "diroderorir/ws/chanels/cancel_order.h"

namespace diroderorir::ws::chanels {

void Cancel_order::operator()(const Json& order_id) const
{
    Json data = Json::object();
    data["name"] = "cancel-order";
    data["version"] = "1.0";
    data["body"] = Json::object();
    data["body"]["order_id"] = order_id;
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
