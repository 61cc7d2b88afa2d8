/*
 * Forwards to the shared country table; no copy is kept here.
 */
#include "pocketoption_client/country_id.h"

#include "diroderorir/country_id.h"

namespace pocketoption_client {

const diroderorir::IdTable& ID()
{
    return diroderorir::ID();
}

}  // namespace pocketoption_client
