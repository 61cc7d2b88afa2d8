#pragma once
// The broker calls of the window's slots (closing a client, switching its
// account, reading its balance), run off the GUI thread. They run one after
// another in the order the slots asked for them, on one thread of their own.
// A slot waits for its call only a moment (setting
// "window/broker_wait_milliseconds"): a call done by then goes on in the
// slot as before; a later one goes on, in the same order, on the GUI thread
// once the call is done. So the window never freezes while the broker link
// is down, and every step still follows the call it needs.
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace DuraZavuzovi {

class BrokerCalls : public QThread {
    Q_OBJECT
public:
    // Continuations that do not run within the slot run on `receiver`'s
    // thread, and only while the receiver exists.
    explicit BrokerCalls(QObject* receiver);
    // Drops the calls not yet begun and waits for the one that runs (every
    // broker call has a deadline of its own).
    ~BrokerCalls() override;

    // Runs `call` on the calls' thread after those asked for before it; then
    // `then` with its result (or rethrowing its error), within this call when
    // the broker answered in a moment, else later on the receiver's thread
    // inside the error-recording wrapper named `where`. Call from the
    // receiver's thread.
    template <class R>
    void call(const char* where, std::function<R()> call, std::function<void(R)> then);
    void call(const char* where, std::function<void()> call, std::function<void()> then);

    // Whether a call is queued, running, or waits to go on.
    bool busy() const;
    // How long a slot waits for its call.
    static std::chrono::milliseconds moment();

protected:
    void run() override;

private:
    struct Job {
        std::function<void()> work;    // on the calls' thread; never throws
        std::function<void()> go_on;   // on the receiver's thread
        std::function<void()> later;   // go_on, posted once the call is done
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool deferred = false;
    };
    void submit(const char* where, std::shared_ptr<Job> job);

    QObject* receiver_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Job>> queue_;
    int open_ = 0;  // jobs asked for whose continuation has not run yet
    bool stopping_ = false;
};

template <class R>
void BrokerCalls::call(const char* where, std::function<R()> fn, std::function<void(R)> then)
{
    auto result = std::make_shared<std::optional<R>>();
    auto error = std::make_shared<std::exception_ptr>();
    auto job = std::make_shared<Job>();
    job->work = [fn = std::move(fn), result, error] {
        try {
            result->emplace(fn());
        } catch (...) {
            *error = std::current_exception();
        }
    };
    job->go_on = [then = std::move(then), result, error] {
        if (*error)
            std::rethrow_exception(*error);
        then(std::move(**result));
    };
    submit(where, std::move(job));
}

inline void BrokerCalls::call(const char* where, std::function<void()> fn, std::function<void()> then)
{
    call<bool>(
        where,
        [fn = std::move(fn)] {
            fn();
            return true;
        },
        [then = std::move(then)](bool) {
            if (then)
                then();
        });
}

}  // namespace DuraZavuzovi
