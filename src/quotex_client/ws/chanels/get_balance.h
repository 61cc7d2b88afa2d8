#pragma once
// The balance request in the numbered-event form: "e" 98, "d" [52, 50].
// The link does not carry this form (a socket.io server would drop the
// link for it): the call sends nothing and gives false.
#include "quotex_client/ws/chanels/base.h"

namespace quotex_client::ws::chanels {

class get_balance : public Base {
public:
    using Base::Base;
    bool operator()(const Json& req_id) const;
    static std::string frame(const Json& req_id);
};

}  // namespace quotex_client::ws::chanels
