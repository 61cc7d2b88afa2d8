/*
 * Builds and sends the event that ends an asset's quote stream, and the record form of an
 * unsubscription; neither touches stored ticks.
 */
#include "pocketoption_client/ws/chanels/unsubscribe.h"

namespace pocketoption_client::ws::chanels {

std::string unsubfor::frame(const std::string& asset)
{
    // The asset is the event's whole payload, a bare text and not an object as in changeSymbol.
    return event_frame("subfor", asset);
}

void unsubfor::operator()(const std::string& asset)
{
    send_websocket_request(frame(asset));
}

Json Unsubscribe::record(const Json& subscription_id, const Json& request_id)
{
    Json d = Json::object();
    d["sub_uid"] = subscription_id;
    return numbered_request(5, request_id, Json::array({d}));
}

void Unsubscribe::operator()(const Json& subscription_id, const Json& request_id)
{
    send_request_record(record(subscription_id, request_id));
}

}  // namespace pocketoption_client::ws::chanels
