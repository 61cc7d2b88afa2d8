#include "platform/exit_hooks.h"

#include "platform/logging.h"

#include <QCoreApplication>
#include <QPointer>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {
constexpr std::string_view kLogger = "platform.exit_hooks";
}

struct ExitHooks::Impl {
    struct Entry {
        Id id;
        bool owned;
        std::weak_ptr<void> owner;
        std::function<void(Deadline)> fn;
    };

    mutable std::mutex mutex;
    std::vector<Entry> entries;  // oldest first
    Id next_id = 1;
    QPointer<QCoreApplication> connected_app;
};

ExitHooks& ExitHooks::instance()
{
    // Never destroyed: a hook abandoned at its deadline may still be running
    // while static objects are torn down.
    static ExitHooks* hooks = new ExitHooks;
    return *hooks;
}

ExitHooks::Impl& ExitHooks::impl() const
{
    static Impl* state = new Impl;
    return *state;
}

namespace {

// A hook without a use for its deadline, as one that takes it.
std::function<void(ExitHooks::Deadline)> taking_a_deadline(std::function<void()> fn)
{
    if (!fn)
        return {};
    return [fn = std::move(fn)](ExitHooks::Deadline) { fn(); };
}

}  // namespace

ExitHooks::Id ExitHooks::add(std::function<void()> fn)
{
    Impl& s = impl();
    std::lock_guard lock(s.mutex);
    const Id id = s.next_id++;
    s.entries.push_back({id, false, {}, taking_a_deadline(std::move(fn))});
    return id;
}

ExitHooks::Id ExitHooks::add(std::weak_ptr<void> owner, std::function<void()> fn)
{
    return add(std::move(owner), taking_a_deadline(std::move(fn)));
}

ExitHooks::Id ExitHooks::add(std::weak_ptr<void> owner, std::function<void(Deadline)> fn)
{
    Impl& s = impl();
    std::lock_guard lock(s.mutex);
    const Id id = s.next_id++;
    s.entries.push_back({id, true, std::move(owner), std::move(fn)});
    return id;
}

void ExitHooks::remove(Id id)
{
    Impl& s = impl();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.entries, [id](const Impl::Entry& e) { return e.id == id; });
}

std::size_t ExitHooks::size() const
{
    Impl& s = impl();
    std::lock_guard lock(s.mutex);
    return s.entries.size();
}

namespace {

// What a hook's thread and run_all share; the thread holds it too, so an
// abandoned thread never touches freed memory.
struct HookRun {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};

void run_one(std::function<void(ExitHooks::Deadline)> fn, std::shared_ptr<void> keep_owner,
             std::chrono::milliseconds deadline)
{
    const ExitHooks::Deadline abandoned_at = std::chrono::steady_clock::now() + deadline;
    // What the hook's waits may take: the rest of its time is for returning.
    const ExitHooks::Deadline waits_over_at = abandoned_at - deadline / 10;
    auto run = std::make_shared<HookRun>();
    std::thread worker([run, fn = std::move(fn), keep_owner = std::move(keep_owner), waits_over_at]() mutable {
        try {
            fn(waits_over_at);
        } catch (const std::exception& e) {
            log::error(kLogger, std::string("exit hook failed: ") + e.what());
        } catch (...) {
            log::error(kLogger, "exit hook failed with an unknown error");
        }
        // Release what the hook holds before telling run_all, so an owner
        // whose last reference is here ends on this thread, inside the wait.
        fn = nullptr;
        keep_owner.reset();
        {
            std::lock_guard lock(run->mutex);
            run->done = true;
        }
        run->done_cv.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(run->mutex);
        finished = run->done_cv.wait_until(lock, abandoned_at, [&] { return run->done; });
    }
    if (finished) {
        worker.join();
        return;
    }
    // A hook stuck on a dead peer or a lost lock cannot be cancelled from
    // outside in C++, and joining it would hang the exit it is meant to tidy
    // up. Detaching lets the process end; the thread owns everything it
    // touches (the hook, its owner, the shared flag), and the process exit
    // ends it.
    log::error(kLogger, "exit hook did not finish in time; leaving it behind");
    worker.detach();
}

}  // namespace

void ExitHooks::run_all(std::chrono::milliseconds per_hook_deadline)
{
    std::vector<Impl::Entry> entries;
    {
        Impl& s = impl();
        std::lock_guard lock(s.mutex);
        entries.swap(s.entries);
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::shared_ptr<void> owner;
        if (it->owned) {
            owner = it->owner.lock();
            if (!owner)
                continue;
        }
        if (!it->fn)
            continue;
        try {
            run_one(std::move(it->fn), std::move(owner), per_hook_deadline);
        } catch (const std::exception& e) {
            // std::thread can fail to start (resources exhausted); the other
            // hooks still get their turn.
            log::error(kLogger, std::string("exit hook not run: ") + e.what());
        }
    }
}

bool ExitHooks::install_on_about_to_quit()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    Impl& s = impl();
    std::lock_guard lock(s.mutex);
    if (s.connected_app == app)
        return true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { ExitHooks::instance().run_all(); });
    s.connected_app = app;
    return true;
}

}  // namespace platform
