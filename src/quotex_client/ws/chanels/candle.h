#pragma once
// Candle history and quote streams: "history/load", "instruments/update" and "subfor".
#include "quotex_client/ws/chanels/base.h"

#include <cstddef>

namespace quotex_client::ws::chanels {

class loadHistoryPeriod : public Base {
public:
    using Base::Base;
    // {"asset", "index", "time", "offset", "period"}: index second, values as given.
    bool operator()(const std::string& asset, const Json& time, const Json& offset, const Json& period,
                    const Json& index) const;
    static std::string frame(const std::string& asset, const Json& time, const Json& offset, const Json& period,
                             const Json& index);
};

class changeSymbol : public Base {
public:
    using Base::Base;
    // Puts a new empty quote queue of `size` ticks under the asset (the old
    // one and its quotes are dropped), then sends {"asset", "period"}.
    bool operator()(const std::string& asset, std::size_t size, const Json& period = 0) const;
    static std::string frame(const std::string& asset, const Json& period);
};

class unsubfor : public Base {
public:
    using Base::Base;
    // "subfor" with the asset name itself as the payload; the quote queue stays.
    bool operator()(const std::string& asset) const;
    static std::string frame(const std::string& asset);
};

}  // namespace quotex_client::ws::chanels
