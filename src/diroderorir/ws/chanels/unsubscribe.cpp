/*
 * Sends each unsubscription with a message builder declared in subscribe.h, so a stream name or
 * filter changed there reaches this side without an edit here. The builders run before
 * send_websocket_request, so one that throws leaves nothing sent.
 */
#include "diroderorir/ws/chanels/unsubscribe.h"

#include "diroderorir/ws/chanels/subscribe.h"

namespace diroderorir::ws::chanels {

void Unsubscribe::operator()(const Json& active_id, const Json& size) const
{
    send_websocket_request(name, candle_generated_message(active_id, size));
}

void Unsubscribe_candles::operator()(const Json& active_id, const Json& /*size*/) const
{
    // The message names the asset alone, so it ends the stream that carries all candle sizes at
    // once.
    send_websocket_request(name, candles_generated_message(active_id));
}

void Unsubscribe_Instrument_Quites_Generated::operator()(const std::string& ACTIVE,
                                                         const Json& expiration_period) const
{
    send_websocket_request(name, instrument_quotes_generated_message(ACTIVE, expiration_period));
}

void Unsubscribe_Instrument_Quites_Generated_v2::operator()(const std::string& ACTIVE,
                                                            const Json& /*expiration_period*/) const
{
    // The null pointer tells the builder to leave the expiry period out of the filters.
    send_websocket_request(name, client_price_generated_message(ACTIVE, nullptr));
}

void Unsubscribe_top_assets_updated::operator()(const Json& instrument_type) const
{
    send_websocket_request(name, top_assets_updated_message(instrument_type));
}

void Unsubscribe_commission_changed::operator()(const Json& instrument_type) const
{
    send_websocket_request(name, commission_changed_message(instrument_type));
}

void Unscribe_live_deal::operator()(const std::string& stream, const Json& active_id, const Json& _type) const
{
    // A stream name the builder does not know raises RequestError here.
    send_websocket_request(name, live_deal_message(stream, active_id, _type));
}

}  // namespace diroderorir::ws::chanels
