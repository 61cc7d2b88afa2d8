#pragma once
// The registry of a broker client's live connection states, keyed by the
// connection id (the WebSocketApp's id: a process-wide counter, never
// reused). The connection object owns the state of each link it starts; the
// registry only finds a live state by id and forgets it when the state goes,
// so no entry outlives its owner and a new link never inherits an old one's
// session, flags, balances or counter.
//
// Keep one per client for the whole process (never destroyed: states may
// outlive every other object at exit).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

template <class State>
class ConnectionRegistry {
public:
    // what: how errors name a connection of this client ("Quotex connection").
    explicit ConnectionRegistry(std::string what) : what_(std::move(what)) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Makes the state State(id, args...) of a new link and registers it,
    // replacing an entry under the same id. The entry goes with the state.
    template <class... Args>
    std::shared_ptr<State> create(std::uint64_t id, Args&&... args)
    {
        std::shared_ptr<State> state(new State(id, std::forward<Args>(args)...), [this](State* gone) {
            const std::uint64_t gone_id = gone->id;
            delete gone;
            forget_expired(gone_id);
        });
        std::lock_guard lock(mutex_);
        states_[id] = state;
        return state;
    }
    // The live state of a connection id; nullptr when there is none.
    std::shared_ptr<State> find(std::uint64_t id) const
    {
        std::lock_guard lock(mutex_);
        auto it = states_.find(id);
        return it == states_.end() ? nullptr : it->second.lock();
    }
    // Forgets a connection id; false when it had no entry.
    bool remove(std::uint64_t id)
    {
        std::lock_guard lock(mutex_);
        return states_.erase(id) > 0;
    }
    // The ids with a live entry, ascending.
    std::vector<std::uint64_t> ids() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> out;
        for (const auto& [id, weak] : states_)
            if (!weak.expired())
                out.push_back(id);
        return out;
    }
    // The next request id of a connection; throws std::out_of_range
    // (changing nothing) for an id without a live entry.
    std::string get_req_id(std::uint64_t id) const
    {
        const std::shared_ptr<State> state = find(id);
        if (!state)
            throw std::out_of_range("no " + what_ + " with the id " + std::to_string(id));
        return state->get_req_id();
    }

private:
    // Drops the entry of a state that has just gone, unless a live state
    // took its place meanwhile.
    void forget_expired(std::uint64_t id)
    {
        std::lock_guard lock(mutex_);
        auto it = states_.find(id);
        if (it != states_.end() && it->second.expired())
            states_.erase(it);
    }

    const std::string what_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::weak_ptr<State>> states_;
};

}  // namespace platform
