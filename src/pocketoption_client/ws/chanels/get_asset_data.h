#pragma once
// The asset-data request record [{"t": 2, "e": 98, "uuid": id, "d": [70, 73, 72]}].
// Nothing of this link answers it, and a record is no frame of this link, so
// on a live connection the sender refuses it (nothing is sent).
#include "pocketoption_client/ws/chanels/base.h"

namespace pocketoption_client::ws::chanels {

class get_asset_data : public Base {
public:
    using Base::Base;
    static Json record(const Json& request_id) { return numbered_request(98, request_id, Json::array({70, 73, 72})); }
    void operator()(const Json& request_id) { send_request_record(record(request_id)); }
};

}  // namespace pocketoption_client::ws::chanels
