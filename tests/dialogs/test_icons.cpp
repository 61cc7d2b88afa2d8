// Every picture of the two icon bundles: path, kind, pixel size and pixel
// format, which bundle holds it, and that the shared files are the same.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

// Registration functions of the compiled-in bundles (named after the .qrc files).
int qInitResources_widgets_resource_updated_rc();
int qCleanupResources_widgets_resource_updated_rc();

namespace {

struct Picture {
    const char* name;
    int width;
    int height;
    bool top_level;  // also in the 21-file top-level bundle
};

const Picture kPictures[] = {
    {"Ameri_trade.png", 45, 40, false},          {"arrow.png", 46, 4, true},
    {"Asset_unavailable_2.png", 192, 17, false}, {"backgroundImg.png", 421, 746, true},
    {"BinanceIcon.png", 44, 44, true},           {"Bitmex.png", 40, 25, false},
    {"blur_page1_bk.png", 1201, 739, false},     {"blur_trade_page_bk.jpg", 1204, 742, false},
    {"bybit.png", 57, 23, false},                {"closeIcon_.png", 49, 51, false},
    {"cubeLogo.png", 312, 273, true},            {"deriv.png", 144, 144, false},
    {"Exness.png", 67, 33, false},               {"FilterProfitUpdated.png", 192, 17, false},
    {"help.png", 12, 12, false},                 {"helpIcon.png", 12, 12, true},
    {"IG_Group.png", 44, 38, false},             {"Inetractive_brokers.png", 24, 45, false},
    {"VO_VaviveIcon.png", 44, 44, true},         {"kranken.png", 40, 32, false},
    {"ku_coin.png", 40, 44, false},              {"Line 1.png", 46, 4, true},
    {"loseIcon.png", 8, 8, true},                {"mexc.png", 40, 25, false},
    {"next.png", 49, 48, true},                  {"Not_Available.png", 63, 18, false},
    {"Not_Available2.png", 63, 18, false},       {"NotAvailableUpdated.png", 192, 17, false},
    {"OlympTradeIcon.png", 41, 42, true},        {"online.png", 8, 8, true},
    {"PexaronLog.png", 46, 53, true},            {"PocketOptionIcon.png", 41, 32, true},
    {"prev.png", 49, 48, true},                  {"Profit_filter.png", 65, 18, false},
    {"profit_filter_2.png", 206, 17, false},     {"proIcon.png", 20, 20, true},
    {"proSubscriptionIcon.png", 123, 103, false}, {"ProVip.png", 78, 75, false},
    {"QuotexIcon.png", 39, 44, true},            {"QuotexUpdated.png", 39, 44, false},
    {"Swissquote.png", 38, 38, false},           {"switchMode.png", 13, 14, true},
    {"timer.png", 24, 24, true},                 {"TradingViewIcon.png", 123, 123, false},
    {"TradingViewNewIcon.png", 66, 63, false},   {"tv_icon_updated.png", 66, 63, false},
    {"ZivIro.png", 78, 75, true},                {"winIcon.png", 8, 8, true},
    {"x.png", 24, 24, true},
};

QString path_of(const char* name) { return QStringLiteral(":/Icons/") + QString::fromUtf8(name); }

QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The aliases listed in a .qrc file of the source tree, under prefix "/Icons".
std::set<std::string> qrc_aliases(const QString& relative)
{
    QFile f(QStringLiteral(PEXARON_SOURCE_DIR "/") + relative);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
    QXmlStreamReader xml(&f);
    std::set<std::string> out;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("qresource")) {
            EXPECT_EQ(xml.attributes().value(QLatin1String("prefix")).toString(), QStringLiteral("/Icons"));
        } else if (xml.name() == QLatin1String("file")) {
            out.insert(xml.attributes().value(QLatin1String("alias")).toString().toStdString());
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return out;
}

TEST(IconBundle, EveryPictureHasItsKindAndSize)
{
    ASSERT_EQ(std::size(kPictures), 49u);
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const QString path = path_of(p.name);
        QImageReader reader(path);
        const bool jpeg = QString::fromUtf8(p.name).endsWith(QLatin1String(".jpg"));
        EXPECT_EQ(reader.format(), jpeg ? QByteArray("jpeg") : QByteArray("png"));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), p.width);
        EXPECT_EQ(image.height(), p.height);
        if (!jpeg) {
            // PNG header: bit depth 8, colour type 6 (RGBA).
            const QByteArray png = bytes_of(path);
            ASSERT_GT(png.size(), 26);
            EXPECT_EQ(int(quint8(png.at(24))), 8);
            EXPECT_EQ(int(quint8(png.at(25))), 6);
            EXPECT_TRUE(image.hasAlphaChannel());
        }
    }
}

TEST(IconBundle, TheTwoBundlesListTheirFiles)
{
    const auto top = qrc_aliases(QStringLiteral("src/resource_updated_rc.qrc"));
    const auto all = qrc_aliases(QStringLiteral("src/DuraZavuzovi/Widgets/widgets_resource_updated_rc.qrc"));
    EXPECT_EQ(top.size(), 21u);
    EXPECT_EQ(all.size(), 51u);
    std::set<std::string> expected_top, pictures;
    for (const Picture& p : kPictures) {
        pictures.insert(p.name);
        if (p.top_level)
            expected_top.insert(p.name);
    }
    EXPECT_EQ(top, expected_top);
    for (const auto& name : pictures)
        EXPECT_EQ(all.count(name), 1u) << name;
    for (const auto& name : top)
        EXPECT_EQ(all.count(name), 1u) << name;
    // The two further files are text, which nothing shows.
    for (const auto& name : all) {
        if (pictures.count(name) == 0) {
            EXPECT_FALSE(bytes_of(path_of(name.c_str())).isEmpty()) << name;
        }
    }
}

TEST(IconBundle, SamePicturesUnderTwoNames)
{
    EXPECT_EQ(bytes_of(path_of("help.png")), bytes_of(path_of("helpIcon.png")));
    EXPECT_EQ(bytes_of(path_of("Line 1.png")), bytes_of(path_of("arrow.png")));
}

TEST(IconBundle, NamesAreCaseSensitive)
{
    EXPECT_TRUE(QImage(QStringLiteral(":/Icons/timer.PNG")).isNull());
    EXPECT_TRUE(QImage(QStringLiteral(":/Icons/Timer.png")).isNull());
    EXPECT_TRUE(QImage(QStringLiteral(":/Icons/line 1.png")).isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/Icons/Line 1.png")).isNull());
}

TEST(IconBundle, TopLevelBundleAloneHoldsItsTwentyOne)
{
    ASSERT_TRUE(qCleanupResources_widgets_resource_updated_rc());
    std::map<std::string, bool> resolved;
    for (const Picture& p : kPictures)
        resolved[p.name] = !QImage(path_of(p.name)).isNull();
    ASSERT_TRUE(qInitResources_widgets_resource_updated_rc());
    for (const Picture& p : kPictures)
        EXPECT_EQ(resolved[p.name], p.top_level) << p.name;
    // Registered again, the window bundle serves every picture.
    for (const Picture& p : kPictures)
        EXPECT_FALSE(QImage(path_of(p.name)).isNull()) << p.name;
}

}  // namespace
