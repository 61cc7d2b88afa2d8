// Draws every picture of the compiled-in icon bundles with QPainter, so the
// program ships only its own art. Not part of the CMake build; build and run by hand:
//
//   g++ -std=c++17 -O2 -fPIC tools/make_icons.cpp -o /tmp/make_icons `pkg-config --cflags --libs Qt5Gui`
//   QT_QPA_PLATFORM=offscreen /tmp/make_icons src/resources/icons
//
// The output is committed; rerun only when a picture changes. Text is drawn
// with "DejaVu Sans" (Debian's fonts-dejavu-core), so the bytes depend on the
// fonts installed where it runs; the names and pixel sizes never do.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Output directory, set once by main before make_all runs; save and write_text join each file name
// to it.
QString g_out;
// Counts files that could not be written. A failure does not stop the run, so one pass reports
// each bad path on stderr, and main turns a non-zero count into exit code 1.
int g_failures = 0;

// The dark palette of the program's windows.
const QColor kNavy("#0F141E");
const QColor kCard("#1D273A");
const QColor kPanel("#161D2C");
const QColor kBlue("#0768EB");
const QColor kSky("#80AAFF");
const QColor kViolet("#2F50FF");
const QColor kOrange("#F15131");
const QColor kGreen("#07D01E");
const QColor kRed("#FF5A4E");

using Painter = std::function<void(QPainter&, int w, int h)>;

