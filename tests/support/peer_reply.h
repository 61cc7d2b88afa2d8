#pragma once
// Reading a scripted peer's command reply: a count or a list under a key.
#include "platform/json.h"

#include <optional>
#include <vector>

namespace test_support {

// The integer under `key`; -1 when there is none.
inline int reply_count(const std::optional<platform::Json>& reply, const char* key)
{
    if (!reply || !reply->is_object() || !reply->contains(key) || !(*reply)[key].is_number_integer())
        return -1;
    return (*reply)[key].get<int>();
}

// The list under `key`; empty when there is none.
inline std::vector<platform::Json> reply_list(const std::optional<platform::Json>& reply, const char* key)
{
    std::vector<platform::Json> out;
    if (reply && reply->is_object() && reply->contains(key) && (*reply)[key].is_array())
        for (const platform::Json& item : (*reply)[key])
            out.push_back(item);
    return out;
}

}  // namespace test_support
