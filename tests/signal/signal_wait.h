#pragma once
// Waiting helpers for the receiver tests: the GUI thread's event loop keeps
// running (queued signals arrive) until a condition holds or a deadline passes.
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

namespace signal_test {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace signal_test
