#pragma once
// Asks for the candle history of an asset ("get-candles"); the answer fills
// the connection's Candles state object.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class GetCandles : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    // The body repeats active_id, unconverted, under the empty-text key the
    // broker expects.
    void operator()(const Json& active_id, const Json& interval, const Json& count, const Json& endtime) const;
};

}  // namespace diroderorir::ws::chanels
