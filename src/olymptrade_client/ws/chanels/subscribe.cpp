/*
 * Builds the single-record frames that ask for quotes and candles.
 */
#include "olymptrade_client/ws/chanels/subscribe.h"

namespace olymptrade_client::ws::chanels {

// The answer, event 4, returns this request id as its uuid; the client files the sub_uid under it,
// which Unsubscribe takes.
Json Subscribe::frame(const Json& asset, const std::string& req_id)
{
    Json d = Json::object();
    d["pair"] = asset;
    return event_frame(8, req_id, Json::array({std::move(d)}));
}

Json GetCandles::frame(const Json& pair, const Json& size, const Json& to, const std::string& uuid)
{
    Json d = Json::object();
    d["pair"] = pair;
    d["size"] = size;
    d["to"] = to;
    d["solid"] = true;
    return event_frame(10, uuid, Json::array({std::move(d)}));
}

}  // namespace olymptrade_client::ws::chanels
