#pragma once
// Starts and stops the traders' mood stream of one asset
// ("traders-mood-changed", turbo options).
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

// The stream message both classes send; the asset id goes out as given.
Json traders_mood_message(const Json& active);

class Traders_mood_subscribe : public Base {
public:
    static constexpr const char* name = "subscribeMessage";
    using Base::Base;
    void operator()(const Json& active) const;
};

class Traders_mood_unsubscribe : public Base {
public:
    static constexpr const char* name = "unsubscribeMessage";
    using Base::Base;
    void operator()(const Json& active) const;
};

}  // namespace diroderorir::ws::chanels
