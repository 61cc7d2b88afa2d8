// The embedded pictures, the message box's look and the window icon.
#include "image.h"
#include "startup/box_recorder.h"
#include "ui_function.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Picture {
    const char* name;
    // A view of the embedded text, not a copy; it relies on the constants in image living as long
    // as the table.
    std::string_view base64;
    int width;
    int height;
    int bit_depth;   // PNG IHDR
    int colour_type; // 6 RGBA, 3 palette
};

// Width, height, bit depth and colour type are facts about the embedded data, so replacing a
// picture means changing its row too. The pxs_ico size of 55 by 64 is also expected by the icon
// tests further down.
const Picture kPictures[] = {
    {"pxs_ico", image::pxs_ico, 55, 64, 8, 6},
    {"pxs_blue", image::pxs_blue, 869, 189, 16, 6},
    {"iqoption_icon", image::iqoption_icon, 192, 192, 8, 6},
    {"pocketoption_icon", image::pocketoption_icon, 260, 201, 8, 3},
    {"olymptrade_icon", image::olymptrade_icon, 120, 120, 8, 3},
};

QByteArray decoded(std::string_view text)
{
    return QByteArray::fromBase64(QByteArray(text.data(), static_cast<int>(text.size())));
}

TEST(EmbeddedImages, DecodeToPngsOfTheStatedSizeAndFormat)
{
    // Qt's default decoding skips characters outside the alphabet, so a damaged text could still
    // decode to something. The alphabet, the padding and the length are therefore checked on the
    // text itself.
    const QRegularExpression base64_text("^[A-Za-z0-9+/]+={0,2}$");
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const QString text = QString::fromLatin1(p.base64.data(), static_cast<int>(p.base64.size()));
        EXPECT_TRUE(base64_text.match(text).hasMatch());
        EXPECT_EQ(text.size() % 4, 0);
        const QByteArray png = decoded(p.base64);
        // The PNG signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13,
        // checksum 4), 33 together. Beyond that size the fixed offsets below can be read without
        // running past the end.
        ASSERT_GT(png.size(), 33);
        ASSERT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        ASSERT_EQ(png.mid(12, 4), QByteArray("IHDR"));
        // The IHDR data starts at offset 16: width in bytes 16 to 19, height in 20 to 23, then bit
        // depth at 24 and colour type at 25. They are read from the raw bytes because QImage may
        // hold the pixels in another format after loading.
        EXPECT_EQ(static_cast<unsigned char>(png[24]), p.bit_depth);
        EXPECT_EQ(static_cast<unsigned char>(png[25]), p.colour_type);
        QImage img;
        ASSERT_TRUE(img.loadFromData(png, "PNG"));
        EXPECT_EQ(img.width(), p.width);
        EXPECT_EQ(img.height(), p.height);
    }
}

TEST(MessageBox, BuiltWithTheProgramsLook)
{
    ui_function::MessageBoxRequest request{"Stop Trade", "Robot Stop", "take profit reached",
                                           QMessageBox::Information, nullptr};
    auto box = ui_function::build_message_box(request);
    EXPECT_EQ(box->parent(), nullptr);
    EXPECT_EQ(box->styleSheet(),
              "font: bold; font-size:20px; color: white; background-color: rgb(30, 36, 47)");
    EXPECT_EQ(box->windowTitle(), "Stop Trade");
    EXPECT_EQ(box->text(), "Robot Stop");
    EXPECT_EQ(box->informativeText(), "take profit reached");
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->buttons().size(), 1);
    ASSERT_FALSE(box->windowIcon().isNull());
    // value(0) gives an invalid QSize for an empty list instead of reading out of range, so a
    // missing size fails the comparison and does not crash.
    EXPECT_EQ(box->windowIcon().availableSizes().value(0), QSize(55, 64));
}

TEST(MessageBox, DefaultsGiveAnEmptyCriticalBox)
{
    auto box = ui_function::build_message_box(ui_function::MessageBoxRequest{});
    EXPECT_EQ(box->windowTitle(), "");
    EXPECT_EQ(box->text(), "");
    EXPECT_EQ(box->informativeText(), "");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
}

