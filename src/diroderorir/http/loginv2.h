#pragma once
// The same password login as Login, under its own name.
#include "diroderorir/http/login.h"

namespace diroderorir::http {

class Loginv2 : public Login {
public:
    using Login::Login;
};

}  // namespace diroderorir::http
