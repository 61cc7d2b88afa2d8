#pragma once
// Storing the chart settings: the event "settings/store".
#include "quotex_client/ws/chanels/base.h"

#include <chrono>

namespace quotex_client::ws::chanels {

class Settings : public Base {
public:
    using Base::Base;
    // Waits (up to `timeout`, and no longer than the link lives) until the
    // broker's settings list has arrived, then sends {"chartId": "graph",
    // "settings": the first entry's "settings" text parsed}. isFastOption
    // changes nothing. False when no list came in time (nothing sent);
    // std::runtime_error when the list has no first entry with settings
    // that parse (nothing sent).
    bool operator()(bool isFastOption, std::chrono::milliseconds timeout) const;
    static std::string frame(const Json& settings);
};

}  // namespace quotex_client::ws::chanels
