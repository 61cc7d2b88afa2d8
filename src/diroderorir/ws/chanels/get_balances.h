#pragma once
// Asks for the balance list ("get-balances", no body).
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_Balances : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()() const;
};

}  // namespace diroderorir::ws::chanels
