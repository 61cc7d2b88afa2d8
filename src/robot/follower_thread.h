#pragma once
// The frame of the copy-trade follower's threads: one record per thread, the
// body run once under the error-recording wrapper, a stop request that ends
// every wait of the body at once, and the martingale lock of a thread that
// was given one released on every road out. FollowerThreads keeps the
// threads that nobody else owns and stops them at process exit.
#include "platform/json.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace robot {

class MartingaleTicket;

class FollowerThread : public QThread {
public:
    // `where` names the body in error reports.
    FollowerThread(platform::Json js, std::string where);
    // Never destroyed while running: asks the body to stop and waits for it.
    ~FollowerThread() override;

    // Asks the body to end: every wait of the body ends at once, and the
    // body returns at its next check. Any thread may call it.
    void stop();
    bool stopped() const { return stop_.load(); }

    // The martingale lock that the starter set for this thread; given before
    // start(). Released through its ticket once the body has ended, on every
    // road out; a thread without a ticket releases none.
    void hold_martingale_lock(std::shared_ptr<MartingaleTicket> ticket) { ticket_ = std::move(ticket); }
    std::shared_ptr<MartingaleTicket> martingale_ticket() const { return ticket_; }

    // The record the thread was created with.
    const platform::Json js;

protected:
    // The thread's job; errors go to the error-recording wrapper.
    virtual void body() = 0;
    void run() final;

    // Sleeps up to `d`; false when a stop request ended the sleep.
    bool pause(std::chrono::milliseconds d);
    // The stop flag, for waits that look at it themselves (follower maps).
    const std::atomic<bool>& stop_flag() const { return stop_; }

private:
    const std::string where_;
    std::shared_ptr<MartingaleTicket> ticket_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// The follower threads that run on their own (those the leader feed starts):
// started here, deleted once finished, and stopped at process exit.
class FollowerThreads {
public:
    static FollowerThreads& instance();

    // Takes the thread, starts it and keeps it until it has finished.
    void start(std::unique_ptr<FollowerThread> thread);
    // Threads still running.
    std::size_t running();
    // Waits until every thread started so far has ended, up to `limit` (or
    // `deadline`) for them all. True when all did.
    bool wait_all(std::chrono::milliseconds limit);
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    // Asks every thread to stop and waits for each up to `limit`; the ones
    // that ended are let go. True when all ended.
    bool stop_all(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    FollowerThreads();
    void reap_locked();

    std::mutex mutex_;
    std::vector<std::shared_ptr<FollowerThread>> threads_;
};

// A whole number of seconds from a setting (at least 1).
std::chrono::seconds follower_setting_seconds(const char* key);

}  // namespace robot
