/*
 * Sends a fixed message built by hand, so that it has no "body" key.
 */
#include "diroderorir/ws/chanels/get_balances.h"

namespace diroderorir::ws::chanels {

void Get_Balances::operator()() const
{
    Json data = Json::object();
    data["name"] = "get-balances";
    data["version"] = "1.0";
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