// Makes a w by h canvas, gives the callback a painter with smoothing already switched on, and
// returns the finished image. The callback receives the same w and h, so a picture can scale its
// shapes from them instead of repeating the size.
QImage draw(int w, int h, const Painter& paint, bool opaque = false)
{
    QImage img(w, h, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be filled before painting; otherwise
    // pixels the callback leaves untouched would be garbage.
    img.fill(opaque ? kNavy : QColor(Qt::transparent));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paint(p, w, h);
    // The painter has to let go of the image here: its destructor would run only after the return
    // value has been formed.
    p.end();
    return img;
}

// Converts the image to the file's pixel layout, writes it under g_out and counts a failure
// instead of throwing. A quality of -1 leaves the setting to Qt. The format is compared exactly,
// so "png" in lower case would take the RGB32 branch and lose its transparency.
void save(const QString& name, const QImage& img, const char* format = "PNG", int quality = -1)
{
    // PNGs are always 8-bit RGBA; the one JPEG is opaque RGB.
    const QImage out = qstrcmp(format, "PNG") == 0 ? img.convertToFormat(QImage::Format_ARGB32)
                                                    : img.convertToFormat(QImage::Format_RGB32);
    const QString path = QDir(g_out).filePath(name);
    if (!out.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

// Shorthand for the common case: a transparent canvas saved as PNG. Pictures that need an opaque
// canvas or a second file name call draw and save themselves.
void png(const QString& name, int w, int h, const Painter& paint) { save(name, draw(w, h, paint)); }

// Sizes are in pixels, not points, so the screen resolution has no say in the result. Qt takes
// whole pixel sizes above zero, hence the rounding and the floor of 1: a badge 18 high asks for 18
// * 0.62 = 11.16 and gets 11.
QFont font(double pixels, bool bold = false)
{
    QFont f("DejaVu Sans");
    f.setPixelSize(std::max(1, int(std::lround(pixels))));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Leaves its pen and font set on the painter, so a caller that draws a shape afterwards must
// choose its own pen first, as star and signal_wave do.
void text(QPainter& p, const QRectF& r, const QString& s, const QColor& c, double px, bool bold = true,
          int align = Qt::AlignCenter)
{
    p.setPen(c);
    p.setFont(font(px, bold));
    p.drawText(r, align, s);
}

// A rounded tile with a gradient and one to three letters: the broker and
// exchange logos are plain monograms of our own, not the firms' marks.
void monogram(QPainter& p, int w, int h, const QColor& top, const QColor& bottom, const QString& letters,
              const QColor& ink = Qt::white, double radius = 8)
{
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The one-pixel inset keeps the smoothed edge of the tile inside the canvas.
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), radius, radius);
    // Takes the smaller of half the height and the size at which the letters fit the width,
    // counting about 0.68 of the font size per letter plus a 0.3 margin. For "IB" on 24 x 45 the
    // height allows 22.5 but the width only 24 / 1.66 = 14.5, so the width decides; for "OT" on 41
    // x 42 the height decides with 21.
    const double px = std::min(h * 0.5, w / (0.68 * std::max(1, int(letters.size())) + 0.3));
    text(p, QRectF(0, 0, w, h), letters, ink, px);
}

// A small text badge on a tinted strip (used for the "not available" style marks).
void badge(QPainter& p, int w, int h, const QString& label, const QColor& ink)
{
    // The strip is the ink colour itself at 18% opacity, so one colour argument tints both parts
    // and the window behind shows through.
    QColor fill = ink;
    fill.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    // The font size comes from the height alone and is not reduced for long labels, so a longer
    // label needs a wider picture. The label sits at the right end, 4 pixels from the edge.
    text(p, QRectF(4, 0, w - 8, h), label, ink, h * 0.62, true, Qt::AlignVCenter | Qt::AlignRight);
}

void arrow(QPainter& p, int w, int h, const QColor& c, bool up)
{
    // A diagonal arrow from one corner to the opposite one with a filled head.
    const double m = 0.8;
    // Both arrows run from left to right; only the vertical direction flips. On 8 x 8 the rising
    // one goes from (0.8, 7.2) to (7.2, 0.8).
    QPointF from(m, up ? h - m : m);
    QPointF to(w - m, up ? m : h - m);
    QPen pen(c, std::max(1.2, w / 6.0), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The shaft stops a quarter of the canvas before the tip, so its round cap hides under the
    // head instead of sticking out past the point. For the rising 8 x 8 arrow it ends at (5.2,
    // 2.8), just inside the head's long edge, whose middle is (5, 3).
    p.drawLine(from, to - QPointF(w * 0.25, up ? -h * 0.25 : h * 0.25));
    QPolygonF head;
    // The head is a right triangle with its square corner at the tip and its legs running back
    // along the two canvas edges, which makes it point diagonally.
    head << to << QPointF(to.x() - w * 0.55, to.y()) << QPointF(to.x(), up ? to.y() + h * 0.55 : to.y() - h * 0.55);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(head);
}

void chevron(QPainter& p, int w, int h, bool right)
{
    QColor ring(255, 255, 255, 50);
    p.setPen(QPen(ring, 2));
    p.setBrush(QColor(255, 255, 255, 14));
    p.drawEllipse(QRectF(2, 2, w - 4, h - 4));
    QPen pen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h) * 0.16;
    // Mirrors the x offsets around the centre, so the two directions share one set of numbers. For
    // 49 x 48, s is 7.68: the right-pointing tip lies at 24.5 + 6.9 = 31.4 and the tails at 24.5 -
    // 4.6 = 19.9.
    const double dir = right ? 1 : -1;
    QPolygonF v;
    v << QPointF(cx - dir * s * 0.6, cy - s * 1.5) << QPointF(cx + dir * s * 0.9, cy)
      << QPointF(cx - dir * s * 0.6, cy + s * 1.5);
    p.drawPolyline(v);
}

void help_mark(QPainter& p, int w, int h)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#2A3550"));
    p.drawEllipse(QRectF(0, 0, w, h));
    text(p, QRectF(0, 0, w, h), "?", QColor("#B8C2D6"), h * 0.78);
}

void thin_line(QPainter& p, int w, int h)
{
    p.setPen(QPen(QColor(128, 170, 255, 110), 2, Qt::SolidLine, Qt::RoundCap));
    // The ends are pulled in by 1.5 because the round caps of a 2-pixel pen reach 1 pixel beyond
    // them.
    p.drawLine(QPointF(1.5, h / 2.0), QPointF(w - 1.5, h / 2.0));
}

// A candle-chart mark: the picture of the own-signal-key source.
void chart_mark(QPainter& p, int w, int h, bool tile)
{
    // Without the tile, the caller must paint a background first, since the candles are white or
    // half-transparent white. TradingViewNewIcon.png does so with a dark disc.
    if (tile) {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor("#2F50FF"));
        g.setColorAt(1, QColor("#0768EB"));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        const double r = std::min(w, h) * 0.22;
        p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), r, r);
    }
    const double s = std::min(w, h);
    // The chart is laid out in the largest centred square, so a canvas that is not square does not
    // stretch it. For 66 x 63, s is 63 and x0 is 1.5 + 12.6 = 14.1.
    const double x0 = (w - s) / 2.0 + s * 0.2, y0 = (h - s) / 2.0;
    // The values are fractions of the square measured down from its top, not prices: a smaller
    // number is higher up, so lo is numerically larger than hi.
    struct Candle { double lo, open, close, hi; };
    const Candle candles[] = {{0.70, 0.62, 0.48, 0.40}, {0.60, 0.50, 0.58, 0.34},
                              {0.56, 0.52, 0.36, 0.26}, {0.40, 0.36, 0.22, 0.16}};
    const double step = s * 0.16, body = s * 0.09;
    for (int i = 0; i < 4; ++i) {
        const Candle& c = candles[i];
        // Because y grows downwards, a close smaller than the open means a rise. The first candle
        // (0.62 to 0.48) rises and is solid white; the second (0.50 to 0.58) falls and is dimmed.
        const bool rising = c.close < c.open;
        const QColor col = rising ? QColor("#FFFFFF") : QColor(255, 255, 255, 150);
        const double cx = x0 + i * step + body / 2;
        p.setPen(QPen(col, std::max(1.0, s * 0.02)));
        p.drawLine(QPointF(cx, y0 + s * c.hi), QPointF(cx, y0 + s * c.lo));
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        // Open and close swap places between rising and falling candles, so they are sorted to
        // keep the rectangle's height positive.
        const double top = y0 + s * std::min(c.open, c.close), bottom = y0 + s * std::max(c.open, c.close);
        p.drawRect(QRectF(cx - body / 2, top, body, bottom - top));
    }
    p.setPen(QPen(QColor(255, 255, 255, 200), std::max(1.0, s * 0.025), Qt::SolidLine, Qt::RoundCap));
    // The baseline lies at 0.80, below the lowest wick at 0.70, and extends a little past the
    // outer candles on both sides.
    p.drawLine(QPointF(x0 - s * 0.04, y0 + s * 0.80), QPointF(x0 + s * 0.66, y0 + s * 0.80));
}

