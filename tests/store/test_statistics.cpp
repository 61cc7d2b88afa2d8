// The copy-trade statistics and credit tables, with the vendor's commission
// script served by a local HTTPS peer.
#include "interaction_with_server.h"
#include "platform/paths.h"
#include "store_fixture.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/test_ca.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>
#include <ostream>
#include <string_view>
#include <thread>

using namespace interaction_with_database;
using platform::Json;
using store_test::Peek;

namespace interaction_with_database {
// Rows in failure messages.
void PrintTo(const RealtimeRow& row, std::ostream* os)
{
    *os << "{" << row.email << ", win " << row.win << ", trades " << row.all_trade << ", profit " << row.profit
        << ", commission " << row.commission << "}";
}
}  // namespace interaction_with_database

namespace {

// Members are built before SetUp and destroyed after TearDown, so every test starts logged in to
// one account, with an empty base address. A test that needs a commission calls serve_commission
// first; it starts the peer and points the base address at it. The results then go through the
// store's own functions, and commission_requests tells how often the store asked.
class Statistics : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_test::log_in("IQ Option", "me@example.com");
        // The base address is process-wide, so its former value is kept here and put back in
        // TearDown. Without that, a later test in the same process would still point at a peer
        // that has stopped.
        saved_base = global_value::state().base.get();
        global_value::state().base.set("");
    }
    void TearDown() override
    {
        store_test::log_out();
        global_value::state().base.set(saved_base);
    }
    // The vendor's commission script: replies in turn; `route` adds to how
    // it answers (a later route hides an earlier one while it lasts).
    void serve_commission(const Json& reply, const Json& route_extra = Json::object())
    {
        // Only the first call of a test starts the peer. Later calls just add a route, so the port
        // stays the same and the count of requests runs on through the whole test.
        if (!server) {
            env.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
            server = std::make_unique<test_support::PeerProcess>("http_peer.js");
            ASSERT_TRUE(server->start()) << server->error();
            global_value::state().base.set("https://127.0.0.1:" + std::to_string(server->port("https_port")));
        }
        Json route = {{"cmd", "route"}, {"method", "POST"}, {"path", "/leader/leader_info.php"}};
        // A text is sent as the raw body, anything else as JSON. This is how a test can answer
        // with something that does not parse.
        if (reply.is_string())
            route["body"] = reply;
        else
            route["json"] = reply;
        // The extra keys are written last, so they also replace a key of the basic route that has
        // the same name.
        for (const auto& [key, value] : route_extra.items())
            route[key] = value;
        ASSERT_TRUE(server->call(route));
    }
    std::size_t commission_requests()
    {
        // Without a peer nothing can have been asked, so the count is 0 and no peer is started
        // just to say so.
        if (!server)
            return 0;
        auto r = server->call({{"cmd", "requests"}, {"path", "/leader/leader_info.php"}});
        return r ? (*r)["requests"].size() : 0;
    }

    // Declared before the peer and so destroyed after it: the peer goes away while the environment
    // it was started in still stands.
    test_support::TestEnv env;
    std::unique_ptr<test_support::PeerProcess> server;
    std::string saved_base;
};

}  // namespace

TEST(RealtimeModeToTable, OnlyTheTwoAccountModes)
{
    EXPECT_EQ(realtime_mode_to_table("REAL"), "realtime_real");
    EXPECT_EQ(realtime_mode_to_table("PRACTICE"), "realtime_practice");
    // The match is exact, letter case included: "real" names no table although "REAL" does.
    for (const char* m : {"Live", "Demo", "", "real"})
        EXPECT_FALSE(realtime_mode_to_table(m).has_value()) << m;
}

TEST_F(Statistics, FileLivesInsideTheDataFolderWithItsTables)
{
    const QString path = statistics_db_path();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(platform::paths::app_data_dir()).absolutePath());
    // Nothing has been inserted yet, so this read must itself leave a file with all three tables
    // for the second connection below.
    EXPECT_TRUE(select_all_realtime("PRACTICE").empty());
    Peek peek(path);
    ASSERT_TRUE(peek.ok());
    for (const char* table : {"realtime_real", "realtime_practice", "credit"})
        EXPECT_EQ(peek.count(table), 0) << table;
    // The same file whatever account is logged in.
    store_test::log_in("Quotex", "someone@example.com");
    EXPECT_EQ(statistics_db_path(), path);
}

