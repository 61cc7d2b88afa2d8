// Waits on the shared reply slots: a store wakes the thread waiting for its
// key, a store under another key leaves it waiting, nothing is missed when
// many threads wait and stores race them, and a closed link ends every wait
// at once. Replies kept only while awaited: filed only under an awaited
// key, gone with the key's last claim, and an answer filed as its wait ends
// is still its waiter's; one that comes before its key's claim is kept for
// the claim only within the registry's count and age, and messages kept for
// one key are filed in the order they came.
#include "platform/reply_maps.h"
#include "support/pinned_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using platform::AwaitedKeys;
using platform::AwaitedSlot;
using platform::Guarded;
using platform::Json;
using platform::KeyedSlot;
using platform::LinkState;
using platform::ReplySlot;
using platform::Wakeup;
using namespace std::chrono_literals;

// Far beyond any test's run: a wait that returns did not run to it.
constexpr auto kNever = 1h;
// How long a test waits for a waiter that should end at once.
constexpr auto kGenerous = 60s;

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

// Each kind of slot, watching a link, waiting for a value that never comes.
struct LinkCase {
    const char* name;
    // Makes a slot watching `link` and returns a wait on it with the given
    // deadline: true when it got a value.
    std::function<std::function<bool(std::chrono::hours)>(LinkState& link)> make;
};

std::vector<LinkCase> link_cases()
{
    return {
        {"keyed slot",
         [](LinkState& link) {
             auto slot = std::make_shared<KeyedSlot<std::string>>();
             slot->watch(link);
             return [slot](std::chrono::hours d) { return slot->wait_for("7", d).has_value(); };
         }},
        {"keyed slot, whole-map wait",
         [](LinkState& link) {
             auto slot = std::make_shared<KeyedSlot<std::string>>();
             slot->watch(link);
             return [slot](std::chrono::hours d) {
                 return slot
                     ->wait([](const auto& m) { return m.empty() ? std::nullopt : std::optional<int>(1); }, d)
                     .has_value();
             };
         }},
        {"guarded value",
         [](LinkState& link) {
             auto slot = std::make_shared<Guarded<int>>();
             slot->watch(link);
             return [slot](std::chrono::hours d) {
                 return slot->wait([](int v) { return v ? std::optional<int>(v) : std::nullopt; }, d).has_value();
             };
         }},
        {"reply slot",
         [](LinkState& link) {
             auto slot = std::make_shared<ReplySlot<Json>>();
             slot->watch(link);
             return [slot](std::chrono::hours d) { return slot->wait_for(d).has_value(); };
         }},
        {"wakeup",
         [](LinkState& link) {
             auto slot = std::make_shared<Wakeup>();
             slot->watch(link);
             return [slot](std::chrono::hours d) { return slot->wait_for([] { return false; }, d); };
         }},
    };
}

TEST(LinkClose, EndsEveryWaitAtOnce)
{
    for (const auto& c : link_cases()) {
        SCOPED_TRACE(c.name);
        LinkState link;
        auto wait = c.make(link);
        std::vector<std::future<bool>> waiters;
        for (int i = 0; i < 4; ++i)
            waiters.push_back(std::async(std::launch::async, [&] { return wait(kNever); }));
        // Some waiters may not have begun yet: those find the link closed.
        link.close();
        for (auto& w : waiters) {
            ASSERT_EQ(w.wait_for(kGenerous), std::future_status::ready);
            EXPECT_FALSE(w.get());
        }
    }
}

TEST(LinkClose, AWaitOnAClosedLinkEndsAtOnce)
{
    for (const auto& c : link_cases()) {
        SCOPED_TRACE(c.name);
        LinkState link;
        auto wait = c.make(link);
        link.close();
        EXPECT_TRUE(link.closed());
        auto closed = std::async(std::launch::async, [&] { return wait(kNever); });
        ASSERT_EQ(closed.wait_for(kGenerous), std::future_status::ready);
        EXPECT_FALSE(closed.get());

        link.open();
        EXPECT_FALSE(link.closed());
    }
}

TEST(LinkClose, AValueStoredBeforeTheCloseIsStillReturned)
{
    LinkState link;
    KeyedSlot<std::string> keyed;
    ReplySlot<Json> single;
    keyed.watch(link);
    single.watch(link);
    keyed.set("7", 7);
    single.set(8);
    link.close();
    EXPECT_EQ(keyed.wait_for("7", kNever), Json(7));
    EXPECT_EQ(single.wait_for(kNever), Json(8));
    EXPECT_EQ(keyed.wait_for("other", kNever), std::nullopt);
}

TEST(LinkClose, AfterReopeningAStoreWakesItsWaiter)
{
    LinkState link;
    KeyedSlot<std::string> slot;
    slot.watch(link);
    link.close();
    link.open();
    auto waiter = std::async(std::launch::async, [&] { return slot.wait_for("k", kNever); });
    slot.set("k", 1);
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(waiter.get(), Json(1));
}

