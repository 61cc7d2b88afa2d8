#pragma once
// The country table ID of the Pocket Option client: "Worldwide" and the
// two-letter country codes to country numbers (190 rows, "Worldwide" first
// with 0, "CW" last with 246). The broker numbers its countries as IQ Option
// does, so both clients read one table. Nothing in the client reads it.
#include "diroderorir/constants.h"

namespace pocketoption_client {

const diroderorir::IdTable& ID();

}  // namespace pocketoption_client
