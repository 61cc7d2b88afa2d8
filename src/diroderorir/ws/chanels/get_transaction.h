#pragma once
// Asks for the transaction list ("get-transactions"); the answer is filed
// under the request id.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Get_transactions : public Base {
public:
    static constexpr const char* name = "sendMessage";
    using Base::Base;
    void operator()(const Json& from_t, const Json& to_t, const Json& limit, const Json& offset, const Json& types,
                    const std::string& request_id) const;
};

}  // namespace diroderorir::ws::chanels
