#include "ui_function.hpp"

#include "image.h"
#include "platform/logging.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace ui_function {

namespace {

std::mutex g_presenter_mutex;
Presenter g_presenter;  // empty: the default
std::atomic<int> g_holds{0};

void default_presenter(const MessageBoxRequest& request)
{
    std::unique_ptr<QMessageBox> box = build_message_box(request);
    std::fputs("doign mes\n", stdout);
    std::fflush(stdout);
    box->exec();
}

Presenter current_presenter()
{
    std::lock_guard lock(g_presenter_mutex);
    return g_presenter ? g_presenter : Presenter(default_presenter);
}

void print_on_console(const MessageBoxRequest& request)
{
    const std::string text = platform::log::mask_secrets(
        (request.WindowTitle + QStringLiteral(": ") + request.title + QLatin1Char('\n') + request.info).toStdString());
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

// On the GUI thread.
void present(const MessageBoxRequest& request)
{
    if (boxes_held()) {
        std::fputs("a box is not shown while the program closes:\n", stdout);
        print_on_console(request);
        return;
    }
    current_presenter()(request);
}

struct DecodedIcon {
    QByteArray base64;
    QByteArray bytes;
    QImage image;
    QIcon icon;
};

// The logo is decoded on every call on purpose: nothing is cached, so a
// failing decode shows up as an empty icon on that window only.
DecodedIcon decode_icon()
{
    DecodedIcon d;
    d.base64 = QByteArray(image::pxs_ico.data(), static_cast<int>(image::pxs_ico.size()));
    d.bytes = QByteArray::fromBase64(d.base64);
    d.image.loadFromData(d.bytes, "PNG");
    d.icon.addPixmap(QPixmap::fromImage(d.image), QIcon::Normal, QIcon::Off);
    return d;
}

}  // namespace

BoxesHeld::BoxesHeld()
{
    ++g_holds;
}

BoxesHeld::~BoxesHeld()
{
    --g_holds;
}

bool boxes_held()
{
    return g_holds.load() > 0;
}

Presenter set_presenter(Presenter presenter)
{
    std::lock_guard lock(g_presenter_mutex);
    std::swap(g_presenter, presenter);
    return presenter;
}

std::unique_ptr<QMessageBox> build_message_box(const MessageBoxRequest& request)
{
    auto box = std::make_unique<QMessageBox>();
    box->setStyleSheet(kMessageBoxStyle);
    box->setText(request.title);
    box->setInformativeText(request.info);
    box->setWindowTitle(request.WindowTitle);
    box->setStandardButtons(QMessageBox::Ok);
    box->setIcon(request.icon);
    if (request.buttonfunction)
        QObject::connect(box.get(), &QMessageBox::buttonClicked, box.get(), request.buttonfunction);
    box->setWindowIcon(application_icon());
    return box;
}

void message_box(const QString& WindowTitle, const QString& title, const QString& info,
                 QMessageBox::Icon icon, ButtonFunction buttonfunction)
{
    MessageBoxRequest request{WindowTitle, title, info, icon, std::move(buttonfunction)};
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // No GUI yet (or any more): the console is all there is.
        print_on_console(request);
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        present(request);
        return;
    }
    // Never wait for the box here: the GUI thread may be waiting for this
    // thread to end. The presenter is chosen when the box is shown.
    QMetaObject::invokeMethod(
        app, [request = std::move(request)] { present(request); }, Qt::QueuedConnection);
}

QIcon application_icon()
{
    return decode_icon().icon;
}

void set_icon(QWidget* window)
{
    DecodedIcon d = decode_icon();
    window->setProperty("imageCat_base64encoded", d.base64);
    window->setProperty("imageCat_QByteArr", d.bytes);
    window->setProperty("imageCat_QImage", d.image);
    window->setWindowIcon(d.icon);
}

}  // namespace ui_function
