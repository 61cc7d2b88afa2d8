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

namespace platform {

class ExitHooks {
public:
    using Id = std::uint64_t;
    static ExitHooks& instance();

    // Registers fn; returns an id for remove().
    Id add(std::function<void()> fn);
    // Registers fn to run only while owner is alive; the owner is kept alive
    // while its hook runs.
    Id add(std::weak_ptr<void> owner, std::function<void()> fn);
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

}  // namespace platform
