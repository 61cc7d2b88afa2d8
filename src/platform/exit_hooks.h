#pragma once
// Work to run once at normal process exit (QCoreApplication::aboutToQuit, or
// run_all() called by hand), newest registration first, each under try/catch.
// A hook may hold a weak reference to its owner: when the owner is gone the
// hook is skipped. Exit never hangs on a hook longer than its deadline.
// Hooks run on a helper thread, so they must not touch objects that live on
// one thread only (widgets); closing sockets, stopping loops and flushing
// files are what they are for.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

class ExitHooks {
public:
    using Id = std::uint64_t;
    using Deadline = std::chrono::steady_clock::time_point;
    static ExitHooks& instance();

    // Registers fn; returns an id for remove().
    Id add(std::function<void()> fn);
    // Registers fn to run only while owner is alive; the owner is kept alive
    // while its hook runs.
    Id add(std::weak_ptr<void> owner, std::function<void()> fn);
    // The same for a hook that waits: it is handed the moment by which its
    // waits must be over, a tenth of its time before it would be abandoned,
    // so that it has ended when run_all goes on.
    Id add(std::weak_ptr<void> owner, std::function<void(Deadline)> fn);
    void remove(Id id);
    std::size_t size() const;

    // Runs every hook once, newest first, and empties the registry. Each hook
    // runs on a helper thread and is abandoned after per_hook_deadline.
    // Hooks added while run_all runs are kept for the next run.
    void run_all(std::chrono::milliseconds per_hook_deadline = std::chrono::seconds(5));
    // Connects run_all to QCoreApplication::aboutToQuit (call once in main,
    // after the application object exists). Further calls for the same
    // application object change nothing; false when there is no application.
    bool install_on_about_to_quit();

private:
    ExitHooks() = default;
    struct Impl;
    Impl& impl() const;
};

// The exit-time hook of one object (a broker connection's logout, say):
// registered at most once, withdrawn by withdraw() or when the holder goes.
class OwnedExitHook {
public:
    OwnedExitHook() = default;
    ~OwnedExitHook() { withdraw(); }
    OwnedExitHook(const OwnedExitHook&) = delete;
    OwnedExitHook& operator=(const OwnedExitHook&) = delete;

    // Registers fn(owner) to run at exit while the owner lives; false (and
    // nothing registered) when a hook is registered already or the owner is
    // not held by a shared_ptr.
    template <class T, class Fn>
    bool add_once(const std::weak_ptr<T>& owner, Fn fn)
    {
        std::lock_guard lock(mutex_);
        if (id_ || owner.expired())
            return false;
        id_ = ExitHooks::instance().add(owner, [owner, fn = std::move(fn)] {
            if (auto self = owner.lock())
                fn(*self);
        });
        return true;
    }
    void withdraw()
    {
        std::optional<ExitHooks::Id> id;
        {
            std::lock_guard lock(mutex_);
            id.swap(id_);
        }
        if (id)
            ExitHooks::instance().remove(*id);
    }

private:
    std::mutex mutex_;
    std::optional<ExitHooks::Id> id_;
};

}  // namespace platform
