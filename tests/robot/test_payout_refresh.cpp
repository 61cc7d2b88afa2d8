// The payout table updates from Olymp Trade's user values and Pocket
// Option's asset list, and the two refresh threads of the robot package.
#include "robot_fixture.h"

#include "platform/logging.h"
#include "robot/olym.h"
#include "robot/pocketoption_wapper.h"
#include "support/worker_cycles.h"

#include <QSignalSpy>

using namespace robot_test;
using test_support::expect_prompt_stop;
using test_support::run_passes;

namespace {

// Shared base for the cases below. The payout table and the installed user-values query live
// outside any one test object, so whatever a test installs would otherwise be seen by the next
// one.
class PayoutRefreshTest : public RobotTest {
protected:
    void TearDown() override
    {
        // A null query brings the login module's own one back; without this a test's lambda would
        // go on serving later tests.
        robot::set_default_user_values_query(nullptr);
        RobotTest::TearDown();
    }
};

TEST_F(PayoutRefreshTest, OlympTradeUserValuesAddAndOverwriteButRemoveNothing)
{
    set_winrate({{"EURUSD", 70}, {"KEEP", 60}});
    // Taken before the update so the last check can compare the old snapshot with the new table.
    const auto before = global_value::state().winrate.get();
    // EURUSD is overwritten (70 to 82), GBPUSD is added with its fraction, the numeric id 77
    // becomes the key "77", and the row without an id is skipped. KEEP is not in the reply and
    // stays at 60.
    const std::string reply = R"({"data": {"ftt_pairs": [
        {"id": "EURUSD", "winperc": 82}, {"id": "GBPUSD", "winperc": 91.5}, {"id": 77, "winperc": 50},
        {"name": "no id"}]}})";
    EXPECT_TRUE(robot::apply_olymptrade_user_values(reply));
    EXPECT_EQ(winrate(), (Json{{"EURUSD", 82}, {"KEEP", 60}, {"GBPUSD", 91.5}, {"77", 50}}));
    // Replaced whole: a reader's earlier snapshot is untouched.
    EXPECT_EQ(*before, (Json{{"EURUSD", 70}, {"KEEP", 60}}));

    // Each reply breaks at a different depth: no text, no JSON, no list, an object where the list
    // belongs, an array at the top. All must return false and leave the four entries in place.
    for (const char* bad : {"", "not json", R"({"data": {}})", R"({"data": {"ftt_pairs": {}}})", "[]"}) {
        EXPECT_FALSE(robot::apply_olymptrade_user_values(bad)) << bad;
        EXPECT_EQ(winrate().size(), 4u);
    }
}

TEST_F(PayoutRefreshTest, TheLoginModulesQueryServesUnlessAnotherIsInstalled)
{
    EXPECT_TRUE(robot::default_user_values_query());
    // The lambda ignores its argument, so getting "local" back proves that the installed query was
    // the one called.
    robot::set_default_user_values_query([](const std::string&) { return std::string("local"); });
    EXPECT_EQ(robot::default_user_values_query()("x"), "local");
    robot::set_default_user_values_query(nullptr);
    EXPECT_TRUE(robot::default_user_values_query());
}

TEST_F(PayoutRefreshTest, PocketOptionAssetRowsSetOpenAndRemoveClosed)
{
    set_winrate({{"EURUSD_otc", 70}, {"MISSING", 55}, {"CLOSED", 80}});
    // The open flag comes in several forms: true, 1 and "yes" count as open, false and 0 as
    // closed. CLOSED is dropped, NEVER is not added, and the three-element row is skipped. MISSING
    // has no row at all, which is not the same as closed, so it keeps 55.
    const Json rows = {asset_row("EURUSD_otc", 92, true),  asset_row("NEW", 85, 1),
                       asset_row("CLOSED", 80, false),      asset_row("NEVER", 80, 0),
                       Json::array({1, "SHORT", 3}),        asset_row("NEW2", 75, "yes")};
    robot::apply_pocketoption_assets(rows);
    EXPECT_EQ(winrate(), (Json{{"EURUSD_otc", 92}, {"MISSING", 55}, {"NEW", 85}, {"NEW2", 75}}));
    robot::apply_pocketoption_assets(Json::object());  // not a list: nothing changes
    EXPECT_EQ(winrate().size(), 4u);
}

