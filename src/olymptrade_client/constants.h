#pragma once
// Module for IQ Option API constants: the Olymp Trade client package's own
// asset table ACTIVES, which nothing in the client reads. It is the IQ Option
// table less the rows that broker added later (375 rows, "EURUSD" 1 to "TFC"
// 1353).
#include "diroderorir/constants.h"

namespace olymptrade_client {

using diroderorir::IdTable;

const IdTable& ACTIVES();

}  // namespace olymptrade_client
