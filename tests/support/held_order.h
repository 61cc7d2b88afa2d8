#pragma once
// An order that waits for its link's send lock while the program begins to
// close, for the trading tests of the broker clients: the test holds the
// lock, the order starts on a thread of its own, orders are stopped once the
// order is on its way (it holds its claim on the answer), and only then is
// the lock let go. Orders are allowed again afterwards.
//
// Also a fixture for tests that stop orders themselves, to show what still
// goes out once the close has begun.
#include "platform/order_gate.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>

namespace test_support {

// A trading fixture whose tests may stop orders: they are allowed again at
// the end of each test, whatever its road, so that no later test of the
// program starts with orders stopped.
template <class Fixture>
class OrdersAllowedAfterEachTest : public Fixture {
protected:
    void TearDown() override
    {
        platform::allow_orders();
        Fixture::TearDown();
    }
};

// True when the order ended with platform::OrdersStopped; a test failure
// names any other end. `claims`: how many answers the link awaits.
inline bool held_order_is_stopped(std::timed_mutex& send_lock, const std::function<std::size_t()>& claims,
                                  const std::function<void()>& order)
{
    struct AllowOrders {
        ~AllowOrders() { platform::allow_orders(); }
    } allow;
    std::unique_lock held(send_lock);
    auto placing = std::async(std::launch::async, order);
    EXPECT_TRUE(QTest::qWaitFor([&] { return claims() > 0; }, 30000)) << "the order never set out";
    platform::stop_orders();
    held.unlock();
    if (placing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the order did not end";
        return false;
    }
    try {
        placing.get();
        ADD_FAILURE() << "the order went out";
    } catch (const platform::OrdersStopped&) {
        return true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the order ended with: " << e.what();
    }
    return false;
}

}  // namespace test_support
