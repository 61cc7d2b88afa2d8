#pragma once
// The end of a quote stream (event "subfor", the asset's ring is kept), and
// the numbered-event unsubscription record that nothing sends.
#include "pocketoption_client/ws/chanels/base.h"

#include <string>

namespace pocketoption_client::ws::chanels {

class unsubfor : public Base {
public:
    using Base::Base;
    static std::string frame(const std::string& asset);
    void operator()(const std::string& asset);
};

class Unsubscribe : public Base {
public:
    using Base::Base;
    // [{"t": 2, "e": 5, "uuid": request_id, "d": [{"sub_uid": subscription_id}]}]
    static Json record(const Json& subscription_id, const Json& request_id = "");
    void operator()(const Json& subscription_id, const Json& request_id = "");
};

}  // namespace pocketoption_client::ws::chanels
