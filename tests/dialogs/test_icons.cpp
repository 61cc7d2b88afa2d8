// Every picture of the two icon bundles: path, kind, pixel size and pixel
// format, which bundle holds it, and that the shared files are the same; the
// two trees each bundle carries, the one the running Qt is given, and the
// registration while the window module loads.
#include "DuraZavuzovi/Widgets/resource_updated_rc.h"
#include "core.h"
#include "platform/resource_bundle.h"
#include "resource_updated_rc.h"
#include "support/role_child.h"
#include "support/test_env.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using platform::resources::CompiledBundle;
using platform::resources::ResourceBundle;

// Tests two icon bundles through Qt's resource paths, in their raw name, data and tree blocks, and
// in a fresh process that loads the window module. kPictures is the expected content, and kBundles
// runs the format tests over each bundle in turn. Both bundles put their files under the same
// :/Icons/ prefix, so a test that must know which one answered takes the other away with
// Unregistered. Registration is state of the whole process, so such a change has to be undone
// before the next test starts.
ResourceBundle& dashboard()
{
    return DuraZavuzovi::Widgets::resource_updated_rc::bundle();
}

ResourceBundle& top_level()
{
    return resource_updated_rc::bundle();
}

// One expected file, with its size in pixels as decoded.
struct Picture {
    const char* name;
    int width;
    int height;
    bool top_level;  // also in the 21-file top-level bundle
};

// The counts 49 and 21 in the tests are the rows here and the rows flagged true. A picture added
// to a bundle needs a row here and new counts there; the order of rows does not matter, the
// spelling does.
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

// Gives an empty array when the path does not open, which the tests use to see that a path is not
// served.
QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The aliases listed in a .qrc file of the source tree, under prefix "/Icons".
std::set<std::string> qrc_aliases(const QString& relative)
{
    // Read from the source tree on disk, so the list does not depend on the compiled blocks it is
    // compared with. PEXARON_SOURCE_DIR must be a string literal, since the compiler joins it to
    // the "/" after it.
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
    // atEnd() is also true after a parse error, so the loop's end alone does not show that the
    // whole file was read.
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
            // Before these fields come the 8-byte signature, the chunk's 4-byte length and 4-byte
            // type, and 4 bytes each of width and height: 24 bytes, so depth is byte 24 and colour
            // type byte 25. The assertion stops the test before at() reads past the end.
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
        // The two are found as what the bundle lists beyond kPictures, so here only their being
        // readable is checked.
        if (pictures.count(name) == 0) {
            EXPECT_FALSE(bytes_of(path_of(name.c_str())).isEmpty()) << name;
        }
    }
}

TEST(IconBundle, SamePicturesUnderTwoNames)
{
    // helpIcon.png is in both bundles and help.png only in the larger one, yet their bytes must
    // agree.
    EXPECT_EQ(bytes_of(path_of("help.png")), bytes_of(path_of("helpIcon.png")));
    EXPECT_EQ(bytes_of(path_of("Line 1.png")), bytes_of(path_of("arrow.png")));
}

