#pragma once
// Checks of what a road's trade left in the store.
#include "interaction_with_database.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {

// A completed trade: its id, pair, direction and result, ordered at
// `ordered` and settled at `settled` (texts of the road's clock).
inline void expect_completed(const interaction_with_database::TradeRow& record, const std::string& order_id,
                             const std::string& pair, const std::string& signal, const std::string& ordered,
                             const std::string& settled, double result)
{
    EXPECT_EQ(record.order_id, order_id);
    EXPECT_EQ(record.PAIR, pair);
    EXPECT_EQ(record.SIGNAL, signal);
    EXPECT_EQ(record.ORDER_DATE, ordered);
    EXPECT_EQ(record.EXP_DATE, settled);
    EXPECT_DOUBLE_EQ(record.RESULT, result);
}

// Ordered and settled at `now` (the road's fixed clock).
inline void expect_completed(const interaction_with_database::TradeRow& record, const std::string& order_id,
                             const std::string& pair, const std::string& signal, const std::string& now, double result)
{
    expect_completed(record, order_id, pair, signal, now, now, result);
}

}  // namespace e2e
