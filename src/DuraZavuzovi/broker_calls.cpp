/*
 * Passes jobs from the slots to one worker thread and settles on which side each continuation
 * runs. The object's mutex guards the queue, the count of open jobs and the stop flag; each job's
 * own mutex guards its done and deferred flags. Jobs move only once the thread has been started.
 */
#include "DuraZavuzovi/broker_calls.h"

#include "global_value.h"
#include "platform/settings.h"

#include <QMetaObject>
#include <QString>

namespace DuraZavuzovi {

BrokerCalls::BrokerCalls(QObject* receiver) : receiver_(receiver)
{
    setObjectName(QStringLiteral("BrokerCalls"));
}

BrokerCalls::~BrokerCalls()
{
    {
        // Set under the lock, so the worker cannot miss the flag between testing its condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    cv_.notify_all();
    // The worker uses this object's members, so it must have ended before they are destroyed.
    wait();
}

std::chrono::milliseconds BrokerCalls::moment()
{
    const int ms = platform::settings::int_value(QStringLiteral("window/broker_wait_milliseconds"));
    return std::chrono::milliseconds(ms >= 0 ? ms : 0);
}

bool BrokerCalls::busy() const
{
    std::lock_guard lock(mutex_);
    return open_ > 0;
}

void BrokerCalls::submit(const char* where, std::shared_ptr<Job> job)
{
    bool earlier_open = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // A call asked for while an earlier one has not gone on yet goes on
        // after it, whatever it takes.
        earlier_open = open_ > 0;
        ++open_;
        queue_.push_back(job);
    }
    cv_.notify_all();
    {
        std::unique_lock lock(job->mutex);
        if (!earlier_open)
            job->cv.wait_for(lock, moment(), [&] { return job->done; });
        // The job's mutex is held from this test until deferred is set, and the worker sets done
        // and reads deferred under it, so just one side runs the continuation.
        if (!job->done) {
            // The calls' thread hands the rest to the receiver once done.
            job->later = [this, job, name = std::string(where)] {
                {
                    // Counted off before the continuation runs, so a call it submits does not see
                    // this job as an earlier open one.
                    std::lock_guard open_lock(mutex_);
                    --open_;
                }
                global_value::guarded(name, [&] { job->go_on(); });
            };
            job->deferred = true;
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        --open_;
    }
    job->go_on();
}

void BrokerCalls::run()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job = queue_.front();
            queue_.pop_front();
        }
        // Runs with no lock held, so slots can still queue jobs during a slow call.
        job->work();
        bool deferred = false;
        {
            std::lock_guard lock(job->mutex);
            job->done = true;
            deferred = job->deferred;
        }
        job->cv.notify_all();
        if (deferred)
            QMetaObject::invokeMethod(receiver_, [job] { job->later(); }, Qt::QueuedConnection);
    }
}

}  // namespace DuraZavuzovi
