/*
 * Answers a heartbeat with its own time and the server clock.
 */
#include "diroderorir/ws/chanels/heartbeat.h"

#include <cmath>

namespace diroderorir::ws::chanels {

void Heartbeat::operator()(const Json& heartbeatTime) const
{
    Json inner = Json::object();
    inner["heartbeatTime"] = to_integer(heartbeatTime, "heartbeatTime");
    // Multiplied before truncating, which keeps the milliseconds: 1700000000.25 becomes
    // 1700000000250.
    inner["userTime"] = static_cast<long long>(std::trunc(api.server_timestamp() * 1000));
    Json data = Json::object();
    data["msg"] = std::move(inner);
    send_websocket_request(name, data, "", false);
}

}  // namespace diroderorir::ws::chanels