// Soft coloured blobs on the dark background: the blurred page backdrops.
void backdrop(QPainter& p, int w, int h, unsigned seed)
{
    QLinearGradient base(0, 0, w, h);
    base.setColorAt(0, QColor("#0B1020"));
    base.setColorAt(1, QColor("#121A2E"));
    p.fillRect(QRect(0, 0, w, h), base);
    const QColor tints[] = {QColor(47, 80, 255, 90), QColor(7, 104, 235, 80), QColor(128, 170, 255, 45),
                            QColor(241, 81, 49, 40), QColor(36, 255, 255, 30)};
    // A small linear congruential generator instead of a random source: the same seed gives the
    // same number sequence on each run. The arithmetic is unsigned, so overflow simply wraps.
    unsigned state = seed;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        // Takes 16 bits from above the lowest eight, because the low bits of such a generator
        // repeat quickly, and scales them to 0 to 1, both ends included.
        return double((state >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < 9; ++i) {
        const QPointF c(next() * w, next() * h);
        // The radius is between 0.18 and 0.48 of the longer side, so about 216 to 576 pixels on a
        // canvas 1201 wide. Blobs may overlap and run off the edges.
        const double r = (0.18 + next() * 0.3) * std::max(w, h);
        QRadialGradient g(c, r);
        // Nine blobs share five tints, so the first four are used twice and the last once.
        QColor col = tints[i % 5];
        g.setColorAt(0, col);
        // The colour reaches zero opacity exactly at the radius of the ellipse drawn below, so no
        // rim shows.
        col.setAlpha(0);
        g.setColorAt(1, col);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, r, r);
    }
}

