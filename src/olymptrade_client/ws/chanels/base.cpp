#include "olymptrade_client/ws/chanels/base.h"

namespace olymptrade_client::ws::chanels {

Json event_frame(int e, const std::string& uuid, Json d)
{
    Json event = Json::object();
    event["t"] = 2;
    event["e"] = e;
    event["uuid"] = uuid;
    event["d"] = std::move(d);
    return Json::array({std::move(event)});
}

Json event_frame(int e, const std::string& uuid)
{
    Json event = Json::object();
    event["t"] = 2;
    event["e"] = e;
    event["uuid"] = uuid;
    return Json::array({std::move(event)});
}

}  // namespace olymptrade_client::ws::chanels