TEST_F(Statistics, PracticeResultsAddUpWithoutCommission)
{
    insert_or_update_realtime("PRACTICE", "leader@example.com", 12.5);
    EXPECT_EQ(select_realtime("PRACTICE", "leader@example.com"),
              (RealtimeRow{"leader@example.com", 1, 1, 12.5, 0}));
    // The loss adds a trade and moves the sum, 12.5 - 20 = -7.5, while the wins stay at 1.
    insert_or_update_realtime("PRACTICE", "leader@example.com", -20);
    EXPECT_EQ(select_realtime("PRACTICE", "leader@example.com"),
              (RealtimeRow{"leader@example.com", 1, 2, -7.5, 0}));
    insert_or_update_realtime("PRACTICE", "leader@example.com", 0);  // a trade, not a win
    EXPECT_EQ(select_realtime("PRACTICE", "leader@example.com"),
              (RealtimeRow{"leader@example.com", 1, 3, -7.5, 0}));
    insert_or_update_realtime("PRACTICE", "second@example.com", 3);

    auto all = select_all_realtime("PRACTICE");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].email, "leader@example.com");
    EXPECT_EQ(all[1].email, "second@example.com");
    // The two modes have separate tables: the same e-mail has a row in PRACTICE and none in REAL.
    EXPECT_TRUE(select_all_realtime("REAL").empty());
    EXPECT_FALSE(select_realtime("REAL", "leader@example.com").has_value());
    EXPECT_EQ(commission_requests(), 0u);
    Peek peek(statistics_db_path());
    EXPECT_EQ(peek.scalar("SELECT all_trade FROM realtime_practice WHERE email = 'leader@example.com'"), "3");
}

TEST_F(Statistics, UnknownModeOrNotANumberFailsAndStoresNothing)
{
    EXPECT_THROW(insert_or_update_realtime("Live", "x@example.com", 1), StoreError);
    EXPECT_THROW(select_all_realtime(""), StoreError);
    EXPECT_THROW(select_realtime("Demo", "x@example.com"), StoreError);
    // A NaN has to be stopped at the door: added to a stored sum, it would make that sum and every
    // later one NaN.
    EXPECT_THROW(insert_or_update_realtime("PRACTICE", "x@example.com", std::nan("")), StoreError);
    EXPECT_TRUE(select_all_realtime("PRACTICE").empty());
}

TEST_F(Statistics, RealCommissionIsRecomputedOnTheSummedProfit)
{
    // The usable reply is an array whose first element holds the percentage. For the first result
    // that gives 10 % of 50 = 5.
    serve_commission(Json::array({Json{{"commission_percent", 10}}}));
    insert_or_update_realtime("REAL", "leader@example.com", 50);
    EXPECT_EQ(select_realtime("REAL", "leader@example.com"), (RealtimeRow{"leader@example.com", 1, 1, 50, 5}));
    insert_or_update_realtime("REAL", "leader@example.com", -80);  // sum -30: commission -3 is stored as 0
    EXPECT_EQ(select_realtime("REAL", "leader@example.com"), (RealtimeRow{"leader@example.com", 1, 2, -30, 0}));
    // One question for each of the two results; reading the rows back asks nothing.
    EXPECT_EQ(commission_requests(), 2u);

    // A numeric text percentage, rounded to 2 places.
    serve_commission(Json::array({Json{{"commission_percent", "12.5"}}}));
    // 12.5 % of 10.01 is 1.25125, stored as 1.25.
    insert_or_update_realtime("REAL", "other@example.com", 10.01);
    EXPECT_EQ(select_realtime("REAL", "other@example.com")->commission, 1.25);
}

