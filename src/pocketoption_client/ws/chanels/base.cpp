#include "pocketoption_client/ws/chanels/base.h"

#include "platform/numbered_event.h"
#include "pocketoption_client/api.h"

namespace pocketoption_client::ws::chanels {

Json numbered_request(int e, const Json& uuid, const Json& d)
{
    return platform::numbered_event(e, uuid, d.is_null() ? std::nullopt : std::optional<Json>(d));
}

bool Base::send_websocket_request(const std::string& msg, bool no_force_send)
{
    return api.send_websocket_request(msg, no_force_send);
}

bool Base::send_order(const std::string& msg)
{
    return api.send_websocket_request(msg, true, platform::WriteKind::Order);
}

void Base::send_request_record(const Json& record)
{
    api.send_request_record(record);
}

}  // namespace pocketoption_client::ws::chanels
