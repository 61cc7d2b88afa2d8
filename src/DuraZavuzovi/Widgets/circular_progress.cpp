/*
 * Draws a percentage as a ring arc with the number in its middle, and gives a small window that
 * steps it. A new value is only stored and a repaint scheduled; the paint handler later turns it
 * into a span and a text through two static helpers, which deal with values outside the integer
 * range before they cast. The colour stays text and is parsed at each paint.
 */
#include "DuraZavuzovi/Widgets/circular_progress.h"

#include <QColor>
#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <limits>

namespace DuraZavuzovi::Widgets {

namespace {

// Truncates toward zero into the int range; NaN gives 0.
int to_int_clamped(double v)
{
    // Comparisons with NaN are false, so without this test NaN would pass both limits and reach a
    // cast whose result is undefined.
    if (std::isnan(v))
        return 0;
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);  // truncation toward zero
}

}  // namespace

CircularProgressBar::CircularProgressBar(QWidget* parent) : QWidget(parent)
{
    percentage_ = 0;
    initUI();
    color_ = QStringLiteral("#07D01E");
}

void CircularProgressBar::initUI() { setGeometry(0, 0, 100, 100); }

void CircularProgressBar::setPercentage(double percentage)
{
    percentage_ = percentage;
    update();
    // A whole number prints as digits only ("66", not "66.0").
    const QString shown = (std::isfinite(percentage) && percentage == std::trunc(percentage)
                           && std::fabs(percentage) < 1e15)
                              ? QString::number(static_cast<long long>(percentage))
                              : QString::number(percentage, 'g', 17);
    std::printf("Updated percentage : %s\n", qPrintable(shown));
    std::fflush(stdout);
}

void CircularProgressBar::set_Color(const QString& color_text) { color_ = color_text; }

int CircularProgressBar::span_for(double percentage)
{
    // The product first, then the division, as doubles.
    const double filled = 360.0 * percentage / 100.0;
    // Qt draws a negative span clockwise. For 66 the arc fills 237.6 degrees, times 16 is 3801.6,
    // and truncation gives -3801.
    return to_int_clamped(-filled * 16.0);
}

QString CircularProgressBar::text_for(double percentage)
{
    // 66.9 gives "66%"; NaN and the infinities give "0%", as does a size of 9e18 or more, which
    // could overflow the cast.
    const double whole = std::isfinite(percentage) ? std::trunc(percentage) : 0.0;
    return QString::number(static_cast<long long>(
               std::fabs(whole) < 9e18 ? whole : 0.0))
           + QLatin1Char('%');
}

void CircularProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor colour(color_);
    QPen arc_pen(colour);
    arc_pen.setWidth(5);
    arc_pen.setCapStyle(Qt::RoundCap);
    painter.setPen(arc_pen);
    painter.drawArc(arc_rect(), kStartAngle, span_for(percentage_));

    QFont font;
    font.setPointSize(9);
    painter.setFont(font);
    painter.setPen(QPen(colour));
    painter.drawText(text_rect(), Qt::AlignCenter, text_for(percentage_));
}

MainWindowCircular::MainWindowCircular() : QWidget(nullptr)
{
    circularProgressBar_ = new CircularProgressBar();
    auto* layout = new QVBoxLayout();
    layout->addWidget(circularProgressBar_);
    button_ = new QPushButton(QStringLiteral("Update Progress"));
    connect(button_, &QPushButton::clicked, this, &MainWindowCircular::updateProgress);
    layout->addWidget(button_);
    // Installing the layout makes this window the parent of the gauge and the button, so Qt
    // deletes them with it.
    setLayout(layout);
    setGeometry(300, 300, 300, 300);
    setWindowTitle(QStringLiteral("Main Window"));
}

void MainWindowCircular::updateProgress()
{
    // No upper limit applies: from 100 a click gives 105, a span of -6048, past the -5760 of a
    // full circle.
    circularProgressBar_->setPercentage(circularProgressBar_->percentage() + 5);
}

}  // namespace DuraZavuzovi::Widgets
