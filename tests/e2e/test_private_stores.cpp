// Every file the program keeps a session, a key, a saved login or trades in
// is readable by the user alone (0600), in a folder of the user's alone
// (0700), from the moment it exists and whatever the umask the program was
// started with: a table over those files after a login to each broker
// through the real login thread and a trade on its scripted peer, with the
// modes watched as the files come into being. The folders the user shares
// with other programs (the home folder, the config, data and cache folders)
// keep their modes, also when the config folder is the home folder itself.
#include "binance_road.h"
#include "deriv_road.h"
#include "iqoption_road.h"
#include "olymptrade_road.h"
#include "pocketoption_road.h"
#include "quotex_road.h"
#include "signal_road_fixture.h"

#include "DuraZavuzovi/login_dialog.h"
#include "DuraZavuzovi/subscription_window.h"
#include "global_value.h"
#include "interaction_with_database.h"
#include "platform/paths.h"
#include "platform/user_protect.h"
#include "support/mode_watch.h"
#include "support/scoped_umask.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

using namespace e2e;

namespace {

// Lets the group write and everyone read what is made with the usual modes.
constexpr mode_t kUmask = 002;

// One broker, and the stores of its sessions besides those every broker has:
// a Qt settings store relative to the config folder, and a session cache in
// the cache folder ("" for none). "%1" stands for the account's e-mail made
// a file name.
struct BrokerCase {
    const char* name;
    std::function<std::unique_ptr<BrokerRoad>()> make;
    const char* session_store;
    const char* session_cache;
};

// Where the per-user config folder is: its own folder, or the home folder
// itself ($XDG_CONFIG_HOME=$HOME).
struct ConfigPlace {
    const char* name;
    const char* folder;  // in the test's environment
};

const ConfigPlace kConfigPlaces[] = {{"ConfigFolder", "config"}, {"ConfigIsHome", "home"}};

struct StoreCase {
    BrokerCase broker;
    ConfigPlace config;
    std::string name;
};

void PrintTo(const StoreCase& c, std::ostream* os)
{
    *os << c.name;
}

const BrokerCase kBrokers[] = {
    {"IqOption", [] { return std::make_unique<IqOptionRoad>(); }, "", ""},
    {"Quotex", [] { return std::make_unique<QuotexRoad>(); }, "quotex_MainDashBoard_QSet.conf", ".quotex_client"},
    {"OlympTrade", [] { return std::make_unique<OlymptradeRoad>(); }, "olymptrade_MainDashBoard_QSet/%1.conf",
     ".olymptrade_client"},
    {"PocketOption", [] { return std::make_unique<PocketOptionRoad>(); }, "pocketoption_MainDashBoard_QSet.conf",
     ".pocketoption_client"},
    {"Binance", [] { return std::make_unique<BinanceRoad>(); }, "", ""},
    {"Deriv", [] { return std::make_unique<DerivRoad>(); }, "", ""},
};

std::vector<StoreCase> store_cases()
{
    std::vector<StoreCase> out;
    for (const ConfigPlace& place : kConfigPlaces)
        for (const BrokerCase& broker : kBrokers)
            out.push_back({broker, place, std::string(broker.name) + "_" + place.name});
    return out;
}

// The folders the user shares with other programs, and the mode each is
// given before the program runs.
const char* const kSharedFolders[] = {"home", "config", "data", "cache"};
constexpr mode_t kSharedMode = 0755;

// One file of the table.
struct StoreRow {
    std::string what;
    QString file;
    // Whether the program makes the folder (else it is the user's config
    // folder, which exists before and keeps its mode).
    bool folder_made = true;
};

class PrivateStores : public RoadTestBase, public ::testing::WithParamInterface<StoreCase> {
protected:
    void SetUp() override
    {
        // The session stores of an earlier road in this process are not this one's.
        gv().olymptrade_QSet.set(nullptr);
        gv().quotex_QSet.set(nullptr);
        gv().pocketoption_QSet.set(nullptr);
        start_road(GetParam().broker.make());
    }

    void TearDown() override
    {
        watch.reset();
        RoadTestBase::TearDown();
    }

    void road_made() override
    {
        for (const char* shared : kSharedFolders)
            ASSERT_EQ(::chmod(QFile::encodeName(road->env.path(shared)).constData(), kSharedMode), 0) << shared;
        setenv("XDG_CONFIG_HOME", QFile::encodeName(road->env.path(GetParam().config.folder)).constData(), 1);
        const BrokerCase& c = GetParam().broker;
        QStringList folders = {config("Pexaron"), config("Dozudiru_Rovoz_UvirUrovAdiro_DUde"), data_dir(),
                               cache_dir()};
        if (*c.session_store)
            folders << QFileInfo(session_store_file()).absolutePath();
        watch = std::make_unique<test_support::ModeWatch>(road->env.root(), folders);
    }