TEST(MessageBox, LongInformativeTextIsKeptWhole)
{
    // A traceback of 400 lines goes in and has to come back unshortened, since the informative
    // text carries the whole report in the error box.
    QString trace;
    for (int i = 0; i < 400; ++i)
        trace += QString("  in frame %1\n").arg(i);
    auto box = ui_function::build_message_box({"Error Message", "Please Send TO Engineer", trace,
                                               QMessageBox::Critical, nullptr});
    EXPECT_EQ(box->informativeText(), trace);
}

TEST(MessageBox, ButtonFunctionGetsTheOkButtonOnce)
{
    std::vector<QAbstractButton*> clicked;
    auto box = ui_function::build_message_box(
        {"t", "m", "", QMessageBox::Critical, [&](QAbstractButton* b) { clicked.push_back(b); }});
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    // click() emits the signal before it returns, so the box needs neither to be shown nor to run
    // its event loop for the function to be called.
    ok->click();
    ASSERT_EQ(clicked.size(), 1u);
    EXPECT_EQ(clicked[0], ok);
}

TEST(MessageBox, CallsOnTheGuiThreadReachThePresenterDirectly)
{
    startup_test::BoxRecorder boxes;
    ui_function::message_box();
    ui_function::message_box("Binace Mode", "text", "", QMessageBox::Information);
    // No event loop has run since the two calls. Finding both boxes here shows that on the GUI
    // thread the presenter is called directly and not through the event queue.
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].request.icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].request.WindowTitle, "");
    EXPECT_EQ(shown[1].request.icon, QMessageBox::Information);
    EXPECT_EQ(shown[1].request.WindowTitle, "Binace Mode");
}

TEST(MessageBox, CallsFromTwoWorkersShowTwoBoxesOnTheGuiThread)
{
    startup_test::BoxRecorder boxes;
    std::thread a([] { ui_function::message_box("A", "from a"); });
    std::thread b([] { ui_function::message_box("B", "from b"); });
    // Both joins come before the event loop runs, so they return only if message_box does not wait
    // for the GUI thread. Which box arrives first is left open, and the loop below checks only the
    // thread.
    a.join();
    b.join();
    ASSERT_TRUE(boxes.wait_for(2));
    for (const auto& box : boxes.boxes())
        EXPECT_EQ(box.thread, QCoreApplication::instance()->thread());
}

TEST(MessageBox, DefaultPresenterRunsTheBoxModally)
{
    // Click Ok on the real box once it is up.
    QTimer closer;
    // message_box blocks until the box is closed, so the click has to come from a timer served by
    // the box's own event loop. The timer repeats because at a given tick the box may not be
    // visible yet, and it must be started before the call.
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->button(QMessageBox::Ok)->click();
    });
    closer.start();
    bool called = false;
    testing::internal::CaptureStdout();
    ui_function::message_box("Install", "Wait Install Chrome Drive", "", QMessageBox::Critical,
                             [&](QAbstractButton*) { called = true; });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(called);
    EXPECT_EQ(out, "doign mes\n");
}

TEST(SetIcon, WindowGetsTheLogoAndKeepsTheDecodedParts)
{
    QWidget window;
    ui_function::set_icon(&window);
    EXPECT_FALSE(window.windowIcon().isNull());
    // The window carries the steps of decoding as dynamic properties: the base64 text, the bytes
    // and the image. Each is compared with the same embedded picture, so all three have to agree.
    const QByteArray text = window.property("imageCat_base64encoded").toByteArray();
    EXPECT_EQ(text.toStdString(), std::string(image::pxs_ico));
    EXPECT_EQ(window.property("imageCat_QByteArr").toByteArray(), decoded(image::pxs_ico));
    const QImage img = window.property("imageCat_QImage").value<QImage>();
    EXPECT_EQ(img.size(), QSize(55, 64));
}

}  // namespace
