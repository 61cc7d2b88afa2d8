/*
 * Sends the session id with the protocol number fixed at 3, under the caller's request id.
 */
#include "diroderorir/ws/chanels/ssid.h"

namespace diroderorir::ws::chanels {

void Ssid::operator()(const Json& ssid, const std::string& req_id) const
{
    Json data = Json::object();
    data["ssid"] = ssid;
    data["protocol"] = 3;
    send_websocket_request(name, data, req_id);
}

}  // namespace diroderorir::ws::chanels