TEST(LinkClose, ACloseAndReopenDuringAWaitStillEndsIt)
{
    // The reply of a request sent on the old link never comes on the new one.
    LinkState link;
    KeyedSlot<std::string> slot;
    slot.watch(link);
    std::promise<void> waiting;
    bool first_check = true;
    auto waiter = std::async(std::launch::async, [&] {
        return slot.wait(
            [&](const auto& m) -> std::optional<Json> {
                // The first check runs once the wait has begun.
                if (std::exchange(first_check, false))
                    waiting.set_value();
                auto it = m.find("k");
                return it == m.end() ? std::nullopt : std::optional<Json>(it->second);
            },
            kNever);
    });
    waiting.get_future().wait();
    link.close();
    link.open();
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::nullopt);
}

TEST(LinkClose, SlotsAndLinksMayGoInEitherOrder)
{
    auto link = std::make_unique<LinkState>();
    auto first = std::make_unique<KeyedSlot<std::string>>();
    auto second = std::make_unique<ReplySlot<Json>>();
    first->watch(*link);
    second->watch(*link);
    first.reset();  // a slot gone before its link closes
    link->close();
    link.reset();   // the link gone before its slot
    EXPECT_EQ(second->wait_for(kNever), std::nullopt);
}

// ---- replies kept only while awaited ----

TEST(AwaitedSlot, AnAnswerFiledAsItsWaitEndsIsStillTheWaitersAndLeavesNothing)
{
    AwaitedSlot<std::string> slot;
    slot.expect("7");
    // The answer comes when the wait has run to its deadline and has not yet
    // been given up.
    slot.at_give_up([&](const std::string& key) { EXPECT_TRUE(slot.file(key, Json{{"id", 7}})); });
    EXPECT_EQ(slot.await("7", 0ms), (Json{{"id", 7}}));
    EXPECT_EQ(slot.size(), 0u);
    EXPECT_EQ(slot.expected_count(), 0u);
    slot.at_give_up({});
    EXPECT_FALSE(slot.file("7", 1)) << "after its wait an answer is dropped on arrival";
    EXPECT_EQ(slot.size(), 0u);
}

TEST(AwaitedSlot, OnlyAnAwaitedKeyIsFiledAndAKeptReplyGoesWithTheNextClaim)
{
    AwaitedSlot<Json> slot;
    EXPECT_FALSE(slot.file(Json(5), 1));
    slot.expect(Json(5));
    bool also = false;
    EXPECT_TRUE(slot.file(Json(5), 2, [&](const Json& reply) { also = reply == Json(2); }));
    EXPECT_TRUE(also);
    EXPECT_FALSE(slot.file(Json("5"), 3)) << "a key of another kind is another key";
    EXPECT_EQ(slot.finish(Json(5), true), Json(2));
    EXPECT_EQ(slot.get(Json(5)), Json(2)) << "kept";
    EXPECT_FALSE(slot.expected(Json(5)));
    slot.expect(Json(5));
    EXPECT_FALSE(slot.contains(Json(5))) << "a new wait starts afresh";
    EXPECT_EQ(slot.finish(Json(5)), std::nullopt);
    EXPECT_EQ(slot.size(), 0u);
}

TEST(AwaitedSlot, WhereMessagesShareAKeyTheFirstIsTheOneKept)
{
    AwaitedSlot<std::int64_t> slot;
    EXPECT_FALSE(slot.file_first(4, "before the request")) << "nobody waits for it";
    slot.expect(4);
    EXPECT_TRUE(slot.file_first(4, "reply"));
    EXPECT_FALSE(slot.file_first(4, "update")) << "a later message of the same key";
    EXPECT_EQ(slot.await(4, 0ms), Json("reply"));
    EXPECT_FALSE(slot.file_first(4, "update")) << "after its wait nothing of it is kept";
    EXPECT_EQ(slot.size(), 0u);
    EXPECT_EQ(slot.expected_count(), 0u);
}

