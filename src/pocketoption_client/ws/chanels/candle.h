#pragma once
// The candle-history request "loadHistoryPeriod". The broker's reply carries
// the request's "index" back and is filed in the connection object's
// getcandle_data under it.
#include "pocketoption_client/ws/chanels/base.h"

namespace pocketoption_client::ws::chanels {

class loadHistoryPeriod : public Base {
public:
    using Base::Base;
    // {"asset", "index", "time", "offset", "period"}, each the argument
    // unchanged in value and kind.
    static std::string frame(const Json& asset, const Json& time, const Json& offset, const Json& period,
                             const Json& index);
    void operator()(const Json& asset, const Json& time, const Json& offset, const Json& period, const Json& index);
};

}  // namespace pocketoption_client::ws::chanels