TEST_F(Statistics, UnusableCommissionRepliesGiveZeroAndTheResultIsStored)
{
    // In turn: text that is no JSON, an object where an array is expected, an empty array, an
    // element without the percentage, and a percentage that is not a number.
    const std::vector<Json> replies = {"not json", Json::object({{"commission_percent", 10}}), Json::array(),
                                       Json::array({Json{{"percent", 10}}}),
                                       Json::array({Json{{"commission_percent", "ten"}}})};
    int n = 0;
    for (const Json& reply : replies) {
        serve_commission(reply);
        // Each reply gets a trader of its own, so the row starts from nothing and all_trade must
        // be 1.
        const std::string email = "t" + std::to_string(++n) + "@example.com";
        insert_or_update_realtime("REAL", email, 40);
        auto row = select_realtime("REAL", email);
        ASSERT_TRUE(row) << reply.dump();
        EXPECT_EQ(row->commission, 0) << reply.dump();
        EXPECT_EQ(row->all_trade, 1) << reply.dump();
    }
    // The result is an optional, and 0 is a real answer in it: PRACTICE has no commission. An
    // empty optional is kept for a question that got no answer.
    EXPECT_EQ(get_commission("PRACTICE", "t1@example.com", 100), 0);
}

namespace {

// Results of one trader from several threads at once; each thread's
// failure is kept, as a failure may not end a thread.
std::vector<std::string> add_at_once(std::string_view mode, const std::string& email,
                                     const std::vector<std::vector<double>>& profits)
{
    // Guards the list of failures only; the list of threads is touched by the calling thread
    // alone.
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    // Each thread has its own copy of its results. The rest is captured by reference, which holds
    // because all threads are joined before this function returns.
    for (const std::vector<double>& own : profits)
        threads.emplace_back([&, own] {
            // The try surrounds the whole loop, so a thread stops at its first failure and adds at
            // most one message.
            try {
                for (const double profit : own)
                    insert_or_update_realtime(mode, email, profit);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                failures.emplace_back(e.what());
            }
        });
    // After the joins no thread writes to the list any more, so it is returned without the lock.
    for (auto& t : threads)
        t.join();
    return failures;
}

}  // namespace

TEST_F(Statistics, ConcurrentResultsOfOneTraderAllCount)
{
    // In REAL the commission follows the total each write leaves: 10 % of 90.
    struct Case {
        const char* mode;
        double commission;
    };
    for (const Case& c : {Case{"PRACTICE", 0}, Case{"REAL", 9}}) {
        SCOPED_TRACE(c.mode);
        if (std::string_view(c.mode) == "REAL")
            serve_commission(Json::array({Json{{"commission_percent", 10}}}));
        // Six threads with ten results of 1.5 each: 60 trades, all wins, with a sum of 90. A lost
        // update would show in all three numbers.
        const std::vector<std::vector<double>> profits(6, std::vector<double>(10, 1.5));
        // Compared with an empty list rather than by size, so that a failure prints the messages
        // of the threads.
        EXPECT_EQ(add_at_once(c.mode, "busy@example.com", profits), std::vector<std::string>{});
        auto row = select_realtime(c.mode, "busy@example.com");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->all_trade, 60);
        EXPECT_EQ(row->win, 60);
        EXPECT_DOUBLE_EQ(row->profit, 90);
        EXPECT_DOUBLE_EQ(row->commission, c.commission);
    }
}

TEST_F(Statistics, ARealCommissionAskedOnATotalThatChangedMeanwhileIsAskedAgain)
{
    // This lasting route has to come first. The one below hides it for two requests, and the third
    // falls back to it.
    serve_commission(Json::array({Json{{"commission_percent", 10}}}));
    // The first two questions are answered together, once both are asked:
    // each result asked for the commission of a trader without a row.
    serve_commission(Json::array({Json{{"commission_percent", 10}}}), Json{{"gather", 2}, {"times", 2}});
    // Both threads ask while no row exists, on 10 and on 20. One writes its row; the other must
    // not store a commission worked out for its own result alone.
    EXPECT_EQ(add_at_once("REAL", "pair@example.com", {{10}, {20}}), std::vector<std::string>{});
    // The second writer found the row of the first and asked again on the new total.
    EXPECT_EQ(select_realtime("REAL", "pair@example.com"), (RealtimeRow{"pair@example.com", 2, 2, 30, 3}));
    // Two questions answered together and one repeated on the sum of 30, whose 10 % is the 3
    // stored above.
    EXPECT_EQ(commission_requests(), 3u);
}