TEST(AwaitedKeys, AKeyStaysAwaitedUntilItsLastClaimGoesWhichTakesItsAnswers)
{
    KeyedSlot<Json> answers;
    AwaitedKeys<Json> keys{[&](const Json& key) { answers.erase(key); }};
    auto first = keys.hold(Json(9));
    keys.expect(Json(9));  // a second claim on the same key
    EXPECT_TRUE(keys.file(Json(9), [&] { answers.set(Json(9), "closed"); }));
    keys.give_up(Json(9));
    EXPECT_TRUE(keys.expected(Json(9)));
    EXPECT_EQ(answers.get(Json(9)), Json("closed")) << "the other claim still wants it";
    // The last claim takes what came, then it goes.
    EXPECT_EQ(first.finish([&](bool last) {
        EXPECT_TRUE(last);
        return answers.get(Json(9));
    }),
              Json("closed"));
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_EQ(answers.size(), 0u);
    EXPECT_FALSE(keys.file(Json(9), [&] { answers.set(Json(9), "late"); }));

    keys.expect(Json(1));
    keys.expect(Json(1));
    EXPECT_TRUE(keys.file(Json(1), [&] { answers.set(Json(1), "x"); }));
    EXPECT_EQ(keys.forget(Json(1), [&] { return answers.get(Json(1)); }), Json("x")) << "every claim at once";
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_EQ(answers.size(), 0u);
}

// A give-up takes what came and lets the key go in one step: an answer that
// comes between the two is refused on arrival, neither filed after the take
// and then removed unseen nor left under a key nobody awaits. At that moment
// another thread files an answer, and the give-up goes on once the filing
// is done or has found the registry busy (then it waits for the step to end).
// Were the take and the removal two steps, the registry would be free there
// and the answer filed, and lost.
TEST(AwaitedKeys, NothingIsFiledBetweenAGiveUpsTakeAndTheKeysGoing)
{
    using Take = std::function<std::optional<int>()>;
    struct Case {
        const char* name;
        std::function<std::optional<int>(AwaitedKeys<int>&, const Take&)> end;
    };
    const Case cases[] = {
        {"give_up", [](AwaitedKeys<int>& keys, const Take& take) { return keys.give_up(7, [&](bool) { return take(); }); }},
        {"forget", [](AwaitedKeys<int>& keys, const Take& take) { return keys.forget(7, take); }},
    };
    for (const Case& c : cases) {
        std::map<int, int> filed;  // touched only under the registry's lock
        AwaitedKeys<int> keys{[&](const int& key) { filed.erase(key); }};
        keys.expect(7);
        std::thread filer;
        std::promise<void> tried;
        bool accepted = false;
        keys.at_taken([&](const int& key) {
            filer = std::thread([&, key] {
                const bool busy = keys.busy();
                if (busy)
                    tried.set_value();
                accepted = keys.file(key, [&] { filed[key] = 1; });
                if (!busy)
                    tried.set_value();
            });
            tried.get_future().wait();
        });
        const std::optional<int> taken = c.end(keys, [&]() -> std::optional<int> {
            auto it = filed.find(7);
            if (it == filed.end())
                return std::nullopt;
            return it->second;
        });
        keys.at_taken({});
        ASSERT_TRUE(filer.joinable()) << c.name;
        filer.join();
        EXPECT_EQ(accepted, taken.has_value()) << c.name << ": an answer filed is its waiter's";
        EXPECT_TRUE(filed.empty()) << c.name;
        EXPECT_EQ(keys.size(), 0u) << c.name;
        EXPECT_FALSE(keys.file(7, [&] { filed[7] = 2; })) << c.name;
    }
}

// Messages that come before the claim of their keys, as a registry with
// bounds keeps them: each case runs its steps on a registry of at most two
// kept messages, each for ten seconds, and lists what was filed in order.
class EarlyMessages {
public:
    explicit EarlyMessages(AwaitedKeys<int>::EarlyBounds bounds = {2, 10s}) : keys({}, bounds) {}

    // A message of `key`, filed under it when it is awaited; one that names
    // a second key learnt from it (an order's event names its position)
    // claims that one too once the first is awaited, and is filed under it.
    bool message(const std::string& name, int key, std::optional<int> named = std::nullopt)
    {
        std::vector<int> ids{key};
        if (named)
            ids.push_back(*named);
        return keys.file_or_keep(ids, [this, name, key, named, ids](AwaitedKeys<int>::Step& step) {
            if (named && step.awaited(key) && !step.awaited(*named))
                step.expect(*named);
            for (int id : ids)
                if (step.awaited(id))
                    filed.push_back(name + "@" + std::to_string(id));
        });
    }

    test_support::PinnedClock clock{std::chrono::seconds(1700000000)};
    AwaitedKeys<int> keys;
    std::vector<std::string> filed;
};

