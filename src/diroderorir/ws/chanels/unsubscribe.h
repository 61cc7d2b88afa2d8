/*
 * Declares callable request objects: each is built like its base class, and its call operator
 * sends one message under the command name held in the class constant. Calling one needs the same
 * arguments as the subscription it is to end, because the stream is identified by its filters.
 */
#pragma once
// Stream unsubscriptions: the twins of the subscriptions, sending the same
// stream names and filters under "unsubscribeMessage".
#include "diroderorir/ws/chanels/base.h"

#include <string>

namespace diroderorir::ws::chanels {

class Unsubscribe : public Base {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using Base::Base;
    // Here size does go into the message, so a call that leaves it out ends the stream of size 1
    // and no other.
    void operator()(const Json& active_id, const Json& size = 1) const;
};

class Unsubscribe_candles : public Base {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using Base::Base;
    // size is accepted for symmetry and not sent.
    void operator()(const Json& active_id, const Json& size = 1) const;
};

class Unsubscribe_Instrument_Quites_Generated : public DigitalExpiryBase {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using DigitalExpiryBase::DigitalExpiryBase;
    // ACTIVE is an asset name, not an id; the lookup throws for an unknown name before anything is
    // sent.
    void operator()(const std::string& ACTIVE, const Json& expiration_period) const;
};

class Unsubscribe_Instrument_Quites_Generated_v2 : public DigitalExpiryBase {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using DigitalExpiryBase::DigitalExpiryBase;
    // expiration_period is accepted for symmetry and not sent.
    void operator()(const std::string& ACTIVE, const Json& expiration_period) const;
};

class Unsubscribe_top_assets_updated : public Base {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using Base::Base;
    void operator()(const Json& instrument_type) const;
};

class Unsubscribe_commission_changed : public Base {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using Base::Base;
    void operator()(const Json& instrument_type) const;
};

class Unscribe_live_deal : public Base {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using Base::Base;
    // Takes the same three stream names as the subscription and throws for another.
    void operator()(const std::string& stream, const Json& active_id, const Json& _type) const;
};

}  // namespace diroderorir::ws::chanels
