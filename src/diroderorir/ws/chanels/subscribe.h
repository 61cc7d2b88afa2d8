#pragma once
// Stream subscriptions: candles of one size or of all sizes, digital option
// quotes, top-asset and commission updates, live deals. Each has its
// unsubscription twin, which sends the same stream name and filters.
#include "diroderorir/ws/chanels/base.h"

#include <string>

namespace diroderorir::ws::chanels {

// The stream messages, shared with the twins. An asset name is looked up in
// the asset table at the moment of the call (std::out_of_range when unknown).
Json candle_generated_message(const Json& active_id, const Json& size);
Json candles_generated_message(const Json& active_id);
// "price-splitter.client-price-generated"; the subscription carries the
// expiry period, the unsubscription does not.
Json client_price_generated_message(const std::string& ACTIVE, const Json* expiration_period);
Json instrument_quotes_generated_message(const std::string& ACTIVE, const Json& expiration_period);
Json top_assets_updated_message(const Json& instrument_type);
Json commission_changed_message(const Json& instrument_type);
// Throws RequestError for a stream name other than "live-deal-binary-option-
// placed", "live-deal-digital-option" and "live-deal".
Json live_deal_message(const std::string& stream, const Json& active_id, const Json& type);

class Subscribe : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const Json& active_id, const Json& size) const;
};

class Subscribe_candles : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const Json& active_id) const;
};

class Subscribe_Instrument_Quites_Generated : public DigitalExpiryBase {
public:
    static constexpr const char* name = "subscribeMessage";
    using DigitalExpiryBase::DigitalExpiryBase;
    void operator()(const std::string& ACTIVE, const Json& expiration_period) const;
};

class Subscribe_Instrument_Quites_Generated_v2 : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const std::string& ACTIVE, const Json& expiration_period) const;
};

class Subscribe_top_assets_updated : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const Json& instrument_type) const;
};

class Subscribe_commission_changed : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const Json& instrument_type) const;
};

class Subscribe_live_deal : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const std::string& stream, const Json& active_id, const Json& _type) const;
};

}  // namespace diroderorir::ws::chanels
