#pragma once
// What a broker's connection object knows of its current link: the
// WebSocket client of its last start, that link's connection id and state,
// replaced together at each start, and the accessors every client offers on
// them. The state stays readable after the link closed (session, balances).
//
// Client derives from platform::WebSocketLink; only replace_link needs its
// full type.
#include "platform/websocket_link.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

template <class Client, class State>
class CurrentLink {
public:
    // The application object of the current client; nullptr before any start.
    WebSocketApp* websocket() const
    {
        const auto core = current_core();
        return core ? &core->wss() : nullptr;
    }
    // Whether the current client's receive thread runs.
    bool websocket_alive() const
    {
        const auto core = current_core();
        return core && core->running();
    }
    std::shared_ptr<Client> websocket_client() const
    {
        std::lock_guard lock(link_mutex_);
        return client_;
    }
    // The current connection id; none before any start.
    std::optional<std::uint64_t> object_id() const
    {
        std::lock_guard lock(link_mutex_);
        return id_;
    }
    // The state of the current link; nullptr before any start.
    std::shared_ptr<State> state() const
    {
        std::lock_guard lock(link_mutex_);
        return state_;
    }

protected:
    CurrentLink() = default;
    ~CurrentLink() = default;

    // Makes `client` with its state the current link; returns the client it
    // replaces (nullptr on the first start).
    std::shared_ptr<Client> replace_link(std::shared_ptr<Client> client, std::shared_ptr<State> state)
    {
        std::lock_guard lock(link_mutex_);
        id_ = state->id;
        state_ = std::move(state);
        core_ = client;
        client_.swap(client);
        return client;
    }
    // Lets go of the current link's state when it is the one of `id`; false
    // when it is not (or none is held).
    bool forget_state(std::uint64_t id)
    {
        std::lock_guard lock(link_mutex_);
        if (!state_ || state_->id != id)
            return false;
        state_.reset();
        return true;
    }

private:
    std::shared_ptr<WebSocketLinkCore> current_core() const
    {
        std::lock_guard lock(link_mutex_);
        return core_;
    }

    mutable std::mutex link_mutex_;  // guards the four below
    std::shared_ptr<Client> client_;
    std::shared_ptr<WebSocketLinkCore> core_;  // the same client, as its core
    std::optional<std::uint64_t> id_;
    std::shared_ptr<State> state_;
};

}  // namespace platform