TEST_F(Statistics, AResultIsCountedWhenTheVendorsServerDoesNotAnswerInTime)
{
    serve_commission(Json::array({Json{{"commission_percent", 10}}}));
    // Stored while the server still answers, so the row holds a commission of 5 that the later
    // result can keep.
    insert_or_update_realtime("REAL", "quiet@example.com", 50);
    // From now on the server takes the question and never answers it.
    serve_commission(Json::array(), Json{{"hold", true}});
    // Handed to the calls that meet the silent route; the calls before it leave this argument out.
    const interaction_with_server::Retry second{std::chrono::milliseconds(500)};
    // No answer is an empty optional, not 0, so the caller can tell it from a commission of
    // nothing.
    EXPECT_EQ(get_commission("REAL", "quiet@example.com", 10, second), std::nullopt);
    // The capture starts after the direct question above, so the counts below cover the two
    // inserts only.
    test_support::LogCapture log(test_support::LogCapture::Levels::AsTheyAre);
    // The sum becomes 60, but the commission stays at 5: without a percentage, the 6 that would
    // belong to the new sum cannot be worked out.
    insert_or_update_realtime("REAL", "quiet@example.com", 10, second);
    insert_or_update_realtime("REAL", "new@example.com", 10, second);
    // Counted; the commission is the one stored before (0 for a new row).
    EXPECT_EQ(select_realtime("REAL", "quiet@example.com"), (RealtimeRow{"quiet@example.com", 2, 2, 60, 5}));
    EXPECT_EQ(select_realtime("REAL", "new@example.com"), (RealtimeRow{"new@example.com", 1, 1, 10, 0}));
    EXPECT_EQ(log.lines_with("gave no commission for \"quiet@example.com\"").size(), 1u);
    EXPECT_EQ(log.lines_with("gave no commission for \"new@example.com\"").size(), 1u);
}

TEST_F(Statistics, CreditRowOfTheLoggedInAccount)
{
    // Being logged in makes no row: there is none until the first write.
    EXPECT_FALSE(select_credit().has_value());
    insert_or_update_credit(1.234, 100.005, "2024-03-04");
    auto credit = select_credit();
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->week_credit, 1.23);
    // The double nearest to 100.005 lies just below it, so two places give 100.0 and not 100.01.
    EXPECT_EQ(credit->credit_start, 100.0);  // round half even on the double, as Python
    EXPECT_EQ(credit->week_date, "2024-03-04");

    // The week's credit: the sum of the mode's commissions; start and date kept.
    serve_commission(Json::array({Json{{"commission_percent", 25}}}));
    insert_or_update_realtime("REAL", "a@example.com", 5);   // 1.25
    insert_or_update_realtime("REAL", "b@example.com", 10);  // 2.5
    insert_or_update_realtime("REAL", "c@example.com", -4);  // 0
    // The sum 1.25 + 2.5 + 0 = 3.75 replaces the 1.23 stored before; it is not added to it.
    _update_week_credit("REAL");
    credit = select_credit();
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->week_credit, 3.75);
    EXPECT_EQ(credit->credit_start, 100.0);
    EXPECT_EQ(credit->week_date, "2024-03-04");

    // Another account has no row yet; its first recomputation starts one.
    store_test::log_in("IQ Option", "new@example.com");
    EXPECT_FALSE(select_credit().has_value());
    // The PRACTICE table is empty here, so the new row starts with a credit of 0.
    _update_week_credit("PRACTICE");
    credit = select_credit();
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->week_credit, 0);
    EXPECT_EQ(credit->credit_start, 0);
    // Only the type is checked, because the test gave no date for this row.
    EXPECT_TRUE(credit->week_date.is_string());
    Peek peek(statistics_db_path());
    // One row for each of the two accounts, both in the one shared file.
    EXPECT_EQ(peek.count("credit"), 2);

    store_test::log_out();
    // With nobody logged in, reading finds no row while writing is an error, as there is no
    // account to write it for.
    EXPECT_FALSE(select_credit().has_value());
    EXPECT_THROW(insert_or_update_credit(1, 1, "x"), StoreError);
}
