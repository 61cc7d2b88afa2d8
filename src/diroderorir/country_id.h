#pragma once
// The country table ID: "Worldwide" and the two-letter country codes to
// IQ Option's numeric country ids, as the leaderboard requests send them.
#include "diroderorir/constants.h"

namespace diroderorir {

// Fixed for the whole run (190 rows, "Worldwide" first with id 0).
const IdTable& ID();

}  // namespace diroderorir
