#pragma once
// The receive thread of one broker link: a detached thread that runs the
// link's loop (WebSocketApp::run_forever and whatever the client does
// around it) and keeps the link's owner alive until the loop is over, so
// that a client dropped by everyone else still ends its loop cleanly. Its
// owner can wait for it with a deadline and can tell whether code runs on it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class ReceiveThread {
public:
    // Runs body once on a new thread, holding keep_alive until body
    // returns. A second call does nothing.
    void start(std::shared_ptr<void> keep_alive, std::function<void()> body);
    // Waits until the thread has ended; true when it has (or never started).
    // On the thread itself it returns false at once.
    bool wait_finished(std::chrono::milliseconds timeout) const;
    // Started and not yet ended.
    bool running() const;
    // Whether the calling thread is this receive thread.
    bool on_this_thread() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool started_ = false;
    bool finished_ = false;
    std::thread::id id_;
};

}  // namespace platform
