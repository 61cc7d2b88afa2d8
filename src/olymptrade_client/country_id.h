#pragma once
// The Olymp Trade client package's country table ID, which nothing in the
// client reads: the same 190 rows as the IQ Option client's.
#include "diroderorir/country_id.h"

namespace olymptrade_client {

using diroderorir::ID;

}  // namespace olymptrade_client
