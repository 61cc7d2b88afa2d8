#pragma once
// Reply maps that a connection's receive thread fills and other threads read,
// remove from and wait on. Every single access is one step under the map's
// own lock, every store wakes its waiters at once (no reader polls), and a
// map that watches its connection's link (watch(LinkState&)) ends its waits
// at once, without a value, when the link closes.
//
// A waiter removes its key (or never had it), sends, then waits for the key
// with a deadline.
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/link_state.h"
#include "platform/reply_slot.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// One condition for a waiter that watches more than one thing: a reply and
// whether its owner gave up on it. Every source calls wake() after it
// changed what it holds; the waiter re-checks all of them at each wake.
class Wakeup {
public:
    void wake() const
    {
        // Taking the lock orders this wake after a waiter's check: a waiter
        // between its check and its sleep cannot miss it.
        { std::lock_guard lock(mutex_); }
        cv_.notify_all();
    }
    // Waits until ready() holds (checked under the lock at the start and at
    // every wake); false when the timeout passed or the watched link closed
    // first.
    template <class Ready, class Rep, class Period>
    bool wait_for(Ready&& ready, std::chrono::duration<Rep, Period> timeout) const
    {
        const std::uint64_t mark = link_.mark();
        std::unique_lock lock(mutex_);
        bool done = false;
        cv_.wait_for(lock, timeout, [&] {
            done = ready();
            return done || link_.ended(mark);
        });
        return done;
    }
    void watch(const LinkState& link)
    {
        link_.watch(link, [this] { wake(); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    LinkWatch link_;  // last: let go first, before the lock it wakes under
};

// A slot whose stores also wake `stored`, so that a wait on it can end on
// something else as well. Stores go through this type, which is why its
// set() stands in for the slot's own.
template <class T>
class WakingSlot : public ReplySlot<T> {
public:
    void set(T value)
    {
        ReplySlot<T>::set(std::move(value));
        stored.wake();
    }
    Wakeup stored;
};

// A value of any shape guarded by one lock; writers wake every waiter.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}
    // Lets go of the link before the lock it wakes under goes.
    ~Guarded() { link_.unwatch(); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs f(T&) under the lock, then wakes the waiters; returns what f returns.
    template <class F>
    decltype(auto) write(F&& f)
    {
        struct Notify {
            std::condition_variable& cv;
            ~Notify() { cv.notify_all(); }
        } notify{cv_};
        std::lock_guard lock(mutex_);
        ++version_;
        return f(value_);
    }
    // Runs f(const T&) under the lock.
    template <class F>
    decltype(auto) read(F&& f) const
    {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    T snapshot() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Waits until f(const T&), which returns an optional, holds a value, and
    // returns it; nullopt when the timeout passed or the watched link closed
    // first.
    template <class F, class Rep, class Period>
    auto wait(F&& f, std::chrono::duration<Rep, Period> timeout) const -> decltype(f(std::declval<const T&>()))
    {
        const std::uint64_t mark = link_.mark();
        std::unique_lock lock(mutex_);
        decltype(f(std::declval<const T&>())) result;
        cv_.wait_for(lock, timeout, [&] {
            result = f(value_);
            return result.has_value() || link_.ended(mark);
        });
        return result;
    }
    // Wakes every waiter so that waits on outside state re-check it.
    void notify_all() const { cv_.notify_all(); }
    std::uint64_t version() const
    {
        std::lock_guard lock(mutex_);
        return version_;
    }
    // Ends every wait at once when `link` closes (see LinkState). Set up
    // before the first wait.
    void watch(const LinkState& link)
    {
        link_.watch(link, [this] { wake_for_link(); });
    }

protected:
    void wake_for_link() const
    {
        { std::lock_guard lock(mutex_); }
        cv_.notify_all();
    }
    LinkWatch link_;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    T value_{};
    std::uint64_t version_ = 0;
};

// A map slot: replies filed under a key (a request id, an asset, an option
// id). A store wakes only the threads waiting for its key: with many
// requests in flight on one connection, each reply wakes the one waiter that
// asked for it instead of every waiter.
template <class K, class V = Json>
class KeyedSlot : public Guarded<std::map<K, V>> {
    using Base = Guarded<std::map<K, V>>;

public:
    KeyedSlot() = default;
    // Lets go of the link before the waiters' lock goes.
    ~KeyedSlot() { Base::link_.unwatch(); }

    void set(const K& key, V value)
    {
        Base::write([&](std::map<K, V>& m) { m[key] = std::move(value); });
        wake(&key);
    }
    // Any other change made in one step; wakes every waiter, keyed or not.
    template <class F>
    decltype(auto) write(F&& f)
    {
        struct WakeAll {
            const KeyedSlot& slot;
            ~WakeAll() { slot.wake(nullptr); }
        } wake_all{*this};
        return Base::write(std::forward<F>(f));
    }
    void notify_all() const
    {
        Base::notify_all();
        wake(nullptr);
    }
    std::optional<V> get(const K& key) const
    {
        return Base::read([&](const std::map<K, V>& m) -> std::optional<V> {
            auto it = m.find(key);
            if (it == m.end())
                return std::nullopt;
            return it->second;
        });
    }
    bool contains(const K& key) const
    {
        return Base::read([&](const std::map<K, V>& m) { return m.count(key) > 0; });
    }
    // Removes the entry and returns what it held.
    std::optional<V> take(const K& key)
    {
        return Base::write([&](std::map<K, V>& m) -> std::optional<V> {
            auto it = m.find(key);
            if (it == m.end())
                return std::nullopt;
            V v = std::move(it->second);
            m.erase(it);
            return v;
        });
    }
    bool erase(const K& key)
    {
        return Base::write([&](std::map<K, V>& m) { return m.erase(key) > 0; });
    }
    void clear()
    {
        Base::write([](std::map<K, V>& m) { m.clear(); });
    }
    std::size_t size() const
    {
        return Base::read([](const std::map<K, V>& m) { return m.size(); });
    }
    // Waits until the key holds a value; nullopt when the timeout passed or
    // the watched link closed first.
    template <class Rep, class Period>
    std::optional<V> wait_for(const K& key, std::chrono::duration<Rep, Period> timeout) const
    {
        const std::uint64_t mark = Base::link_.mark();
        Waiter self{&key, {}};
        std::unique_lock lock(waiters_mutex_);
        waiters_.push_back(&self);
        struct Leave {
            std::vector<Waiter*>& waiters;
            Waiter* self;
            ~Leave() { waiters.erase(std::find(waiters.begin(), waiters.end(), self)); }
        } leave{waiters_, &self};  // under the lock, which is released after it
        std::optional<V> found;
        // The check runs under the waiters' lock, which a store takes before
        // it wakes anyone: a store between the check and the sleep is not missed.
        self.cv.wait_for(lock, timeout, [&] {
            found = get(key);
            return found.has_value() || Base::link_.ended(mark);
        });
        return found;
    }
    // Ends every wait, keyed or not, at once when `link` closes (see
    // LinkState). Set up before the first wait.
    void watch(const LinkState& link)
    {
        Base::link_.watch(link, [this] {
            Base::wake_for_link();
            wake(nullptr);
        });
    }

private:
    struct Waiter {
        const K* key;
        std::condition_variable cv;
    };
    // Wakes the waiters for *key, or all of them for nullptr.
    void wake(const K* key) const
    {
        std::lock_guard lock(waiters_mutex_);
        for (Waiter* w : waiters_)
            if (!key || *w->key == *key)
                w->cv.notify_one();
    }

    mutable std::mutex waiters_mutex_;
    mutable std::vector<Waiter*> waiters_;
};

// The keys under which somebody waits for an answer, and the one rule by
// which a connection keeps a reply only while it is awaited: an answer is
// filed only under a key awaited at that moment, and once the last waiter
// of a key has given it up, whatever was filed under it goes (remove). So
// an answer that comes after its wait ended is dropped on arrival, and
// answers taken or given up leave nothing behind, however many requests or
// orders a connection sends.
//
// A key may be claimed more than once (a deal awaited from its order's
// answer on and again by its result wait); it stays awaited until its last
// claim goes. Claiming, filing and giving up are one step each with respect
// to the others (all under this registry's lock): a give-up takes, in the
// same step, whatever was filed until then, so an answer that comes as its
// wait ends is still its waiter's, and nothing slips in after it.
//
// A message may also come before the answer that makes its keys awaited,
// where a peer sends the two apart (file_or_keep): such a message is kept
// for a short while, within bounds the owner sets, and the first claim of
// one of its keys files it.
template <class K>
class AwaitedKeys {
public:
    // The messages kept for keys nobody awaits yet: at most `count` of them,
    // none older than `age` on the program's clock. None by default.
    struct EarlyBounds {
        std::size_t count = 0;
        Clock::TimePoint::duration age{};
    };

    // remove(key) takes out what was filed under the key; it runs under the
    // registry's lock, so it must not come back into the registry.
    explicit AwaitedKeys(std::function<void(const K&)> remove = {}, EarlyBounds early = {})
        : remove_(std::move(remove)), early_bounds_(early)
    {
    }
    AwaitedKeys(const AwaitedKeys&) = delete;
    AwaitedKeys& operator=(const AwaitedKeys&) = delete;

    // One waiter's claim on a key, given up when the hold goes (or by
    // finish, once).
    class Hold {
    public:
        Hold(AwaitedKeys& keys, K key) : keys_(&keys), key_(std::move(key)) { keys_->expect(key_); }
        ~Hold()
        {
            if (keys_)
                keys_->give_up(key_);
        }
        Hold(Hold&& other) noexcept : keys_(std::exchange(other.keys_, nullptr)), key_(std::move(other.key_)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;

        // Gives the claim up now, taking what came in the same step (see
        // give_up below).
        template <class Take>
        auto finish(Take&& take) -> decltype(take(true))
        {
            AwaitedKeys* keys = std::exchange(keys_, nullptr);
            return keys->give_up(key_, std::forward<Take>(take));
        }

    private:
        AwaitedKeys* keys_;
        K key_;
    };
    // Awaits answers under the key from now until the hold goes.
    [[nodiscard]] Hold hold(K key) { return Hold(*this, std::move(key)); }

    // One more claim on the key. A first claim starts afresh: whatever an
    // earlier wait left under the key goes, and then the messages kept for
    // the key (file_or_keep) are filed, oldest first, as though they came now.
    void expect(const K& key)
    {
        expect(key, [] {});
    }
    // As expect, running also() in the same step once the key is claimed:
    // after what an earlier wait left under it went, and before the messages
    // kept for it are filed. What also() puts beside the key (the reply of
    // an order, its stake) is thus there for the first message filed under
    // it, however soon that comes. also() runs under the registry's lock, so
    // it must not come back into the registry.
    template <class Also>
    void expect(const K& key, Also&& also)
    {
        {
            std::lock_guard lock(mutex_);
            expect_locked(key, std::forward<Also>(also));
        }
        run_claim_hook(key);
    }
    // Gives up one claim; with the last one, what was filed goes.
    void give_up(const K& key)
    {
        give_up(key, [](bool) { return 0; });
    }
    // Gives up one claim and, in the same step and before anything goes,
    // runs take(last), where last tells that no claim on the key is left
    // after this one; returns what take returns. With keep, what was filed
    // under the key stays even after the last claim.
    template <class Take>
    auto give_up(const K& key, Take&& take, bool keep = false) -> decltype(take(true))
    {
        run_give_up_hook(key);
        std::lock_guard lock(mutex_);
        auto it = awaited_.find(key);
        const bool last = it == awaited_.end() || it->second <= 1;
        auto taken = take(last);
        run_taken_hook(key);
        if (it != awaited_.end() && --it->second == 0) {
            awaited_.erase(it);
            if (!keep && remove_)
                remove_(key);
        }
        return taken;
    }
    // Ends every claim on the key; what was filed goes.
    void forget(const K& key)
    {
        forget(key, [] { return 0; });
    }
    // As forget, running take() first in the same step; returns what it returns.
    template <class Take>
    auto forget(const K& key, Take&& take) -> decltype(take())
    {
        run_give_up_hook(key);
        std::lock_guard lock(mutex_);
        auto taken = take();
        run_taken_hook(key);
        forget_locked(key);
        return taken;
    }

    // What a step of file_each sees and does, under the registry's lock.
    class Step {
    public:
        bool awaited(const K& key) const { return keys_.awaited_.count(key) > 0; }
        // One more claim, as expect() gives.
        void expect(const K& key) { keys_.expect_locked(key); }

    private:
        friend class AwaitedKeys;
        explicit Step(AwaitedKeys& keys) : keys_(keys) {}
        AwaitedKeys& keys_;
    };
    // One step for a message that names several keys, one of them perhaps
    // learnt from another (an order's event names its position): when one
    // of the keys is awaited, runs file(step) under the registry's lock, so
    // that what it finds awaited stays so while it files and claims, and
    // returns true. When none is awaited yet, keeps file instead and returns
    // false: the first claim of any of the keys runs it, in that claim's
    // step. What is kept goes unrun once older than the bounds' age, or,
    // the oldest first, when more than their count would be kept; without
    // bounds nothing is. A kept file runs after the message has gone, so it
    // must own what it files.
    template <class File>
    bool file_or_keep(std::vector<K> keys, File&& file)
    {
        std::lock_guard lock(mutex_);
        Step step(*this);
        const bool awaited = std::any_of(keys.begin(), keys.end(), [&](const K& key) { return step.awaited(key); });
        if (awaited)
            file(step);
        else
            keep_locked(std::move(keys), std::forward<File>(file));
        return awaited;
    }
    // Ends every claim on each key that keys() lists, in one step: keys()
    // runs under the registry's lock, so that no key it would have found
    // comes in between the look and the forgetting.
    template <class Keys>
    void forget_each(Keys&& keys)
    {
        std::lock_guard lock(mutex_);
        for (const K& key : keys())
            forget_locked(key);
    }

    // Runs file() when the key is awaited, under the registry's lock; false,
    // running nothing, when nobody waits for it.
    template <class File>
    bool file(const K& key, File&& file)
    {
        std::lock_guard lock(mutex_);
        if (awaited_.count(key) == 0)
            return false;
        file();
        return true;
    }

    bool expected(const K& key) const
    {
        std::lock_guard lock(mutex_);
        return awaited_.count(key) > 0;
    }
    // How many keys are awaited.
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return awaited_.size();
    }
    // How many messages are kept for keys not awaited yet and still young
    // enough for a claim to file them.
    std::size_t kept() const
    {
        std::lock_guard lock(mutex_);
        const Clock::TimePoint now = Clock::instance().now();
        return static_cast<std::size_t>(
            std::count_if(early_.begin(), early_.end(), [&](const Early& e) { return young(e, now); }));
    }

    // Runs after each claim made by expect, outside the registry's lock:
    // the first moment at which a message filed under the key is taken, and
    // the claim's step is over. Lets a test file a message exactly then;
    // none by default.
    void at_claim(std::function<void(const K&)> hook)
    {
        std::lock_guard lock(mutex_);
        claim_hook_ = std::move(hook);
    }

    // Runs at each give-up (and forget) of a claim, before it and outside
    // the registry's lock: the moment a wait has ended and what came is not
    // yet taken. Lets a test file an answer exactly then; none by default.
    void at_give_up(std::function<void(const K&)> hook)
    {
        std::lock_guard lock(mutex_);
        give_up_hook_ = std::move(hook);
    }

    // Runs at each give-up (and forget) of a claim after what came is taken
    // and before the key goes, in the same step under the registry's lock,
    // so it must not come back into the registry. Were the take and the
    // going two steps, an answer filed between them would be accepted and
    // then go unseen with the key; a test files from another thread at this
    // moment and sees the filing find the registry busy, wait for the step's
    // end and be refused. None by default.
    void at_taken(std::function<void(const K&)> hook)
    {
        std::lock_guard lock(mutex_);
        taken_hook_ = std::move(hook);
    }
    // Whether some step of the registry is under way right now, without
    // waiting for it; never asked from inside a step (a hook above).
    bool busy() const
    {
        std::unique_lock lock(mutex_, std::try_to_lock);
        return !lock.owns_lock();
    }

private:
    // A message kept for keys that were not awaited when it came.
    struct Early {
        std::vector<K> keys;
        Clock::TimePoint came;
        std::function<void(Step&)> file;
    };
    bool young(const Early& e, Clock::TimePoint now) const
    {
        // Once the clock is set back, the age cannot be told: too old.
        return e.came <= now && now - e.came <= early_bounds_.age;
    }

    // Under the lock.
    void expect_locked(const K& key)
    {
        expect_locked(key, [] {});
    }
    template <class Also>
    void expect_locked(const K& key, Also&& also)
    {
        auto [it, first] = awaited_.try_emplace(key, 0);
        ++it->second;
        if (first && remove_)
            remove_(key);
        also();
        if (first)
            file_early_locked(key);
    }
    void keep_locked(std::vector<K> keys, std::function<void(Step&)> file)
    {
        if (early_bounds_.count == 0 || keys.empty())
            return;
        const Clock::TimePoint now = Clock::instance().now();
        early_.erase(std::remove_if(early_.begin(), early_.end(), [&](const Early& e) { return !young(e, now); }),
                     early_.end());
        while (early_.size() >= early_bounds_.count)
            early_.pop_front();
        early_.push_back(Early{std::move(keys), now, std::move(file)});
    }
    // Files what was kept for a key claimed for the first time. Each is
    // taken out before any runs: a file that claims another key (a
    // position an order's event names) files what was kept for that one
    // in turn, never the same message twice.
    void file_early_locked(const K& key)
    {
        if (early_.empty())
            return;
        const Clock::TimePoint now = Clock::instance().now();
        std::vector<Early> due;
        for (auto e = early_.begin(); e != early_.end();) {
            const bool stale = !young(*e, now);
            const bool named = std::find(e->keys.begin(), e->keys.end(), key) != e->keys.end();
            if (named && !stale)
                due.push_back(std::move(*e));
            e = named || stale ? early_.erase(e) : std::next(e);
        }
        Step step(*this);
        for (Early& e : due)
            e.file(step);
    }
    void forget_locked(const K& key)
    {
        awaited_.erase(key);
        if (remove_)
            remove_(key);
    }
    void run_taken_hook(const K& key) const
    {
        if (taken_hook_)
            taken_hook_(key);
    }
    void run_give_up_hook(const K& key) const
    {
        run_hook(give_up_hook_, key);
    }
    void run_claim_hook(const K& key) const
    {
        run_hook(claim_hook_, key);
    }
    // Runs a copy of `hook` (taken under the lock) outside the lock.
    void run_hook(const std::function<void(const K&)>& hook, const K& key) const
    {
        std::function<void(const K&)> copy;
        {
            std::lock_guard lock(mutex_);
            copy = hook;
        }
        if (copy)
            copy(key);
    }

    mutable std::mutex mutex_;
    std::map<K, std::size_t> awaited_;  // key -> claims on it
    const std::function<void(const K&)> remove_;
    const EarlyBounds early_bounds_;
    std::deque<Early> early_;  // oldest first
    std::function<void(const K&)> give_up_hook_;
    std::function<void(const K&)> claim_hook_;
    std::function<void(const K&)> taken_hook_;
};

// A keyed slot that keeps a reply only while someone waits for it (the rule
// of AwaitedKeys, for one slot). The waiter announces its key before it
// sends (expect) and ends its wait with finish, which withdraws its claim
// and takes the reply in one step; the dispatcher files a reply only under
// a key still expected.
template <class K, class V = Json>
class AwaitedSlot : public KeyedSlot<K, V> {
    using Base = KeyedSlot<K, V>;

public:
    void expect(const K& key) { keys_.expect(key); }
    // Files the reply when its key is expected, after `also` (run in the
    // same step; nothing is filed when it throws). False, and nothing kept,
    // when nobody expects the key.
    template <class Also>
    bool file(const K& key, V reply, Also&& also)
    {
        return keys_.file(key, [&] {
            also(reply);
            Base::set(key, std::move(reply));
        });
    }
    bool file(const K& key, V reply)
    {
        return file(key, std::move(reply), [](const V&) {});
    }
    // As file, keeping the first reply filed under the key: where later
    // messages share a request's key (a stream's updates), its wait takes
    // the reply to the request. False, and nothing kept, for a later one.
    bool file_first(const K& key, V reply)
    {
        bool filed = false;
        keys_.file(key, [&] {
            if (Base::contains(key))
                return;
            Base::set(key, std::move(reply));
            filed = true;
        });
        return filed;
    }
    // Ends one wait for the key: the reply when one came, also one filed the
    // moment the wait ended; taken out of the slot with the key's last
    // claim, or left in it with `keep`.
    std::optional<V> finish(const K& key, bool keep = false)
    {
        return keys_.give_up(
            key, [&](bool last) { return last && !keep ? Base::take(key) : Base::get(key); }, keep);
    }
    // Waits (as wait_for) for the reply of a key expected before its request
    // went out, then finishes the wait: what came, also at the deadline.
    template <class Rep, class Period>
    std::optional<V> await(const K& key, std::chrono::duration<Rep, Period> timeout)
    {
        Base::wait_for(key, timeout);
        return finish(key);
    }
    bool expected(const K& key) const { return keys_.expected(key); }
    std::size_t expected_count() const { return keys_.size(); }
    // See AwaitedKeys::at_give_up.
    void at_give_up(std::function<void(const K&)> hook) { keys_.at_give_up(std::move(hook)); }

private:
    AwaitedKeys<K> keys_{[this](const K& key) { Base::erase(key); }};
};

}  // namespace platform