void badge_shield(QPainter& p, int w, int h, const QColor& a, const QColor& b, const QString& label)
{
    // Traces the outline clockwise from the top middle, with straight shoulders and sides and two
    // curves meeting at the bottom point. The side insets are fixed pixels while the heights are
    // fractions, so a very narrow canvas would distort the shape.
    QPainterPath shield;
    shield.moveTo(w / 2.0, 2);
    shield.lineTo(w - 4, h * 0.2);
    shield.lineTo(w - 6, h * 0.62);
    shield.quadTo(w * 0.75, h * 0.88, w / 2.0, h - 2);
    shield.quadTo(w * 0.25, h * 0.88, 6, h * 0.62);
    shield.lineTo(4, h * 0.2);
    shield.closeSubpath();
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.setPen(QPen(QColor(255, 255, 255, 140), 2));
    p.setBrush(g);
    p.drawPath(shield);
    // The label's box covers 18% to 68% of the height, centring it above the star that both
    // callers add at 72%.
    text(p, QRectF(0, h * 0.18, w, h * 0.5), label, Qt::white, h * 0.26);
}

// Places ten corners 36 degrees apart, alternating between the outer and inner radius, which gives
// five points.
void star(QPainter& p, const QPointF& c, double outer, double inner, const QColor& col)
{
    QPolygonF poly;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? inner : outer;
        // Starts at minus 90 degrees, straight up because y grows downwards, so one point is
        // always at the top.
        const double a = -M_PI / 2 + i * M_PI / 5;
        poly << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(col);
    p.drawPolygon(poly);
}

