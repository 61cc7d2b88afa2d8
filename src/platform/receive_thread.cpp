#include "platform/receive_thread.h"

namespace platform {

void ReceiveThread::start(std::shared_ptr<void> keep_alive, std::function<void()> body)
{
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return;
        started_ = true;
    }
    // The thread may outlive this object's owner only through keep_alive,
    // which must own the ReceiveThread too.
    std::thread([this, keep_alive = std::move(keep_alive), body = std::move(body)] {
        {
            std::lock_guard lock(mutex_);
            id_ = std::this_thread::get_id();
        }
        body();
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        cv_.notify_all();
    }).detach();
}

bool ReceiveThread::wait_finished(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The thread itself (its last owner let go in a handler) cannot wait
    // for its own end.
    if (started_ && !finished_ && id_ == std::this_thread::get_id())
        return false;
    return cv_.wait_for(lock, timeout, [&] { return !started_ || finished_; });
}

bool ReceiveThread::running() const
{
    std::lock_guard lock(mutex_);
    return started_ && !finished_;
}

bool ReceiveThread::on_this_thread() const
{
    std::lock_guard lock(mutex_);
    return started_ && !finished_ && id_ == std::this_thread::get_id();
}

}  // namespace platform
