#pragma once
// The quote-stream subscription "changeSymbol", and the numbered-event
// subscription record that nothing sends.
#include "pocketoption_client/ws/chanels/base.h"

#include <cstddef>
#include <string>

namespace pocketoption_client::ws::chanels {

class changeSymbol : public Base {
public:
    using Base::Base;
    // {"asset": A, "prevAsset": A, "reason": 2, "otherData": {}, "period": 0}.
    static std::string frame(const std::string& asset);
    // First gives the asset a new empty quote ring keeping at most `size`
    // ticks (any earlier ring and its ticks are gone), then sends the frame.
    void operator()(const std::string& asset, std::size_t size);
};

class Subscribe : public Base {
public:
    using Base::Base;
    // [{"t": 2, "e": 4, "uuid": request_id, "d": [{"p": asset, "tf": timeframe}]}]
    static Json record(const Json& asset, const Json& timeframe, const Json& request_id);
    void operator()(const Json& asset, const Json& timeframe, const Json& request_id);
};

}  // namespace pocketoption_client::ws::chanels
