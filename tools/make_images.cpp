// Draws the program's five embedded pictures and writes them as base64 text
// into src/image_data.inc. Not part of the normal build; run it by hand after
// changing the art:
//
//   g++ -std=c++20 -fPIC tools/make_images.cpp -o /tmp/make_images \
//       $(pkg-config --cflags --libs Qt5Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_images src/image_data.inc
//
// Every picture is our own drawing; only the pixel sizes and PNG pixel formats
// are fixed (the program's readers and tests rely on them).
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

const QColor kOrange(0xFF, 0x8A, 0x1E);
const QColor kMagenta(0xE0, 0x2A, 0x8F);

QImage canvas(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    QImage img(w, h, format);
    img.fill(Qt::transparent);
    return img;
}

// A signal wave: a sine burst that grows and fades, like a pulse on a scope.
QPainterPath wave(QRectF box, double cycles)
{
    QPainterPath path;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double envelope = std::sin(M_PI * t);
        const double x = box.left() + t * box.width();
        const double y = box.center().y() - envelope * std::sin(2 * M_PI * cycles * t) * box.height() / 2;
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

QImage draw_logo()
{
    QImage img = canvas(55, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(kOrange, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave(QRectF(4, 6, 47, 26), 2.5));
    p.setPen(QPen(Qt::white, 1.2));
    p.drawLine(QPointF(4, 19), QPointF(51, 19));
    QFont f("Roboto");
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 35, 55, 13), Qt::AlignCenter, "PEXARON");
    f.setPixelSize(10);
    f.setBold(false);
    p.setFont(f);
    p.setPen(kOrange);
    p.drawText(QRectF(0, 49, 55, 12), Qt::AlignCenter, "SIGNAL");
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

QImage draw_wordmark()
{
    QImage img = canvas(869, 189);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f("Roboto");
    f.setBold(true);
    f.setPixelSize(150);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    QPainterPath text;
    text.addText(0, 0, f, "PEXARON");
    const QRectF r = text.boundingRect();
    text.translate((869 - r.width()) / 2 - r.left(), (189 - r.height()) / 2 - r.top());
    QLinearGradient g(0, 0, 869, 0);
    g.setColorAt(0.0, kOrange);
    g.setColorAt(1.0, kMagenta);
    p.fillPath(text, g);
    p.end();
    // 16 bits a channel keeps the gradient free of banding.
    return img.convertToFormat(QImage::Format_RGBA64);
}

QImage draw_disc_bars()
{
    QImage img = canvas(192, 192);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(80, 70), 120);
    g.setColorAt(0, kOrange.lighter(115));
    g.setColorAt(1, kOrange.darker(110));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(6, 6, 180, 180));
    p.setBrush(Qt::white);
    const double heights[] = {46, 78, 62, 96};
    for (int i = 0; i < 4; ++i) {
        const double x = 50 + i * 25;
        p.drawRoundedRect(QRectF(x, 140 - heights[i], 16, heights[i]), 4, 4);
    }
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// A palette picture: drawn in full colour, then mapped onto a fixed table of
// 256 entries so the PNG keeps an 8-bit palette whatever the colours used.
QImage to_palette(const QImage& argb, const QVector<QRgb>& base_colours)
{
    QVector<QRgb> table = base_colours;
    while (table.size() < 256)
        table.append(qRgba(0, 0, 0, 0));
    return argb.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
}

QImage draw_two_shapes()
{
    QImage img = canvas(260, 201);
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x6F, 0xEB));
    p.drawRoundedRect(QRectF(20, 30, 140, 140), 28, 28);
    p.setBrush(QColor(0x5C, 0xB8, 0xFF));
    p.drawEllipse(QRectF(110, 20, 130, 130));
    p.setBrush(QColor(0x2E, 0x8F, 0xF5));
    QPainterPath overlap;
    overlap.addRoundedRect(QRectF(20, 30, 140, 140), 28, 28);
    QPainterPath disc;
    disc.addEllipse(QRectF(110, 20, 130, 130));
    p.drawPath(overlap.intersected(disc));
    p.end();
    return to_palette(img, {qRgba(0, 0, 0, 0), qRgb(0x1F, 0x6F, 0xEB), qRgb(0x5C, 0xB8, 0xFF),
                            qRgb(0x2E, 0x8F, 0xF5)});
}

QImage draw_ring_triangle()
{
    QImage img(120, 120, QImage::Format_ARGB32_Premultiplied);
    const QColor navy(0x0B, 0x14, 0x2E);
    const QColor green(0x2B, 0xC4, 0x6A);
    img.fill(navy);
    QPainter p(&img);
    p.setPen(QPen(Qt::white, 10));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(20, 20, 80, 80));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    QPolygonF triangle;
    triangle << QPointF(60, 38) << QPointF(82, 76) << QPointF(38, 76);
    p.drawPolygon(triangle);
    p.end();
    return to_palette(img, {navy.rgb(), QColor(Qt::white).rgb(), green.rgb()});
}

QByteArray png(const QImage& img)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG", 0);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_images OUTPUT.inc\n");
        return 2;
    }
    struct Picture {
        const char* name;
        QImage image;
    };
    const Picture pictures[] = {
        {"pxs_ico", draw_logo()},
        {"pxs_blue", draw_wordmark()},
        {"iqoption_icon", draw_disc_bars()},
        {"pocketoption_icon", draw_two_shapes()},
        {"olymptrade_icon", draw_ring_triangle()},
    };
    QFile out(argv[1]);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QTextStream s(&out);
    s << "// Generated by tools/make_images.cpp; do not edit by hand.\n";
    for (const Picture& pic : pictures) {
        const QByteArray b64 = png(pic.image).toBase64();
        s << "PEXARON_IMAGE(" << pic.name << ",\n";
        // Split into literal pieces the compiler joins; the value has no line breaks.
        for (int i = 0; i < b64.size(); i += 100)
            s << "  \"" << b64.mid(i, 100) << "\"\n";
        s << ")\n";
    }
    return 0;
}