TEST(AwaitedKeys, AMessageBeforeItsKeysClaimIsFiledByTheClaimWithinTheBounds)
{
    using Filed = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(EarlyMessages&)> steps;
        Filed filed;
        std::size_t kept;
    };
    const Case cases[] = {
        {"kept until its key's first claim files it, once",
         [](EarlyMessages& m) {
             EXPECT_FALSE(m.message("a", 1));
             EXPECT_TRUE(m.filed.empty());
             m.keys.expect(1);
             m.keys.expect(1);
             m.keys.forget(1);
             m.keys.expect(1);
         },
         {"a@1"}, 0},
        {"a message of an awaited key is filed at once, not kept",
         [](EarlyMessages& m) {
             m.keys.expect(1);
             EXPECT_TRUE(m.message("a", 1));
         },
         {"a@1"}, 0},
        {"a claim files the messages of its key oldest first, and only those",
         [](EarlyMessages& m) {
             m.message("a", 1);
             m.message("b", 2);
             m.keys.expect(2);
         },
         {"b@2"}, 1},
        // An order's "pending" change, then its "filled" one: the later
        // one is filed last, so it is what stays under the key.
        {"two messages of one key are filed in the order they came",
         [](EarlyMessages& m) {
             m.message("pending", 1);
             m.message("filled", 1);
             m.keys.expect(1);
         },
         {"pending@1", "filled@1"}, 0},
        {"a message filed by a claim claims the key it names, which files its own",
         [](EarlyMessages& m) {
             m.message("position", 5);
             m.message("order", 1, 5);
             m.keys.expect(1);
             EXPECT_TRUE(m.keys.expected(5));
         },
         {"position@5", "order@1", "order@5"}, 0},
        {"past the count the oldest goes",
         [](EarlyMessages& m) {
             for (int key : {1, 2, 3})
                 m.message("m", key);
             for (int key : {1, 2, 3})
                 m.keys.expect(key);
         },
         {"m@2", "m@3"}, 0},
        {"past the age a message is filed by no claim",
         [](EarlyMessages& m) {
             m.message("old", 1);
             m.clock.clock().advance(10s);
             m.message("young", 2);
             m.clock.clock().advance(1us);
             m.keys.expect(1);
             m.keys.expect(2);
         },
         {"young@2"}, 0},
        {"as old as the bound a message is still filed",
         [](EarlyMessages& m) {
             m.message("a", 1);
             m.clock.clock().advance(10s);
             EXPECT_EQ(m.keys.kept(), 1u);
             m.keys.expect(1);
         },
         {"a@1"}, 0},
        {"a clock set back tells no age: the message is filed by no claim",
         [](EarlyMessages& m) {
             m.message("a", 1);
             m.clock.clock().advance(-1s);
             m.keys.expect(1);
         },
         {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlyMessages m;
        c.steps(m);
        EXPECT_EQ(m.filed, c.filed);
        EXPECT_EQ(m.keys.kept(), c.kept);
    }
}

TEST(AwaitedKeys, WithoutBoundsAMessageBeforeItsKeysClaimIsDropped)
{
    EarlyMessages m(AwaitedKeys<int>::EarlyBounds{});
    EXPECT_FALSE(m.message("a", 1));
    EXPECT_EQ(m.keys.kept(), 0u);
    m.keys.expect(1);
    EXPECT_TRUE(m.filed.empty());
}

// What a claim puts beside its key in the claim's own step (an order's
// reply, with its stake) is there for the first message filed under the
// key, however soon that comes: one kept from before the claim, or one filed
// the first moment after the claim's step (its hook). A first claim clears
// what an earlier wait left under the key before, never after, it puts its
// own beside it.
TEST(AwaitedKeys, WhatAClaimPutsBesideItsKeyIsThereForTheFirstMessageFiledUnderIt)
{
    struct Case {
        const char* name;
        bool early;     // the message comes before the claim and is kept
        bool leftover;  // an earlier wait left a stake under the key
    };
    const Case cases[] = {
        {"a message kept from before the claim", true, false},
        {"a message filed as the claim's step ends", false, false},
        {"after an earlier wait of the key", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<int, int> stakes;  // touched only under the registry's lock
        std::vector<std::string> filed;
        AwaitedKeys<int> keys{[&](const int& key) { stakes.erase(key); }, {2, 10s}};
        test_support::PinnedClock clock{std::chrono::seconds(1700000000)};
        const auto message = [&](int key) {
            return keys.file_or_keep({key}, [&, key](AwaitedKeys<int>::Step&) {
                const auto stake = stakes.find(key);
                filed.push_back(stake == stakes.end() ? "no stake" : "stake " + std::to_string(stake->second));
            });
        };
        if (c.leftover) {
            keys.expect(1, [&] { stakes[1] = 3; });
            keys.give_up(1, [](bool) { return 0; }, true);  // what was filed stays
        }
        if (c.early)
            EXPECT_FALSE(message(1));
        else
            keys.at_claim([&](const int& key) { EXPECT_TRUE(message(key)); });
        keys.expect(1, [&] { stakes[1] = 10; });
        keys.at_claim({});
        EXPECT_EQ(filed, std::vector<std::string>{"stake 10"});
        EXPECT_EQ(keys.forget(1, [&] { return stakes.count(1); }), 1u);
        EXPECT_TRUE(stakes.empty());
    }
}

}  // namespace
