/*
 * Requests candles for one asset up to an end time, turning the asset id and end time into
 * integers and leaving interval and count as given.
 */
#include "diroderorir/ws/chanels/candles.h"

namespace diroderorir::ws::chanels {

void GetCandles::operator()(const Json& active_id, const Json& interval, const Json& count,
                            const Json& endtime) const
{
    Json body = Json::object();
    body["active_id"] = to_integer(active_id, "active_id");
    body["size"] = interval;
    body["to"] = to_integer(endtime, "endtime");
    body["count"] = count;
    body[""] = active_id;
    send_websocket_request(name, request_message("get-candles", "2.0", std::move(body)));
}

}  // namespace diroderorir::ws::chanels
