#pragma once
// One look for the program's error and notice boxes, and the application icon.
// message_box may be called from any thread: the box is always created and
// shown on the GUI thread; a call from another thread returns at once.
// (Named .hpp: the build takes every "ui_*.h" include for a form generated
// from a .ui file.)
#include <QIcon>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QAbstractButton;
class QWidget;

namespace ui_function {

inline constexpr const char* kMessageBoxStyle =
    "font: bold; font-size:20px; color: white; background-color: rgb(30, 36, 47)";

using ButtonFunction = std::function<void(QAbstractButton*)>;

// Everything a box shows; handed whole to the GUI thread.
struct MessageBoxRequest {
    QString WindowTitle;
    QString title;
    QString info;
    QMessageBox::Icon icon = QMessageBox::Critical;
    ButtonFunction buttonfunction;
};

// Shows a request; always called on the GUI thread. The default builds the
// box with build_message_box and runs it modally.
using Presenter = std::function<void(const MessageBoxRequest&)>;
// Replaces the presenter (nullptr restores the default); returns the old one.
// Tests install one that records the requests instead of showing them.
Presenter set_presenter(Presenter presenter);

// While one exists, no box is shown, a box already on its way to the GUI
// thread included: its texts go to the console instead. The main window
// holds the boxes while its close waits for the trades in flight, so the
// program asks nothing on its way out (a modal box would hold that wait).
class BoxesHeld {
public:
    BoxesHeld();
    ~BoxesHeld();
    BoxesHeld(const BoxesHeld&) = delete;
    BoxesHeld& operator=(const BoxesHeld&) = delete;
};
// Whether a BoxesHeld exists; the window's own boxes ask it too.
bool boxes_held();

void message_box(const QString& WindowTitle = QString(), const QString& title = QString(),
                 const QString& info = QString(), QMessageBox::Icon icon = QMessageBox::Critical,
                 ButtonFunction buttonfunction = nullptr);

// The box as the default presenter shows it: no parent, the style sheet, the
// texts, one Ok button, the icon, the button callback and the window icon.
std::unique_ptr<QMessageBox> build_message_box(const MessageBoxRequest& request);

// The application icon, decoded anew from the embedded logo on every call.
QIcon application_icon();

// Gives the window the application icon. The base64 text, the decoded bytes
// and the decoded image stay on the window as the dynamic properties
// "imageCat_base64encoded", "imageCat_QByteArr" and "imageCat_QImage".
void set_icon(QWidget* window);

}  // namespace ui_function
