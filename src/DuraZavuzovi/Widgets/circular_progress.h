#pragma once
// The dashboard's win-rate gauge: a ring arc from 12 o'clock, clockwise, with
// the whole-number percentage in its middle. It draws at fixed pixel
// coordinates made for the small box the dashboard gives it.
#include <QString>
#include <QWidget>

class QPushButton;

namespace DuraZavuzovi::Widgets {

class CircularProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressBar(QWidget* parent = nullptr);

    // Stores the value as given (never clamped or rounded), schedules a
    // repaint and writes "Updated percentage : <value>" to standard output.
    void setPercentage(double percentage);
    // Takes effect at the next paint; no repaint is requested.
    void set_Color(const QString& color_);

    double percentage() const { return percentage_; }
    QString color() const { return color_; }

    // The arc's span in sixteenths of a degree for a value: -(360 * p / 100)
    // * 16, truncated toward zero. Values the program never passes (not
    // finite, or past the int range) give 0 or the nearest int.
    static int span_for(double percentage);
    // The middle text: the integer part of the value and "%".
    static QString text_for(double percentage);

    // Fixed drawing geometry (widget pixels).
    static constexpr int kStartAngle = 90 * 16;  // 12 o'clock
    static QRect arc_rect() { return {10, 15, 40, 40}; }
    static QRect text_rect() { return {15, 17, 35, 35}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void initUI();

    double percentage_ = 0;
    QString color_;
};

// A small stand-alone window that shows a gauge and raises it by 5 per click;
// kept for trying the gauge out, the program itself never opens it.
class MainWindowCircular : public QWidget {
    Q_OBJECT
public:
    MainWindowCircular();
    CircularProgressBar* circularProgressBar() const { return circularProgressBar_; }
    QPushButton* button() const { return button_; }

public Q_SLOTS:
    void updateProgress();

private:
    CircularProgressBar* circularProgressBar_;
    QPushButton* button_;
};

}  // namespace DuraZavuzovi::Widgets
