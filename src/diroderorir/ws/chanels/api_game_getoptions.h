#pragma once
// Option-information queries: the older "api_game_getoptions" and the
// newer "get-options".
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_options : public Base {
public:
    static constexpr const char* name = "api_game_getoptions";
    using Base::Base;
    void operator()(const Json& limit) const;
};

class Get_options_v2 : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& limit, const Json& instrument_type) const;
};

}  // namespace diroderorir::ws::chanels
