#pragma once
// Ending a subscription in the numbered-event form: "e" 5, "d" [{"sub_uid"}].
// The link does not carry this form (a socket.io server would drop the link
// for it): the call sends nothing and gives false.
#include "quotex_client/ws/chanels/base.h"

namespace quotex_client::ws::chanels {

class Unsubscribe : public Base {
public:
    using Base::Base;
    bool operator()(const Json& sub_uid, const Json& req_id = "") const;
    static std::string frame(const Json& sub_uid, const Json& req_id = "");
};

}  // namespace quotex_client::ws::chanels
