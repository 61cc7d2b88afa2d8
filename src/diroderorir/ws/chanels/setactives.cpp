/*
 * Sends the asset ids directly under "actives", with no request name or version.
 */
#include "diroderorir/ws/chanels/setactives.h"

namespace diroderorir::ws::chanels {

void SetActives::operator()(const Json& actives) const
{
    Json data = Json::object();
    data["actives"] = actives;
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
