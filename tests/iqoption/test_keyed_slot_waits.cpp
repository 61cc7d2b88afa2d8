// Waits on the keyed reply slots of the IQ Option connection: a store wakes
// the thread waiting for its key, a store under another key leaves it
// waiting, nothing is missed when many threads wait and stores race them.
#include "diroderorir/reply_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using diroderorir::Json;
using diroderorir::KeyedSlot;
using namespace std::chrono_literals;

TEST(KeyedSlotWait, AValueStoredBeforeTheWaitIsReturnedAtOnce)
{
    KeyedSlot<std::string> slot;
    slot.set("7", Json{{"id", 7}});
    EXPECT_EQ(slot.wait_for("7", 0ms), (Json{{"id", 7}}));
}

TEST(KeyedSlotWait, NoValueEndsByTheDeadline)
{
    KeyedSlot<std::string> slot;
    slot.set("other", 1);
    EXPECT_EQ(slot.wait_for("7", 50ms), std::nullopt);
}

TEST(KeyedSlotWait, AStoreUnderAnotherKeyLeavesTheWaiterWaiting)
{
    KeyedSlot<std::string> slot;
    auto waiter = std::async(std::launch::async, [&] { return slot.wait_for("mine", 20s); });
    slot.set("yours", 1);
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    slot.set("mine", 2);
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), Json(2));
}

TEST(KeyedSlotWait, AnEntryMadeByAnyWriteWakesItsWaiter)
{
    KeyedSlot<Json> slot;
    auto waiter = std::async(std::launch::async, [&] { return slot.wait_for(Json(5), 20s); });
    slot.write([](auto& m) { m[Json(5)] = "five"; });
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), Json("five"));
}

TEST(KeyedSlotWait, TwoWaitersOfOneKeyBothGetIt)
{
    KeyedSlot<std::string> slot;
    auto a = std::async(std::launch::async, [&] { return slot.wait_for("k", 20s); });
    auto b = std::async(std::launch::async, [&] { return slot.wait_for("k", 20s); });
    slot.set("k", 3);
    EXPECT_EQ(a.get(), Json(3));
    EXPECT_EQ(b.get(), Json(3));
}

TEST(KeyedSlotWait, ManyWaitersRacingTheStoresEachGetTheirOwnReply)
{
    // As trades in flight on one connection: each waits for its request id
    // while the receive thread files the replies in any order, some before
    // their waiter got to wait.
    constexpr int kWaiters = 64;
    constexpr int kRounds = 50;
    KeyedSlot<std::string> slot;
    std::mt19937 random(12345);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> keys;
        for (int i = 0; i < kWaiters; ++i)
            keys.push_back(std::to_string(round) + "-" + std::to_string(i));
        std::atomic<int> wrong{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&, i] {
                const auto got = slot.wait_for(keys[static_cast<std::size_t>(i)], 20s);
                if (got != Json(i))
                    ++wrong;
            });
        }
        std::vector<int> order(kWaiters);
        for (int i = 0; i < kWaiters; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int i : order)
            slot.set(keys[static_cast<std::size_t>(i)], i);
        for (auto& t : waiters)
            t.join();
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
        for (const auto& key : keys)
            slot.erase(key);
    }
    EXPECT_EQ(slot.size(), 0u);
}

}  // namespace
