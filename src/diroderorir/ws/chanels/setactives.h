#pragma once
// Declares a list of asset ids to the broker ("setActives").
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class SetActives : public Base {
public:
    static constexpr const char* name = "setActives";
    using Base::Base;
    void operator()(const Json& actives) const;
};

}  // namespace diroderorir::ws::chanels