TEST_F(PayoutRefreshTest, OlympTradeThreadHandsOutTheUserValuesEveryMinute)
{
    auto fake = std::make_shared<FakeOlymp>();
    log_in("Olymp Trade", fake);
    auto sessions = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    // Runs on the worker's thread, hence the lock; capturing the shared pointers by value keeps
    // the list and mutex alive as long as the lambda.
    robot::Period_update_olymptrade_winrate worker([=](const std::string& session) {
        std::lock_guard lock(*mutex);
        sessions->push_back(session);
        return std::string(R"({"data": {"ftt_pairs": []}})");
    });
    // Attached before the run, or the first emission would be missed.
    QSignalSpy spy(&worker, &robot::Period_update_olymptrade_winrate::user_data);
    const std::vector<int> waits = run_passes(worker, 3);
    // Stops the test here if too few passes ran, since the checks below read the first signal and
    // the first session.
    ASSERT_GE(waits.size(), 3u);
    for (int w : waits)
        EXPECT_EQ(w, 60);
    // One query before each wait: the first at once.
    EXPECT_EQ(static_cast<std::size_t>(spy.count()), waits.size());
    EXPECT_EQ(spy.at(0).at(0).toString().toStdString(), R"({"data": {"ftt_pairs": []}})");
    std::lock_guard lock(*mutex);
    EXPECT_EQ(sessions->front(), "session-id-under-test");
}

TEST_F(PayoutRefreshTest, OlympTradeThreadStopsPromptly)
{
    log_in("Olymp Trade", std::make_shared<FakeOlymp>());
    robot::Period_update_olymptrade_winrate worker([](const std::string&) { return std::string("{}"); });
    expect_prompt_stop(worker);
}

TEST_F(PayoutRefreshTest, OlympTradeThreadWithoutAnOlympTradeSessionLogsEachRoundAndGoesOn)
{
    // The broker name matches but the client is a Quotex one, so only the client's type can fail
    // the round.
    log_in("Olymp Trade", std::make_shared<FakeQuotex>());
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::log::set_sink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    robot::Period_update_olymptrade_winrate worker([](const std::string&) { return std::string("{}"); });
    QSignalSpy spy(&worker, &robot::Period_update_olymptrade_winrate::user_data);
    const std::vector<int> waits = run_passes(worker, 2);
    // Removed before any assertion can leave the test early: the sink refers to locals that die
    // with it.
    platform::log::set_sink({});
    EXPECT_GE(waits.size(), 2u);
    // A failed round emits nothing and is only logged, yet the thread carries on to its next wait.
    EXPECT_EQ(spy.count(), 0);
    std::lock_guard lock(mutex);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Period_update_olymptrade_winrate: this round failed (the logged-in client is not a "
                            "Olymp Trade client)"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(PayoutRefreshTest, PocketOptionThreadRefreshesAtOnceAndEveryMinute)
{
    auto fake = std::make_shared<FakePocket>();
    // One open and one closed row, so a single refresh has to both add EURUSD_otc and remove the
    // GONE entry set below.
    fake->assets = Json::array({asset_row("EURUSD_otc", 88, true), asset_row("GONE", 70, false)});
    log_in("Pocket Option", fake);
    set_winrate({{"GONE", 70}});
    robot::Period_update_pocketoption_winrate worker;
    const std::vector<int> waits = run_passes(worker, 2);
    for (int w : waits)
        EXPECT_EQ(w, 60);
    EXPECT_EQ(winrate(), (Json{{"EURUSD_otc", 88}}));
}

TEST_F(PayoutRefreshTest, PocketOptionThreadWithoutAssetListYetSkipsAndStopsPromptly)
{
    auto fake = std::make_shared<FakePocket>();  // no asset list
    log_in("Pocket Option", fake);
    set_winrate({{"KEEP", 70}});
    robot::Period_update_pocketoption_winrate worker;
    expect_prompt_stop(worker);
    // A missing asset list leaves the table as it was.
    EXPECT_EQ(winrate(), (Json{{"KEEP", 70}}));
    EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
