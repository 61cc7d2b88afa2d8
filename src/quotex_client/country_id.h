#pragma once
// The Quotex client's country table ID: "Worldwide" and the two-letter
// country codes to numeric country ids, row for row the IQ Option client's
// table. Nothing in the client looks a country up in it.
#include "diroderorir/country_id.h"

namespace quotex_client {

using diroderorir::ID;

}  // namespace quotex_client