// Draws a zigzag through the given rectangle, starting and ending on its middle line. The pen is
// centred on the path, so thick strokes spill over the rectangle by up to about half their width.
void signal_wave(QPainter& p, const QRectF& r, const QColor& col, double width)
{
    QPainterPath wave;
    wave.moveTo(r.left(), r.center().y());
    const double seg = r.width() / 6.0;
    // The amplitudes are fractions of the rectangle's height and negative ones go up. With a top
    // of 4 and a height of 20 the middle is 14, so -0.45 gives y = 5 and 0.5 gives y = 24. The
    // table needs one entry for each of the six segments.
    const double amp[] = {0.0, -0.45, 0.5, -0.2, 0.35, 0.0};
    for (int i = 1; i <= 6; ++i)
        wave.lineTo(r.left() + i * seg, r.center().y() + amp[i - 1] * r.height());
    p.setPen(QPen(col, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath also fills with the current brush; without this line the wave would be filled with
    // whatever the caller used last, such as the white of the crown.
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void write_text(const QString& name, const QByteArray& bytes)
{
    QFile f(QDir(g_out).filePath(name));
    // A short write counts as a failure as well as an error, which returns -1. The file is opened
    // without text mode, so line ends stay as given.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        ++g_failures;
    }
}

// Writes the whole set in one go. The pictures do not depend on each other, so their order is
// free, but each name must be used once, as a later save would replace an earlier file.
void make_all()
{
    // --- small marks --------------------------------------------------------
    png("online.png", 8, 8, [](QPainter& p, int w, int h) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
    });
    png("winIcon.png", 8, 8, [](QPainter& p, int w, int h) { arrow(p, w, h, QColor("#05E21B"), true); });
    png("loseIcon.png", 8, 8, [](QPainter& p, int w, int h) { arrow(p, w, h, kRed, false); });
    png("x.png", 24, 24, [](QPainter& p, int w, int h) {
        p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 6), QPointF(w - 6, h - 6));
        p.drawLine(QPointF(w - 6, 6), QPointF(6, h - 6));
    });
    png("timer.png", 24, 24, [](QPainter& p, int w, int h) {
        p.setPen(QPen(kViolet.lighter(130), 2.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(3.5, 5, w - 7, h - 7.5));
        p.setPen(QPen(kSky, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(w / 2.0, 1.5), QPointF(w / 2.0, 4));
        p.drawLine(QPointF(w / 2.0 - 2.5, 1.5), QPointF(w / 2.0 + 2.5, 1.5));
        p.drawLine(QPointF(w / 2.0, 8.5), QPointF(w / 2.0, h / 2.0 + 2.5));
        p.drawLine(QPointF(w / 2.0, h / 2.0 + 2.5), QPointF(w / 2.0 + 3.5, h / 2.0 + 4));
    });
    const QImage line = draw(46, 4, thin_line);
    save("Line 1.png", line);
    // Despite its name this file holds the thin line; the arrow function draws only winIcon.png
    // and loseIcon.png.
    save("arrow.png", line);  // the same picture under a second name
    const QImage help = draw(12, 12, help_mark);
    save("help.png", help);
    save("helpIcon.png", help);  // the same picture under a second name
    png("switchMode.png", 13, 14, [](QPainter& p, int w, int h) {
        QPen pen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // Top arrow to the right, bottom arrow to the left.
        p.drawLine(QPointF(1.5, 4), QPointF(w - 2, 4));
        p.drawPolyline(QPolygonF() << QPointF(w - 4.5, 1.5) << QPointF(w - 2, 4) << QPointF(w - 4.5, 6.5));
        p.drawLine(QPointF(w - 1.5, h - 4), QPointF(2, h - 4));
        p.drawPolyline(QPolygonF() << QPointF(4.5, h - 6.5) << QPointF(2, h - 4) << QPointF(4.5, h - 1.5));
    });
    png("next.png", 49, 48, [](QPainter& p, int w, int h) { chevron(p, w, h, true); });
    png("prev.png", 49, 48, [](QPainter& p, int w, int h) { chevron(p, w, h, false); });
    png("proIcon.png", 20, 20, [](QPainter& p, int w, int h) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#3A2A08"));
        p.drawEllipse(QRectF(0.5, 0.5, w - 1, h - 1));
        star(p, QPointF(w / 2.0, h / 2.0 + 0.5), w * 0.4, w * 0.17, QColor("#FFC53D"));
    });
    png("closeIcon_.png", 49, 51, [](QPainter& p, int w, int h) {
        QRadialGradient g(QPointF(w * 0.4, h * 0.35), w * 0.6);
        g.setColorAt(0, kOrange.lighter(120));
        g.setColorAt(1, kOrange);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        // The disc's diameter follows the shorter side, so it stays round on a canvas that is not
        // square: 49 x 51 gives d = 45, placed at (2, 3).
        const double d = std::min(w, h) - 4;
        const QRectF disc((w - d) / 2, (h - d) / 2, d, d);
        p.drawEllipse(disc);
        p.setPen(QPen(Qt::white, 4.5, Qt::SolidLine, Qt::RoundCap));
        const double k = d * 0.22;
        p.drawLine(disc.center() + QPointF(-k, -k), disc.center() + QPointF(k, k));
        p.drawLine(disc.center() + QPointF(k, -k), disc.center() + QPointF(-k, k));
    });

    // --- product marks ------------------------------------------------------
    png("PexaronLog.png", 46, 53, [](QPainter& p, int w, int) {
        signal_wave(p, QRectF(4, 4, w - 8, 20), kOrange, 3);
        text(p, QRectF(0, 26, w, 14), "PEX", Qt::white, 11.5);
        text(p, QRectF(0, 39, w, 12), "ARON", Qt::white, 8.5);
    });
    png("cubeLogo.png", 312, 273, [](QPainter& p, int w, int h) {
        const QPointF c(w / 2.0, h / 2.0 + 4);
        const double s = 118;
        // The corners form a cube seen at equal angles: 0.87 is roughly the cosine of 30 degrees,
        // and c is the corner shared by all three visible faces. With s = 118 the cube reaches
        // from y = 22.5 to 258.5 on the 273-pixel canvas.
        const QPointF top(c.x(), c.y() - s), left(c.x() - s * 0.87, c.y() - s / 2), right(c.x() + s * 0.87, c.y() - s / 2);
        const QPointF bl(c.x() - s * 0.87, c.y() + s / 2), br(c.x() + s * 0.87, c.y() + s / 2), bottom(c.x(), c.y() + s);
        p.setPen(QPen(QColor(255, 255, 255, 60), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor("#2F50FF"));
        p.drawPolygon(QPolygonF() << top << right << c << left);
        p.setBrush(QColor("#1A3BD6"));
        p.drawPolygon(QPolygonF() << left << c << bottom << bl);
        p.setBrush(QColor("#0768EB"));
        p.drawPolygon(QPolygonF() << c << right << br << bottom);
        // Offset from the centre to the right and down so that the wave lies on the right face; it
        // is drawn flat, without following the slant.
        signal_wave(p, QRectF(c.x() + 14, c.y() + 6, s * 0.66, s * 0.5), QColor(255, 255, 255, 220), 5);
    });
    png("ZivIro.png", 78, 75, [](QPainter& p, int w, int h) {
        badge_shield(p, w, h, QColor("#2F50FF"), QColor("#0B1A66"), "ZI");
        star(p, QPointF(w / 2.0, h * 0.72), 7, 3, QColor("#FFC53D"));
    });
    png("ProVip.png", 78, 75, [](QPainter& p, int w, int h) {
        badge_shield(p, w, h, QColor("#FFB020"), QColor("#8A4B00"), "VIP");
        star(p, QPointF(w / 2.0, h * 0.72), 7, 3, Qt::white);
    });
    png("proSubscriptionIcon.png", 123, 103, [](QPainter& p, int w, int h) {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor("#FFB020"));
        g.setColorAt(1, kOrange);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(8, 6, w - 16, h - 12), 20, 20);
        // A crown over a signal wave.
        QPolygonF crown;
        // The right half is written as w minus the left half's x values, which keeps the crown
        // symmetrical around its middle point.
        crown << QPointF(34, 48) << QPointF(38, 22) << QPointF(50, 36) << QPointF(w / 2.0, 16)
              << QPointF(w - 50.0, 36) << QPointF(w - 38.0, 22) << QPointF(w - 34.0, 48);
        p.setBrush(Qt::white);
        p.drawPolygon(crown);
        signal_wave(p, QRectF(28, 56, w - 56, 22), Qt::white, 4);
        text(p, QRectF(0, 78, w, 18), "PRO", Qt::white, 14);
    });
    const Painter tv_small = [](QPainter& p, int w, int h) { chart_mark(p, w, h, true); };
    png("tv_icon_updated.png", 66, 63, tv_small);
    png("TradingViewNewIcon.png", 66, 63, [](QPainter& p, int w, int h) {
        p.setPen(Qt::NoPen);
        p.setBrush(kCard);
        p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
        chart_mark(p, w, h, false);
    });
    png("TradingViewIcon.png", 123, 123, [](QPainter& p, int w, int h) { chart_mark(p, w, h, true); });

    // --- text badges --------------------------------------------------------
    const QColor salmon(241, 119, 96), cyan(111, 248, 254);
    png("Not_Available.png", 63, 18, [salmon](QPainter& p, int w, int h) { badge(p, w, h, "N/A", salmon); });
    png("Not_Available2.png", 63, 18, [](QPainter& p, int w, int h) {
        p.setPen(QPen(QColor(241, 119, 96, 150), 1));
        p.setBrush(Qt::NoBrush);
        // A 1-pixel pen on half-pixel coordinates covers whole pixels, so the straight sides come
        // out crisp and are not cut off by the canvas.
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    });
    png("NotAvailableUpdated.png", 192, 17,
        [salmon](QPainter& p, int w, int h) { badge(p, w, h, "Not available", salmon); });
    png("Asset_unavailable_2.png", 192, 17,
        [salmon](QPainter& p, int w, int h) { badge(p, w, h, "Asset unavailable", salmon); });
    png("FilterProfitUpdated.png", 192, 17,
        [salmon](QPainter& p, int w, int h) { badge(p, w, h, "Below profit filter", salmon); });
    png("Profit_filter.png", 65, 18, [cyan](QPainter& p, int w, int h) { badge(p, w, h, "Filter", cyan); });
    png("profit_filter_2.png", 206, 17,
        [cyan](QPainter& p, int w, int h) { badge(p, w, h, "Payout below profit filter", cyan); });

    // --- broker and exchange monograms --------------------------------------
    struct Monogram {
        // Used unchanged as the output file name, so correcting its spelling would produce a
        // different file.
        const char* file;
        int w, h;
        const char* top;
        const char* bottom;
        const char* letters;
        const char* ink;
        double radius;
    };
    const Monogram monograms[] = {
        {"OlympTradeIcon.png", 41, 42, "#1FBF75", "#0E6B45", "OT", "#FFFFFF", 8},
        {"QuotexIcon.png", 39, 44, "#3A7BFF", "#1B3FA8", "Q", "#FFFFFF", 10},
        {"QuotexUpdated.png", 39, 44, "#2BD1A0", "#13806A", "Q", "#FFFFFF", 10},
        {"BinanceIcon.png", 44, 44, "#F5C542", "#C99A12", "B", "#1E1E1E", 10},
        {"PocketOptionIcon.png", 41, 32, "#5A8DEE", "#2A4FB0", "PO", "#FFFFFF", 7},
        {"kranken.png", 40, 32, "#7A5CFF", "#4A2FC0", "K", "#FFFFFF", 7},
        {"mexc.png", 40, 25, "#1C9CEA", "#0F5F99", "MX", "#FFFFFF", 5},
        {"Bitmex.png", 40, 25, "#E8364F", "#9A1C2F", "BX", "#FFFFFF", 5},
        {"Ameri_trade.png", 45, 40, "#3BB54A", "#1D6B27", "AT", "#FFFFFF", 7},
        {"IG_Group.png", 44, 38, "#E5242A", "#8F1014", "IG", "#FFFFFF", 7},
        {"Inetractive_brokers.png", 24, 45, "#D8262E", "#7D1016", "IB", "#FFFFFF", 5},
        {"Swissquote.png", 38, 38, "#F04E37", "#A2261A", "SQ", "#FFFFFF", 6},
        {"ku_coin.png", 40, 44, "#24AE8F", "#126B57", "KC", "#FFFFFF", 8},
        {"deriv.png", 144, 144, "#FF444F", "#A3141C", "D", "#FFFFFF", 28},
    };
    // Each row is captured by value. The copied pointers refer to string literals, which live as
    // long as the program, and png runs the callback before the loop moves on.
    for (const Monogram& m : monograms)
        png(m.file, m.w, m.h, [m](QPainter& p, int w, int h) {
            monogram(p, w, h, QColor(m.top), QColor(m.bottom), m.letters, QColor(m.ink), m.radius);
        });
    png("VO_VaviveIcon.png", 44, 44, [](QPainter& p, int w, int h) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#F28A1E"));
        p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
        text(p, QRectF(0, 0, w, h), "IQ", Qt::white, 17);
    });
    png("bybit.png", 57, 23, [](QPainter& p, int w, int h) {
        text(p, QRectF(0, 0, w, h), "BYBIT", QColor("#F7A600"), 12);
    });
    png("Exness.png", 67, 33, [](QPainter& p, int w, int h) {
        text(p, QRectF(0, 0, w, h), "EXN", QColor("#FFCF01"), 16);
    });

    // --- backgrounds --------------------------------------------------------
    png("backgroundImg.png", 421, 746, [](QPainter& p, int w, int h) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, QColor("#17224A"));
        g.setColorAt(0.55, QColor("#0F1730"));
        g.setColorAt(1, kNavy);
        p.fillRect(QRect(0, 0, w, h), g);
        // Six slanted stripes, each a tenth of the height below the last, become fainter and
        // thinner: opacity falls from 36 to 16 (of 255) and width from 38 to 18.
        for (int i = 0; i < 6; ++i) {
            QColor c = i % 2 ? kViolet : kBlue;
            c.setAlpha(36 - i * 4);
            p.setPen(QPen(c, 38 - i * 4));
            // The lines start and end 40 pixels outside the picture, so their square ends are
            // never seen.
            p.drawLine(QPointF(-40, h * (0.35 + 0.1 * i)), QPointF(w + 40, h * (0.05 + 0.1 * i)));
        }
        signal_wave(p, QRectF(60, h * 0.62, w - 120, 90), QColor(241, 81, 49, 150), 6);
    });
    // The two backdrops differ in size and seed, and so in where their blobs lie. They use the
    // opaque canvas because they fill the whole page.
    save("blur_page1_bk.png", draw(1201, 739, [](QPainter& p, int w, int h) { backdrop(p, w, h, 7u); }, true));
    // JPEG cannot store transparency, so this picture has to be opaque. The quality of 85 is on
    // Qt's scale of 0 to 100.
    save("blur_trade_page_bk.jpg", draw(1204, 742, [](QPainter& p, int w, int h) { backdrop(p, w, h, 19u); }, true),
         "JPG", 85);

    // --- the two text files -------------------------------------------------
    QByteArray script;
    QTextStream s(&script);
    // The shell variables stay literal here and are expanded when the script runs. Its "set -e"
    // ends it when compiling fails, so an older binary is not run by mistake, and also when this
    // program returns 1, so the closing message appears only after success.
    s << "#!/bin/sh\n"
         "# Rebuilds the pictures of this folder with the project's own generator.\n"
         "# Run from the top of the source tree; needs g++, pkg-config and Qt 5 Gui.\n"
         "set -e\n"
         "out=\"${1:-src/resources/icons}\"\n"
         "bin=\"${TMPDIR:-/tmp}/make_icons\"\n"
         "g++ -std=c++17 -O2 -fPIC tools/make_icons.cpp -o \"$bin\" \\\n"
         "    $(pkg-config --cflags --libs Qt5Gui)\n"
         "QT_QPA_PLATFORM=offscreen \"$bin\" \"$out\"\n"
         "echo \"pictures written to $out\"\n";
    // The stream buffers its output, so without the flush the byte array could still be incomplete
    // when it is written below.
    s.flush();
    write_text("regenerate.sh", script);
    write_text("art_version.txt", "1.0.0\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, whose constructor picks the platform plugin. A
    // value already set by the user is kept; otherwise the program runs without a display.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Drawing text needs a running QGuiApplication even when painting only on images. It also
    // removes Qt's own options from argc and argv, so the folder is read afterwards.
    QGuiApplication app(argc, argv);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("src/resources/icons");
    // Creates missing parent folders too. If that fails, the writes below fail and are counted, so
    // the exit code still shows it.
    QDir().mkpath(g_out);
    make_all();
    return g_failures == 0 ? 0 : 1;
}
