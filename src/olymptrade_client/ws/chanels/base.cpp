/*
 * Both overloads leave the layout to platform::numbered_event; the one without data omits "d"
 * instead of sending null.
 */
#include "olymptrade_client/ws/chanels/base.h"

#include "platform/numbered_event.h"

namespace olymptrade_client::ws::chanels {

Json event_frame(int e, const std::string& uuid, Json d)
{
    return platform::numbered_event(e, uuid, std::move(d));
}

Json event_frame(int e, const std::string& uuid)
{
    return platform::numbered_event(e, uuid);
}

}  // namespace olymptrade_client::ws::chanels
