/*
 * Starts a quote stream by preparing the asset's ring and then sending the event, and builds the
 * numbered subscription record.
 */
#include "pocketoption_client/ws/chanels/subscribe.h"

#include "pocketoption_client/api.h"

namespace pocketoption_client::ws::chanels {

std::string changeSymbol::frame(const std::string& asset)
{
    Json payload = Json::object();
    payload["asset"] = asset;
    // Both fields name the new asset, so the asset streamed before is not needed here.
    payload["prevAsset"] = asset;
    payload["reason"] = 2;
    payload["otherData"] = Json::object();
    payload["period"] = 0;
    return event_frame("changeSymbol", payload);
}

void changeSymbol::operator()(const std::string& asset, std::size_t size)
{
    // The ring must exist before the frame goes out: a quote for an asset without one is rejected
    // as a stream never started.
    api.start_ring(asset, size);
    send_websocket_request(frame(asset));
}

Json Subscribe::record(const Json& asset, const Json& timeframe, const Json& request_id)
{
    Json d = Json::object();
    d["p"] = asset;
    d["tf"] = timeframe;
    return numbered_request(4, request_id, Json::array({d}));
}

void Subscribe::operator()(const Json& asset, const Json& timeframe, const Json& request_id)
{
    send_request_record(record(asset, timeframe, request_id));
}

}  // namespace pocketoption_client::ws::chanels