TEST(IconBundle, NamesAreCaseSensitive)
{
    // Resource paths are compared exactly on each platform, even where the file system ignores
    // case. The last check shows that the space in the name is no obstacle.
    EXPECT_TRUE(QImage(QStringLiteral(":/Icons/timer.PNG")).isNull());
    EXPECT_TRUE(QImage(QStringLiteral(":/Icons/Timer.png")).isNull());
    EXPECT_TRUE(QImage(QStringLiteral(":/Icons/line 1.png")).isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/Icons/Line 1.png")).isNull());
}

// Unregisters the bundles given for the length of a scope; registers them
// again at its end, whatever the test did meanwhile.
class Unregistered {
public:
    // Holds plain pointers and owns no bundle. Each bundle should be registered when the scope
    // begins, since the destructor registers it without asking whether it was.
    explicit Unregistered(std::vector<ResourceBundle*> bundles) : bundles_(std::move(bundles))
    {
        for (ResourceBundle* b : bundles_)
            b->qCleanupResources();
    }
    ~Unregistered()
    {
        for (ResourceBundle* b : bundles_)
            b->qInitResources();
    }
    // A copy would register the same bundles once more at its own end.
    Unregistered(const Unregistered&) = delete;
    Unregistered& operator=(const Unregistered&) = delete;

private:
    std::vector<ResourceBundle*> bundles_;
};

TEST(IconBundle, TopLevelBundleAloneHoldsItsTwentyOne)
{
    // Collected while the window bundle is away and compared once it is back, so the block holds
    // only the lookups that depend on its absence.
    std::map<std::string, bool> resolved;
    {
        const Unregistered only_top_level({&dashboard()});
        for (const Picture& p : kPictures)
            resolved[p.name] = !QImage(path_of(p.name)).isNull();
    }
    for (const Picture& p : kPictures)
        EXPECT_EQ(resolved[p.name], p.top_level) << p.name;
    // Registered again, the window bundle serves every picture.
    for (const Picture& p : kPictures)
        EXPECT_FALSE(QImage(path_of(p.name)).isNull()) << p.name;
}

TEST(IconBundle, AFileOfBothBundlesIsTheSameFromEither)
{
    // Each bundle is read while the other is away; with both registered, a path gives no sign of
    // which bundle answered it.
    std::map<std::string, QByteArray> from_top_level, from_dashboard;
    {
        const Unregistered only_top_level({&dashboard()});
        for (const Picture& p : kPictures)
            if (p.top_level)
                from_top_level[p.name] = bytes_of(path_of(p.name));
    }
    {
        const Unregistered only_dashboard({&top_level()});
        for (const Picture& p : kPictures)
            if (p.top_level)
                from_dashboard[p.name] = bytes_of(path_of(p.name));
    }
    ASSERT_EQ(from_top_level.size(), 21u);
    for (const auto& [name, bytes] : from_top_level) {
        EXPECT_FALSE(bytes.isEmpty()) << name;
        // operator[] adds an empty array for a name the window bundle did not serve, and the check
        // above makes that a mismatch.
        EXPECT_EQ(bytes, from_dashboard[name]) << name;
    }
}

// ------------------------------------------------- the format and its tree

struct Bundle {
    const char* what;
    // The accessor, not the bundle itself, so that building this table at program start does not
    // touch a bundle; the call happens when a test runs.
    std::function<ResourceBundle&()> bundle;
    const char* qrc;  // in the source tree
    // Counts every file of the bundle, so 51 takes in the two that are not pictures.
    std::size_t files;
};

const Bundle kBundles[] = {
    {"dashboard", dashboard, "src/DuraZavuzovi/Widgets/widgets_resource_updated_rc.qrc", 51},
    {"top level", top_level, "src/resource_updated_rc.qrc", 21},
};

TEST(IconBundleFormat, TheRunningQtVersionChoosesTheFormatAndItsTree)
{
    struct Row {
        const char* version;
        int format;
    };
    // The rows agree with comparing lists of numbers against 5.8.0. "5.8" is a shorter list with
    // the same start, so it sorts before and gets format 1; "5.10.1" gets format 2, though as text
    // it would sort before "5.8.0".
    const Row rows[] = {
        {"5.7.1", 1}, {"5.8", 1},   {"5.8.0", 2},  {"5.15.2", 2}, {"5.10.1", 2},
        {"5.7", 1},   {"4.8.7", 1}, {"5.8.0.1", 2}, {"6.2.4", 2},  {"5", 1},
    };
    for (const Bundle& b : kBundles) {
        const CompiledBundle& blocks = b.bundle().blocks();
        const std::size_t nodes = b.files + 2;  // the root, "Icons" and the files
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(b.what) + " " + row.version);
            const auto choice = platform::resources::choose(blocks, row.version);
            EXPECT_EQ(choice.rcc_version, row.format);
            const std::span<const unsigned char> tree = row.format == 1 ? blocks.tree_v1 : blocks.tree_v2;
            // Compares addresses: the choice must point into the bundle's own block, not at a copy
            // or at the other tree.
            EXPECT_EQ(choice.qt_resource_struct.data(), tree.data());
            EXPECT_EQ(choice.qt_resource_struct.size(), nodes * (row.format == 1 ? 14 : 22));
        }
    }
    // 51 files and 2 directories make 53 nodes, 53 * 14 = 742 and 53 * 22 = 1166; 21 files make 23
    // nodes, hence 322 and 506.
    EXPECT_EQ(dashboard().blocks().tree_v1.size(), 742u);
    EXPECT_EQ(dashboard().blocks().tree_v2.size(), 1166u);
    EXPECT_EQ(top_level().blocks().tree_v1.size(), 322u);
    EXPECT_EQ(top_level().blocks().tree_v2.size(), 506u);

    EXPECT_EQ(platform::resources::version_numbers("5.15.2"), (std::vector<int>{5, 15, 2}));
    // Each part must be a whole number that fits: letters, empty parts, a suffix and a value
    // beyond int are refused, not cut short.
    for (const char* text : {"5.x.1", "5..1", "", "5.15.2-rc", ".5", "5.", "5.99999999999"})
        EXPECT_THROW(platform::resources::version_numbers(text), std::invalid_argument) << text;
}

// Reads `width` bytes, at most 4, as a big-endian number: 0x01 0x02 gives 0x0102, 258. The span is
// not bounds-checked, so callers must know that `at + width` lies inside it.
std::uint32_t be(std::span<const unsigned char> bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | bytes[at + i];
    return value;
}

