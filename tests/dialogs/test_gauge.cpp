// The win-rate gauge: arc span and text per value, the console line, what
// it draws, and the demonstration window.
#include "DuraZavuzovi/Widgets/circular_progress.h"

#include <QImage>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using DuraZavuzovi::Widgets::CircularProgressBar;
using DuraZavuzovi::Widgets::MainWindowCircular;

// Checks the gauge's arithmetic apart from its drawing: a table feeds percentages to the static
// span and text functions, then widgets are rendered into an image and single pixels on the ring
// are probed. Spans are in sixteenths of a degree, as in Qt's arc drawing, so 5760 is a full turn
// and a negative span runs clockwise. Setting a percentage prints a line to stdout, which several
// tests capture, either to compare it or to keep it out of the test output. The last test clicks a
// window's button and reads the gauge behind it.
struct AngleCase {
    double percentage;
    int span;
    const char* text;
};

TEST(CircularProgressBar, SpanAndTextByValue)
{
    // Both results drop the fraction towards zero: 1 gives 57.6 and so -57, while -0.5 gives 28.8
    // and so 28, where flooring 57.6 * p would give 29. The text of -0.5 is "0%", without a sign.
    // Values outside 0..100 run on past a full turn or backwards.
    const AngleCase cases[] = {
        {0, 0, "0%"},          {1, -57, "1%"},         {25, -1440, "25%"},   {33, -1900, "33%"},
        {50, -2880, "50%"},    {66, -3801, "66%"},     {99, -5702, "99%"},   {100, -5760, "100%"},
        {105, -6048, "105%"},  {-5, 288, "-5%"},       {12.5, -720, "12%"},  {66.66666666666667, -3840, "66%"},
        {-0.5, 28, "0%"},      {10, -576, "10%"},      {75, -4320, "75%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percentage);
        EXPECT_EQ(CircularProgressBar::span_for(c.percentage), c.span);
        EXPECT_EQ(CircularProgressBar::text_for(c.percentage), QString::fromLatin1(c.text));
    }
    // The span of every whole value 0..100 is -floor(57.6 * p).
    for (int p = 0; p <= 100; ++p)
        EXPECT_EQ(CircularProgressBar::span_for(p), -(576 * p / 10)) << p;
}

TEST(CircularProgressBar, ValuesNeverPassedDoNotFail)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Converting NaN or an out-of-range double to int is undefined in C++, so these need results
    // of their own: NaN counts as zero and the others stop at an int limit. The sign turns as for
    // ordinary values, hence the minimum for +inf.
    EXPECT_EQ(CircularProgressBar::span_for(nan), 0);
    EXPECT_EQ(CircularProgressBar::span_for(inf), std::numeric_limits<int>::min());
    EXPECT_EQ(CircularProgressBar::span_for(-inf), std::numeric_limits<int>::max());
    EXPECT_EQ(CircularProgressBar::span_for(1e300), std::numeric_limits<int>::min());
    EXPECT_EQ(CircularProgressBar::text_for(nan), QStringLiteral("0%"));
    CircularProgressBar gauge;
    gauge.resize(100, 100);
    gauge.setPercentage(nan);
    QImage image(100, 100, QImage::Format_ARGB32);
    gauge.render(&image);  // must not fail
}

TEST(CircularProgressBar, StartsAtZeroInGreenWithItsGeometry)
{
    CircularProgressBar gauge;
    EXPECT_EQ(gauge.percentage(), 0.0);
    EXPECT_EQ(gauge.color(), QStringLiteral("#07D01E"));
    EXPECT_EQ(gauge.geometry(), QRect(0, 0, 100, 100));
    EXPECT_EQ(CircularProgressBar::kStartAngle, 1440);
}

TEST(CircularProgressBar, SetPercentageStoresAndPrints)
{
    CircularProgressBar gauge;
    testing::internal::CaptureStdout();
    gauge.setPercentage(66);
    gauge.setPercentage(33);
    gauge.setPercentage(-5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Updated percentage : 66\nUpdated percentage : 33\nUpdated percentage : -5\n");
    EXPECT_EQ(gauge.percentage(), -5.0);
    testing::internal::CaptureStdout();
    gauge.setPercentage(105);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gauge.percentage(), 105.0);  // never clamped
}

