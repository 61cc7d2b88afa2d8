#include "platform/link_state.h"

#include <utility>

namespace platform {

LinkState::LinkState() : core_(std::make_shared<Core>()) {}

void LinkState::close()
{
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    core_->closes.fetch_add(1);
    // Under the registry's lock: a slot that stops watching waits for this,
    // so no waker runs on a slot being destroyed.
    for (const auto& [id, wake] : core_->wakers)
        wake();
}

void LinkState::open()
{
    std::lock_guard lock(core_->mutex);
    core_->closed = false;
}

bool LinkState::closed() const { return core_->closed.load(); }

void LinkWatch::watch(const LinkState& link, std::function<void()> wake)
{
    unwatch();
    std::lock_guard lock(link.core_->mutex);
    id_ = link.core_->next_id++;
    link.core_->wakers.emplace(id_, std::move(wake));
    core_ = link.core_;
}

void LinkWatch::unwatch()
{
    if (!core_)
        return;
    {
        std::lock_guard lock(core_->mutex);
        core_->wakers.erase(id_);
    }
    core_.reset();
    id_ = 0;
}

std::uint64_t LinkWatch::mark() const { return core_ ? core_->closes.load() : 0; }

bool LinkWatch::ended(std::uint64_t mark) const
{
    return core_ && (core_->closed.load() || core_->closes.load() != mark);
}

}  // namespace platform
