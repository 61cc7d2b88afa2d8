#pragma once
// The raw-balance request record [{"t": 2, "e": 98, "uuid": key, "d": [52, 50]}].
// Nothing of this link answers it, and a record is no frame of this link, so
// on a live connection the sender refuses it (nothing is sent).
#include "pocketoption_client/ws/chanels/base.h"

namespace pocketoption_client::ws::chanels {

class get_balance : public Base {
public:
    using Base::Base;
    static Json record(const Json& key) { return numbered_request(98, key, Json::array({52, 50})); }
    void operator()(const Json& key) { send_request_record(record(key)); }
};

}  // namespace pocketoption_client::ws::chanels
