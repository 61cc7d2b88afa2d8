// Which file holds an account's trade history: one file per account, never
// shared by two e-mails (not those that the old naming folded together, nor
// long ones that differ late), and the old file of a plain e-mail is still
// the one found.
#include "platform/paths.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace interaction_with_database;
using store_test::StoreTest;

namespace {

const std::string kOrderDate = "2024-03-05 10:15:00.123456";
const std::string kExpDate = "2024-03-05 10:16:00.654321";

}  // namespace

TEST_F(StoreTest, EveryAccountEMailHasAStoreOfItsOwn)
{
    const std::string long_mail = std::string(240, 'm') + "@example.test";
    const std::vector<std::string> emails = {
        "a/../../b",        "a\\..\\..\\b",       "a_____b",          "a_b",
        "x:y@mail.test",    "x_y@mail.test",      "x%3Ay@mail.test",  ".dot@mail.test",
        "_dot@mail.test",   "Grüße@例え.jp",      "tab\tmail@x.test", long_mail,
        long_mail + "2",    long_mail + "3",      std::string(100, '/'),
    };
    std::set<QString> files;
    const QString folder = QDir::cleanPath(platform::paths::app_data_dir());
    for (std::size_t i = 0; i < emails.size(); ++i) {
        SCOPED_TRACE(emails[i].substr(0, 40));
        store_test::log_in("IQ Option", emails[i]);
        create_trade_tables();
        insert_trade(std::to_string(i), "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1);
        const QString path = db_path();
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_TRUE(path.startsWith(folder + "/"));
        files.insert(path);
    }
    EXPECT_EQ(files.size(), emails.size());
    // Each account sees its own trade only.
    for (std::size_t i = 0; i < emails.size(); ++i) {
        SCOPED_TRACE(emails[i].substr(0, 40));
        store_test::log_in("IQ Option", emails[i]);
        const std::vector<TradeRow> rows = select_all_trade("REAL");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].order_id, std::to_string(i));
    }
}

// SQLite opens no file whose path is longer than it can take: such a name is
// a clear error, and nothing is made.
TEST_F(StoreTest, ANameTooLongForTheDatabaseIsAClearError)
{
    store_test::log_in("IQ Option", std::string(400, '/') + "@example.test");
    try {
        create_trade_tables();
        FAIL() << "a store was made";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
    }
    EXPECT_THROW(select_all_trade("REAL"), StoreError);
    EXPECT_FALSE(QFileInfo::exists(db_path()));
}

// A trade history that cannot be made private (here a symbolic link) is not
// opened: the error names the file and says why, and the file the link
// points to is left as it was.
TEST_F(StoreTest, AHistoryThatIsALinkIsRefusedNamingIt)
{
    store_test::log_in("IQ Option", "linked@example.com");
    const QString elsewhere = env.path("elsewhere.db");
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(elsewhere, db_path()));
    try {
        create_trade_tables();
        FAIL() << "the linked store was opened";
    } catch (const StoreError& e) {
        EXPECT_EQ(std::string(e.what()), "The store " + db_path().toStdString() +
                                             " is not opened: it is a symbolic link, so it cannot be made readable "
                                             "by you alone.");
    }
    EXPECT_EQ(QFileInfo(elsewhere).size(), 0);
    EXPECT_EQ(test_support::permission_bits(elsewhere), 0644u);
}

// A history swapped for a symbolic link after it was made is opened by no
// operation: each refuses it naming the file, and nothing is written to, or
// read from, the file the link points to.
TEST_F(StoreTest, AHistoryThatBecameALinkIsNeverOpenedThroughIt)
{
    insert_trade("before", "PRACTICE", "EURUSD", "call", kOrderDate, kExpDate, 1);
    const QString elsewhere = env.path("elsewhere.db");
    ASSERT_TRUE(QFile::rename(db_path(), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, db_path()));
    const auto bytes = [&] {
        QFile f(elsewhere);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray target = bytes();
    ASSERT_FALSE(target.isEmpty());
    const std::string refusal = "The store " + db_path().toStdString() +
                                " is not opened: it is a symbolic link, so it cannot be made readable by you alone.";
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"insert_trade", [] { insert_trade("after", "PRACTICE", "EURUSD", "put", kOrderDate, kExpDate, -1); }},
        {"select_trade", [] { select_trade("PRACTICE", "before"); }},
        {"select_all_trade", [] { select_all_trade("PRACTICE"); }},
        {"day_results_before_recent", [] { day_results_before_recent("PRACTICE", "2024-03-05"); }},
        {"create_trade_tables", [] { create_trade_tables(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        try {
            operation();
            ADD_FAILURE() << "the linked history was opened";
        } catch (const StoreError& e) {
            EXPECT_EQ(std::string(e.what()), refusal);
        }
    }
    EXPECT_TRUE(bytes() == target) << "the file the link points to changed";
    EXPECT_EQ(global_value::state().loss_count.load(), 0);
}

// Only the history itself may not be a link: one whose data folder is
// reached through a link (a home folder that is one) is kept there.
TEST_F(StoreTest, AHistoryInAFolderReachedThroughALinkIsKept)
{
    ASSERT_TRUE(QDir().mkpath(env.path("real_data")));
    ASSERT_TRUE(QFile::link(env.path("real_data"), env.path("linked_data")));
    setenv("XDG_DATA_HOME", QFile::encodeName(env.path("linked_data")).constData(), 1);
    ASSERT_TRUE(db_path().startsWith(env.path("linked_data") + "/")) << db_path().toStdString();
    create_trade_tables();
    insert_trade("kept", "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1);
    const auto row = select_trade("REAL", "kept");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->PAIR, "EURUSD");
    const QString kept = QString(db_path()).replace(env.path("linked_data"), env.path("real_data"));
    EXPECT_EQ(test_support::permission_bits(kept), 0600u);
}

TEST_F(StoreTest, APlainEMailFindsTheHistoryStoredUnderItsOldName)
{
    // Stored before, under "<broker>_<email>.db", straight in the data folder.
    insert_trade("old-1", "REAL", "EURUSD", "call", kOrderDate, kExpDate, 1);
    const QString old_name = platform::paths::safe_file_name("IQ Option_trader@example.com") + ".db";
    EXPECT_EQ(db_path(), QDir::cleanPath(platform::paths::app_data_dir()) + "/" + old_name);
    for (const char* plain : {"first.last+tag@mail.example.org", "Grüße@例え.jp", "o'neil@x.test"}) {
        store_test::log_in("Quotex", plain);
        EXPECT_EQ(QFileInfo(db_path()).fileName(),
                  platform::paths::safe_file_name(QString::fromUtf8("Quotex_") + QString::fromUtf8(plain)) + ".db");
    }
    store_test::log_in("IQ Option", "trader@example.com");
    const auto row = select_trade("REAL", "old-1");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->PAIR, "EURUSD");
}
