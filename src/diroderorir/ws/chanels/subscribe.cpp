/*
 * Builds the filter messages for the broker's streams and sends them as subscriptions. Each
 * message comes from a free function outside the anonymous namespace, so other code can build the
 * same one; the functors only pass it to send_websocket_request. Filters are converted first, so a
 * value that can't be converted throws before anything is sent. Streams differ in key names, value
 * types and version, so the builders aren't interchangeable.
 */
#include "diroderorir/ws/chanels/subscribe.h"

#include "diroderorir/constants.h"
#include "diroderorir/numbers.h"

#include <cmath>

namespace diroderorir::ws::chanels {

namespace {

// Asks ACTIVES() for the table at each call instead of keeping an id, so the name is resolved when
// the message is built.
long long asset_id(const std::string& ACTIVE) { return ACTIVES()->at(ACTIVE); }

// The expiry period, given in minutes, in whole seconds.
long long period_seconds(const Json& minutes)
{
    if (minutes.is_number_float()) {
        // Multiplies before truncating, so that part of a minute still counts: 0.5 gives 30, and
        // 1.01 gives 60 from 60.6.
        Json seconds = std::trunc(minutes.get<double>() * 60);
        return to_integer(seconds, "expiration_period");
    }
    // The product is checked because a large minute count could overflow; in that case it holds no
    // value and the call throws.
    const auto seconds = checked_product(to_integer(minutes, "expiration_period"), 60);
    if (!seconds)
        throw RequestError("expiration_period: too many minutes");
    return *seconds;
}

}  // namespace

// The asset id goes out as text and the size as an integer. This stream and "candles-generated"
// are given no version.
Json candle_generated_message(const Json& active_id, const Json& size)
{
    Json filters = Json::object();
    filters["active_id"] = to_text(active_id);
    filters["size"] = to_integer(size, "size");
    return stream_message("candle-generated", std::move(filters), std::nullopt);
}

Json candles_generated_message(const Json& active_id)
{
    Json filters = Json::object();
    filters["active_id"] = to_text(active_id);
    return stream_message("candles-generated", std::move(filters), std::nullopt);
}

// A null expiration_period leaves that filter out altogether, which differs from sending it as
// zero or null.
Json client_price_generated_message(const std::string& ACTIVE, const Json* expiration_period)
{
    Json filters = Json::object();
    filters["instrument_type"] = "digital-option";
    if (expiration_period)
        filters["expiration_period"] = period_seconds(*expiration_period);
    filters["asset_id"] = asset_id(ACTIVE);
    return stream_message("price-splitter.client-price-generated", std::move(filters), "1.0");
}

// Here the asset goes under "active" and the option type under "kind", where the client-price
// message uses "asset_id" and "instrument_type".
Json instrument_quotes_generated_message(const std::string& ACTIVE, const Json& expiration_period)
{
    Json filters = Json::object();
    filters["active"] = asset_id(ACTIVE);
    filters["expiration_period"] = period_seconds(expiration_period);
    filters["kind"] = "digital-option";
    return stream_message("instrument-quotes-generated", std::move(filters), "1.0");
}

Json top_assets_updated_message(const Json& instrument_type)
{
    Json filters = Json::object();
    filters["instrument_type"] = to_text(instrument_type);
    return stream_message("top-assets-updated", std::move(filters), "1.2");
}

Json commission_changed_message(const Json& instrument_type)
{
    Json filters = Json::object();
    filters["instrument_type"] = to_text(instrument_type);
    return stream_message("commission-changed", std::move(filters), "1.0");
}

// The stream name decides which keys carry the asset and the type. With "live-deal" and asset 1,
// the filters hold instrument_active_id 1 and the type under instrument_type;
// "live-deal-binary-option-placed" puts them under active_id and option_type.
Json live_deal_message(const std::string& stream, const Json& active_id, const Json& type)
{
    const char* asset_key = nullptr;
    const char* type_key = nullptr;
    if (stream == "live-deal-binary-option-placed") {
        asset_key = "active_id";
        type_key = "option_type";
    } else if (stream == "live-deal-digital-option") {
        asset_key = "instrument_active_id";
        type_key = "expiration_type";
    } else if (stream == "live-deal") {
        asset_key = "instrument_active_id";
        type_key = "instrument_type";
    } else {
        // Reaching here would leave both keys null, so an unknown stream has to stop before the
        // filters are filled.
        throw RequestError("unknown live-deal stream: " + stream);
    }
    Json filters = Json::object();
    // An integer here, unlike the text id in the candle messages.
    filters[asset_key] = to_integer(active_id, "active_id");
    filters[type_key] = to_text(type);
    return stream_message(stream, std::move(filters), "2.0");
}

void Subscribe::operator()(const Json& active_id, const Json& size) const
{
    send_websocket_request(name, candle_generated_message(active_id, size));
}

void Subscribe_candles::operator()(const Json& active_id) const
{
    send_websocket_request(name, candles_generated_message(active_id));
}

void Subscribe_Instrument_Quites_Generated::operator()(const std::string& ACTIVE,
                                                       const Json& expiration_period) const
{
    send_websocket_request(name, instrument_quotes_generated_message(ACTIVE, expiration_period));
}

void Subscribe_Instrument_Quites_Generated_v2::operator()(const std::string& ACTIVE,
                                                          const Json& expiration_period) const
{
    // Passes the address of its own argument, so the period is always in the filters; the builder
    // reads it only during the call.
    send_websocket_request(name, client_price_generated_message(ACTIVE, &expiration_period));
}

void Subscribe_top_assets_updated::operator()(const Json& instrument_type) const
{
    send_websocket_request(name, top_assets_updated_message(instrument_type));
}

void Subscribe_commission_changed::operator()(const Json& instrument_type) const
{
    send_websocket_request(name, commission_changed_message(instrument_type));
}

void Subscribe_live_deal::operator()(const std::string& stream, const Json& active_id, const Json& _type) const
{
    // Whatever stream is given, the version is "2.0"; only the filter keys change.
    send_websocket_request(name, live_deal_message(stream, active_id, _type));
}

}  // namespace diroderorir::ws::chanels