// Whether the pixel at angle `degrees` (0 at 12 o'clock, clockwise) of the
// ring's middle line is painted.
bool ring_painted(const QImage& image, double degrees)
{
    const double rad = degrees * M_PI / 180.0;
    // Taken through QRectF because QRect::center() works in whole pixels and would shift the
    // probe.
    const QPointF centre = QRectF(CircularProgressBar::arc_rect()).center();
    const int x = int(std::lround(centre.x() + 20 * std::sin(rad)));
    // Image y grows downwards, hence the minus: at 45 degrees the probe lies about 14 pixels (20 *
    // 0.707) right of the centre and as many above it.
    const int y = int(std::lround(centre.y() - 20 * std::cos(rad)));
    return qAlpha(image.pixel(x, y)) > 128;
}

QImage painted(CircularProgressBar& gauge, int w, int h)
{
    gauge.resize(w, h);
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background that render() paints by default, so
    // pixels the gauge does not touch keep the transparent fill and alpha tells painted from
    // unpainted.
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(CircularProgressBar, DrawsClockwiseFromTwelveAtFixedPixels)
{
    CircularProgressBar gauge;
    testing::internal::CaptureStdout();
    gauge.setPercentage(25);
    testing::internal::GetCapturedStdout();
    // The second size is smaller and not square, yet the same probes must hold: arc_rect() is
    // static and knows nothing of the widget's size.
    for (const QSize size : {QSize(100, 100), QSize(61, 71)}) {
        SCOPED_TRACE(size.width());
        const QImage image = painted(gauge, size.width(), size.height());
        EXPECT_TRUE(ring_painted(image, 10));    // just right of 12 o'clock
        EXPECT_TRUE(ring_painted(image, 45));
        EXPECT_TRUE(ring_painted(image, 80));
        EXPECT_FALSE(ring_painted(image, 135));  // unfilled part: no track drawn
        EXPECT_FALSE(ring_painted(image, 225));
        EXPECT_FALSE(ring_painted(image, 315));  // left of 12: not counter-clockwise
        // Nothing painted outside the ring and text boxes.
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    }
    // The arc colour is the gauge colour.
    const QImage image = painted(gauge, 100, 100);
    const QPointF c = QRectF(CircularProgressBar::arc_rect()).center();
    const QColor at45 = image.pixelColor(int(std::lround(c.x() + 20 * std::sin(M_PI / 4))),
                                         int(std::lround(c.y() - 20 * std::cos(M_PI / 4))));
    EXPECT_GT(at45.green(), 150);
    EXPECT_LT(at45.red(), 60);
}

TEST(CircularProgressBar, NewColourShowsAtTheNextPaint)
{
    CircularProgressBar gauge;
    testing::internal::CaptureStdout();
    gauge.setPercentage(50);
    testing::internal::GetCapturedStdout();
    gauge.set_Color(QStringLiteral("#FF0000"));
    EXPECT_EQ(gauge.color(), QStringLiteral("#FF0000"));
    const QImage image = painted(gauge, 100, 100);
    const QPointF c = QRectF(CircularProgressBar::arc_rect()).center();
    // 3 o'clock, which a span of half a turn from 12 covers.
    const QColor at90 = image.pixelColor(int(std::lround(c.x() + 20)), int(std::lround(c.y())));
    EXPECT_GT(at90.red(), 150);
    EXPECT_LT(at90.green(), 60);
}

TEST(MainWindowCircular, EachClickAddsFivePastOneHundred)
{
    MainWindowCircular window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Main Window"));
    EXPECT_EQ(window.geometry(), QRect(300, 300, 300, 300));
    EXPECT_EQ(window.button()->text(), QStringLiteral("Update Progress"));
    testing::internal::CaptureStdout();
    // From zero, 20 clicks of 5 reach 100; the last two must go on to 105 and 110.
    for (int i = 0; i < 22; ++i)
        window.button()->click();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(window.circularProgressBar()->percentage(), 110.0);
    EXPECT_NE(out.find("Updated percentage : 105\nUpdated percentage : 110\n"), std::string::npos);
}

}  // namespace
