#pragma once
// The Quotex client's asset table ACTIVES: asset names to numeric asset ids.
// Nothing in the client looks an asset up in it; it is offered as part of the
// client's surface. Its rows are the IQ Option table's built-in rows, in the
// same order and with the same ids, less the fifteen rows the broker lacks.
#include "diroderorir/constants.h"

namespace quotex_client {

using diroderorir::IdTable;

// Fixed for the whole run (375 rows, ids rising from 1 to 1353).
const IdTable& ACTIVES();

}  // namespace quotex_client