// A name as the tree stores it: 2-byte length in UTF-16 units, 4-byte hash,
// the units big-endian.
struct Name {
    std::string text;
    std::uint32_t stored_hash;
    std::uint32_t computed_hash;
};

Name name_at(std::span<const unsigned char> names, std::size_t at)
{
    // The header takes 2 + 4 bytes, so the units start at `at + 6`, two bytes each.
    const std::uint32_t units = be(names, at, 2);
    Name name{std::string(), be(names, at + 2, 4), 0};
    QString text;
    std::uint32_t h = 0;
    for (std::uint32_t i = 0; i < units; ++i) {
        const auto unit = static_cast<char16_t>(be(names, at + 6 + 2 * i, 2));
        text.append(QChar(unit));
        // Qt's resource name hash, worked out afresh to check the stored one. For "Ic" it goes
        // from 0x49 to 0x490 + 0x63 = 0x4F3. When the top four bits fill, they are folded back
        // into bits 5 to 8 and then cleared, so a hash has 28 bits.
        h = (h << 4) + unit;
        h ^= (h & 0xf0000000u) >> 23;
        h &= 0x0fffffffu;
    }
    name.text = text.toStdString();
    name.computed_hash = h;
    return name;
}

// The original picture on disk, the reference for what a bundle stores; empty when it cannot be
// opened.
QByteArray source_file(const std::string& name)
{
    QFile f(QStringLiteral(PEXARON_SOURCE_DIR "/src/resources/icons/") + QString::fromStdString(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(IconBundleFormat, BothTreesHoldTheSameNodesOverOneDataAndNameBlock)
{
    for (const Bundle& b : kBundles) {
        SCOPED_TRACE(b.what);
        const CompiledBundle& blocks = b.bundle().blocks();
        const std::size_t nodes = b.files + 2;
        // Asserted, because the loops below index both trees up to `nodes`.
        ASSERT_EQ(blocks.tree_v1.size(), nodes * 14);
        ASSERT_EQ(blocks.tree_v2.size(), nodes * 22);
        for (std::size_t i = 0; i < nodes; ++i) {
            // A format-2 node is the format-1 node and a modification time.
            EXPECT_TRUE(std::equal(blocks.tree_v1.begin() + i * 14, blocks.tree_v1.begin() + i * 14 + 14,
                                   blocks.tree_v2.begin() + i * 22))
                << "node " << i;
        }
        // The older tree is enough from here on, as the loop above compared each of its nodes with
        // the newer one. A node is a 4-byte name offset and 2 bytes of flags; then a directory has
        // its child count and first child, 4 bytes each, and a file has country, language and a
        // 4-byte data offset.
        const auto tree = blocks.tree_v1;
        // The root: a directory with one child, "Icons", at node 1.
        EXPECT_EQ(be(tree, 4, 2), 0x2u);
        EXPECT_EQ(be(tree, 6, 4), 1u);
        EXPECT_EQ(be(tree, 10, 4), 1u);
        EXPECT_EQ(name_at(blocks.names, be(tree, 14, 4)).text, "Icons");
        EXPECT_EQ(be(tree, 14 + 4, 2), 0x2u);
        EXPECT_EQ(be(tree, 14 + 6, 4), b.files);
        EXPECT_EQ(be(tree, 14 + 10, 4), 2u);
        // In format 2 the 8-byte time follows the 14 shared bytes; both halves are zero for the
        // two directories.
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(be(blocks.tree_v2, i * 22 + 14, 4) | be(blocks.tree_v2, i * 22 + 18, 4), 0u) << "directory " << i;

        std::set<std::string> listed;
        std::uint32_t previous_hash = 0;
        for (std::size_t i = 2; i < nodes; ++i) {
            const std::size_t at = i * 14;
            const Name name = name_at(blocks.names, be(tree, at, 4));
            SCOPED_TRACE(name.text);
            listed.insert(name.text);
            EXPECT_EQ(name.stored_hash, name.computed_hash);
            // Qt finds a name by binary search on the hash, so files out of order could not be
            // found. Equal hashes are allowed.
            EXPECT_GE(name.stored_hash, previous_hash);  // ascending by hash
            previous_hash = name.stored_hash;
            EXPECT_EQ(be(tree, at + 4, 2), 0u);  // a file, not compressed
            EXPECT_EQ(be(tree, at + 6, 2), 0u);  // any country
            EXPECT_EQ(be(tree, at + 8, 2), 1u);  // the C locale
            const std::size_t data_at = be(tree, at + 10, 4);
            // A data entry is a 4-byte length and then the bytes. Each bound is asserted before
            // the read that relies on it.
            ASSERT_LE(data_at + 4, blocks.data.size());
            const std::size_t length = be(blocks.data, data_at, 4);
            ASSERT_LE(data_at + 4 + length, blocks.data.size());
            const QByteArray stored(reinterpret_cast<const char*>(blocks.data.data() + data_at + 4),
                                    static_cast<int>(length));
            EXPECT_EQ(stored, source_file(name.text));
        }
        EXPECT_EQ(listed, qrc_aliases(QString::fromLatin1(b.qrc)));
    }
}

TEST(IconBundleFormat, TheFormat1TreeServesTheSameFilesToQt)
{
    // Qt 5.15 reads both formats: each bundle alone, through its older tree.
    for (const Bundle& b : kBundles) {
        SCOPED_TRACE(b.what);
        const CompiledBundle& blocks = b.bundle().blocks();
        // Both must go: with either still registered, Qt could serve these paths from it and the
        // older tree would prove nothing.
        const Unregistered neither({&dashboard(), &top_level()});
        ASSERT_TRUE(platform::resources::register_blocks(1, blocks, blocks.tree_v1));
        std::size_t served = 0;
        for (const Picture& p : kPictures) {
            const QByteArray bytes = bytes_of(path_of(p.name));
            // The 21-file bundle must leave the unflagged pictures unresolved, which also shows
            // that the larger bundle is really away.
            if (b.files == 21 && !p.top_level) {
                EXPECT_TRUE(bytes.isEmpty()) << p.name;
                continue;
            }
            EXPECT_EQ(bytes, source_file(p.name)) << p.name;
            EXPECT_FALSE(QImage(path_of(p.name)).isNull()) << p.name;
            ++served;
        }
        // 49 for the larger bundle, because only pictures are looked up and its two other files
        // are not.
        EXPECT_EQ(served, b.files == 21 ? 21u : 49u);
        // Must come before `neither` ends, with the same format and tree as at registration;
        // otherwise the older tree would stay registered beside the bundles that come back.
        EXPECT_TRUE(platform::resources::unregister_blocks(1, blocks, blocks.tree_v1));
    }
}

TEST(IconBundleLoad, EachBundleIsRegisteredOnceWithTheTreeOfTheRunningQt)
{
    for (const Bundle& b : kBundles) {
        SCOPED_TRACE(b.what);
        ResourceBundle& bundle = b.bundle();
        ASSERT_TRUE(bundle.loaded());
        EXPECT_EQ(bundle.choice().qt_version, platform::resources::version_numbers(qVersion()));
        EXPECT_EQ(bundle.choice().rcc_version, 2);  // Qt 5.15
        // Same address as the format-2 block, so the choice and the tree belong together.
        EXPECT_EQ(bundle.choice().qt_resource_struct.data(), bundle.blocks().tree_v2.data());
    }
    // A second load registers nothing again: once taken away, the window
    // bundle's own files stay away until it is registered anew.
    {
        const Unregistered away({&dashboard()});
        // help.png is only in the window bundle, so its absence after this call shows that load()
        // did nothing; the registration at the end of the scope brings it back.
        dashboard().load();
        EXPECT_TRUE(QImage(path_of("help.png")).isNull());
    }
    EXPECT_FALSE(QImage(path_of("help.png")).isNull());
}

// The program's own start, in a child whose entry point registers nothing.
TEST(IconBundleLoad, ChildRole)
{
    // In an ordinary run this test only skips; it does its work when the parent test starts this
    // program again in that role.
    if (!test_support::in_role(test_support::kBareStartRole))
        GTEST_SKIP() << "runs only as the child of LoadingTheWindowModuleRegistersBoth";
    test_support::TestEnv env;
    auto resolving = [] {
        int count = 0;
        for (const Picture& p : kPictures)
            count += QImage(path_of(p.name)).isNull() ? 0 : 1;
        return count;
    };
    // A bool prints as 0 or 1, so the line holds the number of pictures found and then the two
    // loaded flags, top-level first.
    test_support::tell_parent("before " + std::to_string(resolving()) + " " + std::to_string(top_level().loaded()) +
                              std::to_string(dashboard().loaded()));
    core::load_window_module();
    test_support::tell_parent("after " + std::to_string(resolving()) + " " + std::to_string(top_level().loaded()) +
                              std::to_string(dashboard().loaded()));
}

TEST(IconBundleLoad, LoadingTheWindowModuleRegistersBoth)
{
    // A process of its own is needed because the bundles are already registered in this one, so
    // the state before loading can no longer be seen here.
    test_support::RoleChild child(test_support::kBareStartRole, "IconBundleLoad.ChildRole");
    EXPECT_EQ(child.wait_line("before "), "0 00") << child.transcript();
    // All 49 pictures and both flags, where the line before loading had none.
    EXPECT_EQ(child.wait_line("after "), "49 11") << child.transcript();
    EXPECT_TRUE(child.wait_end());
    EXPECT_EQ(child.exit_code(), 0) << child.transcript();
}

}  // namespace
