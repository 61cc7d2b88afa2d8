#pragma once
// Asks for the top assets of an instrument type ("get-top-assets"); the
// answer is filed under the request id.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_Top_Assets : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& instrument_type, const std::string& req_id) const;
};

}  // namespace diroderorir::ws::chanels
