#pragma once
// The asset table ACTIVES of the Pocket Option client: asset names to asset
// numbers (375 rows, numbers rising from 1 to 1353). The client itself reads
// nothing from it; it is offered as data a caller may look up. The rows are
// the first 375 assets of the IQ Option table, which shares its numbering,
// without the four names the broker never listed.
#include "diroderorir/constants.h"

namespace pocketoption_client {

using diroderorir::IdTable;

// Fixed for the whole run.
const IdTable& ACTIVES();

}  // namespace pocketoption_client
