/*
 * Builds the event object member by member, then moves it into a one-element array; "t" is always
 * 2.
 */
#include "platform/numbered_event.h"

#include <utility>

namespace platform {

Json numbered_event(int e, const Json& uuid, std::optional<Json> d)
{
    Json event = Json::object();
    event["t"] = 2;
    event["e"] = e;
    event["uuid"] = uuid;
    if (d)
        event["d"] = std::move(*d);
    return Json::array({std::move(event)});
}

}  // namespace platform
