// A store that cannot be kept privately (here a symbolic link) never leaves
// a session that trades wrongly, from the login the trader makes on the
// window's start page to the order at the broker's scripted peer: without
// its trading settings the session trades at the stake the window shows, and
// the window says why nothing is kept.
#include "iqoption_road.h"
#include "signal_road_fixture.h"
#include "window_login.h"


#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <string>

using namespace e2e;

namespace {

const std::string kLink = " is not opened: it is a symbolic link, so it cannot be made readable by you alone.";

QByteArray file_bytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts a symbolic link at `file` to `target`, which keeps `text`.
void link_to(const QString& file, const QString& target, const QByteArray& text)
{
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile::remove(file);
    ASSERT_TRUE(QFile::link(target, file));
}

// The road logged in from the window's start page.
class WindowLoginRoad : public RoadTestBase {
protected:
    RoadConfig road_config() override
    {
        RoadConfig config;
        config.log_in = login.way();
        return config;
    }
    void road_made() override
    {
        if (before_login)
            before_login();
    }

    // Runs once the road's folders exist, before the login.
    std::function<void()> before_login;
    WindowLogin login;
};

}  // namespace

// The trading settings store is a link: the session trades at the stake its
// field shows, and one box names the file and says that nothing is kept.
TEST_F(WindowLoginRoad, WithoutItsSettingsStoreTheSessionTradesAtTheStakeTheWindowShows)
{
    QString settings;
    before_login = [&] {
        const std::string_view broker = road->broker_road().name();
        settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   "/Dozudiru_Rovoz_UvirUrovAdiro_DUde/" + QString::fromUtf8(broker.data(), int(broker.size())) +
                   ".conf";
        link_to(settings, road->env.path("elsewhere.conf"), "[General]\namount=50\n");
    };
    ASSERT_EQ(bring_up(std::make_unique<IqOptionRoad>()), "");
    ASSERT_TRUE(road->arm());
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.WindowTitle.toStdString(), "Trading Settings");
    EXPECT_TRUE(shown[0].request.title.startsWith(QString::fromStdString("The store " + settings.toStdString() + kLink +
                                                                         " The trading settings are not kept")))
        << shown[0].request.title.toStdString();

    road->desk_outcomes(Json::array({0.82}));
    signal("EURUSD", "buy");
    const Json order = next_order();
    ASSERT_FALSE(order.is_null()) << road->broker_road().transcript();
    const double shown_stake = road->window->findChild<QDoubleSpinBox*>(QStringLiteral("amountEdit"))->value();
    EXPECT_EQ(shown_stake, 1);
    EXPECT_EQ(order.value("price", Json()), Json(shown_stake));
    ASSERT_TRUE(trades_done(1));
    EXPECT_EQ(stored("PRACTICE").size(), 1u);
    EXPECT_EQ(file_bytes(road->env.path("elsewhere.conf")), "[General]\namount=50\n");
}
