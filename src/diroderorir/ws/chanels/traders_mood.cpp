/*
 * Builds one message and sends it under either command name, so the name and filters that end the
 * stream match those that started it, provided the caller passes the same asset id.
 */
#include "diroderorir/ws/chanels/traders_mood.h"

namespace diroderorir::ws::chanels {

Json traders_mood_message(const Json& active)
{
    Json filters = Json::object();
    filters["instrument"] = "turbo-option";
    filters["asset_id"] = active;
    return stream_message("traders-mood-changed", std::move(filters), std::nullopt);
}

void Traders_mood_subscribe::operator()(const Json& active) const
{
    send_websocket_request(name, traders_mood_message(active));
}

void Traders_mood_unsubscribe::operator()(const Json& active) const
{
    send_websocket_request(name, traders_mood_message(active));
}

}  // namespace diroderorir::ws::chanels