    // Where the program keeps its files, looked up without making the
    // folders (the program makes them).
    static QString config_folder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
    static QString config(const QString& relative) { return config_folder() + "/" + relative; }
    static QString data_dir() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }
    static QString cache_dir() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }
    QString broker() const
    {
        const std::string_view name = road->broker_road().name();
        return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    }
    QString session_store_file() const
    {
        const QString email = QString::fromStdString(road->config().email);
        return config(QString::fromLatin1(GetParam().broker.session_store)
                          .replace(QLatin1String("%1"), platform::paths::safe_file_name(email)));
    }

    // The files a login, a trade, a copied trade, a signal key and a saved
    // login leave.
    std::vector<StoreRow> rows() const
    {
        const BrokerCase& c = GetParam().broker;
        std::vector<StoreRow> out = {
            {"trading settings and signal key", config("Dozudiru_Rovoz_UvirUrovAdiro_DUde/" + broker() + ".conf")},
            {"saved login", config("Pexaron/" + broker() + ".conf")},
            {"key of the sealed passwords and sessions", platform::user_protect::key_file_path()},
            {"trade history", global_value::get_db()},
            {"copied trades and copy statistics", interaction_with_database::statistics_db_path()},
        };
        if (*c.session_store) {
            const QString file = session_store_file();
            out.push_back({"session store", file, QFileInfo(file).absolutePath() != config_folder()});
        }
        if (*c.session_cache)
            out.push_back({"session cache", cache_dir() + "/" + c.session_cache});
        return out;
    }

    test_support::ScopedUmask umask{kUmask};
    std::unique_ptr<test_support::ModeWatch> watch;
};

std::string octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%03o", mode);
    return text;
}

}  // namespace

TEST_P(PrivateStores, EveryStoreIsTheUsersAloneFromItsFirstMoment)
{
    ASSERT_TRUE(watch->ok());
    road->desk_outcomes(Json::array({8.5}));
    signal("EURUSD", "buy");
    ASSERT_FALSE(next_order().is_null()) << road->broker_road().transcript();
    ASSERT_TRUE(trades_done(1));
    ASSERT_EQ(stored("PRACTICE").size(), 1u);
    // A trade the follower copied, the signal key typed in the signal-source
    // dialog, and the login saved as the login dialog saves it.
    interaction_with_database::CopiedTrade copied;
    copied.id = 777;
    copied.trader = "leader";
    copied.trade_time = 1714564800;
    copied.trade_type = "Digital Option";
    copied.trade_asset = "EURUSD";
    copied.action = "call";
    copied.profit = 8.5;
    ASSERT_TRUE(interaction_with_database::insert_copied_trade("PRACTICE", copied));
    {
        DuraZavuzovi::SubscriptionWindow dialog;
        auto* key = dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        ASSERT_NE(key, nullptr);
        key->setText(QString::fromStdString(road->config().signal_key));
    }
    const auto [first, second] = road->broker_road().credentials(road->config());
    DuraZavuzovi::LoginDialogue::save_login(broker(), false, first, second);
    watch->stop();
    ASSERT_FALSE(watch->overflowed());

    for (const StoreRow& row : rows()) {
        SCOPED_TRACE(row.what + ": " + row.file.toStdString());
        const QString folder = QFileInfo(row.file).absolutePath();
        EXPECT_EQ(octal(test_support::permission_bits(row.file)), "600");
        // Seen as it was made, and never with a bit more than now.
        EXPECT_NE(watch->widest(row.file), 0u);
        EXPECT_EQ(octal(watch->widest(row.file) | 0600), "600");
        if (row.folder_made) {
            EXPECT_EQ(octal(test_support::permission_bits(folder)), "700");
            EXPECT_EQ(octal(watch->widest(folder) | 0700), "700");
        }
        // Its temporary copies and journal hold the same; a settings store's
        // lock file holds only a process id and a host name.
        for (const QString& side : watch->seen_beside(row.file)) {
            if (side == row.file + ".lock")
                continue;
            EXPECT_EQ(octal(watch->widest(side) | 0600), "600") << side.toStdString();
        }
    }
    for (const char* shared : kSharedFolders)
        EXPECT_EQ(octal(test_support::permission_bits(road->env.path(shared))), octal(kSharedMode)) << shared;
}

INSTANTIATE_TEST_SUITE_P(Brokers, PrivateStores, ::testing::ValuesIn(store_cases()), test_support::ParamName());
