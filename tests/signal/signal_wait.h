#pragma once
// Waiting helpers for the receiver tests: the GUI thread's event loop keeps
// running (queued signals arrive) until a condition holds or a deadline passes.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace signal_test {

// Sleeps in the event loop between two looks at the condition: it wakes for
// each queued signal and at least every few milliseconds for a condition no
// event announces (a broker's log line). A waiter that spun instead would
// take a processor from the very threads it waits for on a loaded machine.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace signal_test
