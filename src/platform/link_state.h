#pragma once
// Whether a link to a broker (one connection) is open, as the reply slots
// of that connection see it: closing the link ends at once every wait on
// the slots that watch it, so a waiter never runs to its deadline for a
// reply that can no longer come.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class LinkState {
public:
    LinkState();
    LinkState(const LinkState&) = delete;
    LinkState& operator=(const LinkState&) = delete;

    // Marks the link closed and wakes every waiter of the slots that watch
    // it: waits begun before, and waits begun while it stays closed, end
    // without a value (a value already stored is still returned). Never call
    // it from inside a slot's write().
    void close();
    // A new link (a new socket) after a close: waits begun from now on wait
    // for their reply again; those begun before the close stay ended. A wait
    // that begins after both (its request sent on the old link) sees neither
    // and runs to its value or its deadline.
    void open();
    bool closed() const;

private:
    friend class LinkWatch;
    struct Core {
        std::atomic<bool> closed{false};
        std::atomic<std::uint64_t> closes{0};
        std::mutex mutex;  // guards the wakers, held while they run
        std::map<std::uint64_t, std::function<void()>> wakers;
        std::uint64_t next_id = 1;
    };
    std::shared_ptr<Core> core_;
};

// A slot's tie to the link it watches; without one, nothing ends a wait but
// its value or its deadline. Used by the slot types, not by their users.
class LinkWatch {
public:
    LinkWatch() = default;
    ~LinkWatch() { unwatch(); }
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // Watches `link` (instead of any earlier one); `wake` must wake the
    // slot's waiters after taking the lock they check under, so that a
    // waiter between its check and its sleep cannot miss the close. Set up
    // before the first wait.
    void watch(const LinkState& link, std::function<void()> wake);
    void unwatch();
    // Taken as a wait begins, and checked with ended() under the slot's lock.
    std::uint64_t mark() const;
    // True when the link is closed, or closed at any time after `mark` was
    // taken; always false without a link.
    bool ended(std::uint64_t mark) const;

private:
    std::shared_ptr<LinkState::Core> core_;
    std::uint64_t id_ = 0;
};

}  // namespace platform
