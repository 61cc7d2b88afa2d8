#pragma once
// What a trade on the IQ Option client may leave behind: nothing, once its
// waits are over. Shared by the facade, adapter and copy tests.
#include "diroderorir/api.h"

#include <gtest/gtest.h>

namespace facade_test {

// No reply or event of a trade stays filed once its waits are over (nor
// any that answered none of the trade's requests), and none of its ids is
// still awaited.
inline void expect_no_trade_entries(diroderorir::DIRoderoRIR& a)
{
    EXPECT_EQ(a.trade_replies.size(), 0u);
    EXPECT_EQ(a.buy_multi_option.size(), 0u);
    EXPECT_EQ(a.order_data.size(), 0u);
    EXPECT_EQ(a.history_positions.size(), 0u);
    EXPECT_EQ(a.digital_option_placed.size(), 0u);
    EXPECT_EQ(a.result.size(), 0u);
    EXPECT_EQ(a.socket_option_opened.size(), 0u);
    EXPECT_EQ(a.digital_opened.size(), 0u);
    EXPECT_EQ(a.listinfodata.size(), 0u);
    EXPECT_EQ(a.order_async.read([](const auto& orders) { return orders.size(); }), 0u);
    EXPECT_EQ(a.trade_ids.size(), 0u);
}

}  // namespace facade_test
