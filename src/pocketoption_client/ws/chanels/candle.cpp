/*
 * Builds the text of the candle-history event from the caller's values and hands it to the sender
 * inherited from Base; nothing here checks those values or waits for the answer.
 */
#include "pocketoption_client/ws/chanels/candle.h"

namespace pocketoption_client::ws::chanels {

std::string loadHistoryPeriod::frame(const Json& asset, const Json& time, const Json& offset, const Json& period,
                                     const Json& index)
{
    Json payload = Json::object();
    payload["asset"] = asset;
    payload["index"] = index;
    payload["time"] = time;
    payload["offset"] = offset;
    payload["period"] = period;
    return event_frame("loadHistoryPeriod", payload);
}

void loadHistoryPeriod::operator()(const Json& asset, const Json& time, const Json& offset, const Json& period,
                                   const Json& index)
{
    // Nothing is returned, so the caller has to look for the answer under the index it passed in.
    send_websocket_request(frame(asset, time, offset, period, index));
}

}  // namespace pocketoption_client::ws::chanels
