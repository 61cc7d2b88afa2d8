#include "pocketoption_client/ws/chanels/base.h"

#include "pocketoption_client/api.h"

namespace pocketoption_client::ws::chanels {

Json numbered_request(int e, const Json& uuid, const Json& d)
{
    Json record = Json::object();
    record["t"] = 2;
    record["e"] = e;
    record["uuid"] = uuid;
    if (!d.is_null())
        record["d"] = d;
    return Json::array({record});
}

void Base::send_websocket_request(const std::string& msg, bool no_force_send)
{
    api.send_websocket_request(msg, no_force_send);
}

void Base::send_request_record(const Json& record)
{
    api.send_request_record(record);
}

}  // namespace pocketoption_client::ws::chanels
