/*
 * Builds and sends the three requests for candles and quotes. In each class the static frame()
 * only makes the text, and the call operator hands that text to the base's sender and returns its
 * result. Only the symbol change also touches shared state, the quote table of the connection
 * object.
 */
#include "quotex_client/ws/chanels/candle.h"

#include "quotex_client/api.h"

namespace quotex_client::ws::chanels {

// The arguments come in another order than the payload's keys, and four of them share the type
// Json, so a swapped pair compiles without a word.
std::string loadHistoryPeriod::frame(const std::string& asset, const Json& time, const Json& offset,
                                     const Json& period, const Json& index)
{
    Json payload = Json::object();
    payload["asset"] = asset;
    payload["index"] = index;
    payload["time"] = time;
    payload["offset"] = offset;
    payload["period"] = period;
    return event_frame("history/load", payload);
}

bool loadHistoryPeriod::operator()(const std::string& asset, const Json& time, const Json& offset,
                                   const Json& period, const Json& index) const
{
    return send_websocket_request(frame(asset, time, offset, period, index));
}

std::string changeSymbol::frame(const std::string& asset, const Json& period)
{
    Json payload = Json::object();
    payload["asset"] = asset;
    payload["period"] = period;
    return event_frame("instruments/update", payload);
}

// The new queue stays in the table even when the send gives false.
bool changeSymbol::operator()(const std::string& asset, std::size_t size, const Json& period) const
{
    // The queue is in place before the request leaves, so the first quote
    // that answers it already lands there.
    api.realtime_price.write([&](auto& table) { table[asset] = QuoteQueue(size); });
    return send_websocket_request(frame(asset, period));
}

std::string unsubfor::frame(const std::string& asset)
{
    return event_frame("subfor", asset);
}

bool unsubfor::operator()(const std::string& asset) const
{
    return send_websocket_request(frame(asset));
}

}  // namespace quotex_client::ws::chanels
