#pragma once
// Records the boxes of ui_function::message_box instead of showing them,
// with the thread each one was shown on. Restores the presenter on exit.
#include "ui_function.hpp"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <mutex>
#include <vector>

namespace startup_test {

struct ShownBox {
    ui_function::MessageBoxRequest request;
    QThread* thread = nullptr;
};

class BoxRecorder {
public:
    BoxRecorder()
    {
        previous_ = ui_function::set_presenter([this](const ui_function::MessageBoxRequest& r) {
            std::lock_guard lock(mutex_);
            boxes_.push_back({r, QThread::currentThread()});
        });
    }
    ~BoxRecorder() { ui_function::set_presenter(previous_); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<ShownBox> boxes() const
    {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::size_t count() const { return boxes().size(); }
    // Runs the GUI event loop until n boxes were shown; false at the deadline.
    bool wait_for(std::size_t n, int timeout_ms = 10000)
    {
        return QTest::qWaitFor([&] { return count() >= n; }, timeout_ms);
    }

private:
    mutable std::mutex mutex_;
    std::vector<ShownBox> boxes_;
    ui_function::Presenter previous_;
};

}  // namespace startup_test
