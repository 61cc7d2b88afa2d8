#pragma once
// The older, flat option buy ("buyV2"), answered by "buyComplete" or
// "buyV2_result".
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Buyv2 : public Base {
public:
    static constexpr const char* name = "buyV2";
    using Base::Base;
    void operator()(const Json& price, const Json& active, const Json& direction, const Json& duration) const;
};

}  // namespace diroderorir::ws::chanels
