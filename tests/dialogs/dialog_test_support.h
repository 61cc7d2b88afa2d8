#pragma once
// Helpers for driving modal dialogs offscreen: a dialog's exec() blocks its
// caller, so the test hands over what to do once the dialog is shown.
#include "support/test_env.h"

#include "global_value.h"
#include "login_object.h"
#include "ui_function.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialog_test {

// Runs `step` once on the next shown dialog of type T, from inside that
// dialog's own event loop. One-shot; register the next step from inside.
template <class T>
class NextDialog : public QObject {
public:
    explicit NextDialog(std::function<void(T*)> step) : step_(std::move(step)) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !fired_) {
            if (T* dialog = qobject_cast<T*>(watched)) {
                fired_ = true;
                qApp->removeEventFilter(this);
                QPointer<T> guard(dialog);
                QTimer::singleShot(0, dialog, [this, guard] {
                    if (guard)
                        step_(guard.data());
                    deleteLater();
                });
            }
        }
        return false;
    }

private:
    std::function<void(T*)> step_;
    bool fired_ = false;
};

template <class T>
void on_next(std::function<void(T*)> step)
{
    new NextDialog<T>(std::move(step));
}

// Runs `step` on every dialog of type T shown while it exists, from inside
// that dialog's own event loop: for a dialog that may open another.
template <class T>
class EveryDialog : public QObject {
public:
    explicit EveryDialog(std::function<void(T*)> step) : step_(std::move(step)) { qApp->installEventFilter(this); }
    ~EveryDialog() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (T* dialog = qobject_cast<T*>(watched)) {
                QPointer<T> guard(dialog);
                QTimer::singleShot(0, dialog, [this, guard] {
                    if (guard)
                        step_(guard.data());
                });
            }
        }
        return false;
    }

private:
    std::function<void(T*)> step_;
};

// Counts the dialogs of type T shown while it exists.
template <class T>
class ShownDialogs : public QObject {
public:
    ShownDialogs() { qApp->installEventFilter(this); }
    ~ShownDialogs() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<T*>(watched))
            ++count;
        return false;
    }
    int count = 0;
};

template <class W>
W* child(QObject* parent, const char* name)
{
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << "no child " << name;
    return w;
}

// Records the error and notice boxes of ui_function::message_box instead of
// showing them.
class BoxRecorder {
public:
    BoxRecorder()
    {
        previous_ = ui_function::set_presenter(
            [this](const ui_function::MessageBoxRequest& request) { requests.push_back(request); });
    }
    ~BoxRecorder() { ui_function::set_presenter(previous_); }
    std::vector<ui_function::MessageBoxRequest> requests;

private:
    ui_function::Presenter previous_;
};

// An isolated environment whose Qt settings store lies in its own folder.
class DialogEnv {
public:
    DialogEnv()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env.path("config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, env.path("config"));
    }
    test_support::TestEnv env;
};

inline void set_broker(const std::string& name)
{
    global_value::state().login_session->broker_name.set(name);
}

}  // namespace dialog_test
