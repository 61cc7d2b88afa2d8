#pragma once
// Sending the connection's authorization frame again, for the other account.
#include "quotex_client/ws/chanels/base.h"

namespace quotex_client::ws::chanels {

class auth_mode : public Base {
public:
    using Base::Base;
    // "REAL" turns "isDemo":1 into "isDemo":0 in the stored frame, "PRACTICE"
    // the reverse (exact text, no blank after the colon); any other word
    // changes nothing. Stores the frame and sends it.
    bool operator()(const std::string& account_mode) const;
    static std::string switched(std::string frame, const std::string& account_mode);
};

}  // namespace quotex_client::ws::chanels
