#pragma once
// Asks for the account profile ("get-profile", an empty body).
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_profile : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const std::string& req_id) const;
};

}  // namespace diroderorir::ws::chanels
