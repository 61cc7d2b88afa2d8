// The program's close while an IQ Option copy's open report waits for an
// answer that never comes, with the exit hooks in the program's order: the
// vendor's is registered at its first call (the version query as the
// trading window opens), the follower's at the first copy, and the newest
// runs first. So the follower's hook runs before the hooks registered
// earlier (the broker link's logout, the vendor's own), and must end the
// vendor's calls itself: the copies it waits for are in them.
// A process of its own: the exit hooks run once in a process, as in the
// program, and only the first test of a process finds them in that order.
#include "DuraZavuzovi/durazavuzovi.h"
#include "follower/follower_fixture.h"
#include "platform/exit_hooks.h"
#include "support/output_capture.h"

#include <QThread>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace follower_test {
namespace {

using robot::digital::Buy_low;

using CopyAtTheClose = IqOptionCopyTest;

TEST_F(CopyAtTheClose, ItsRecordComesAtItsResultAndTheFollowersHookEndsTheOpenReportThatHangs)
{
    auto& hooks = platform::ExitHooks::instance();
    // The version query as the trading window opens: the vendor's hook.
    vendor.server.call(Json{{"cmd", "route"}, {"method", "GET"}, {"path", "/version.txt"}, {"body", "5.1"}});
    std::size_t registered = hooks.size();
    EXPECT_EQ(DuraZavuzovi::version_check::check_program_version(interaction_with_server::script_url("version.txt"),
                                                                 "5.1")
                  .kind,
              DuraZavuzovi::version_check::Outcome::Kind::Current);
    ASSERT_EQ(hooks.size(), registered + 1) << "the vendor's exit hook was registered before";

    // The hooks registered between the vendor's and the follower's (the
    // broker link's logout) run after the follower's: what they find is
    // what the follower's hook left. This one waits for the copy's end.
    auto ended = std::make_shared<std::promise<void>>();
    const std::shared_future<void> copy_ended = ended->get_future().share();
    std::optional<bool> ended_before_later_hooks;
    hooks.add([&] { ended_before_later_hooks = copy_ended.wait_for(60s) == std::future_status::ready; });

    // No report ends by its bound here: an hour.
    env.set("follower/report_timeout_seconds", "3600");
    vendor.stop_answering();
    iq_peer.call(Json{{"cmd", "desk"}, {"pnl", 8.5}});
    Texts texts;
    auto copy = std::make_unique<Buy_low>(copy_record(instrument(1, "C", 300), Json{{"id", 9300}}));
    texts.watch(*copy);
    QObject::connect(copy.get(), &QThread::finished, [ended] { ended->set_value(); });
    // The first copy: the follower's hook, the newest.
    registered = hooks.size();
    robot::FollowerThreads::instance().start(std::move(copy));
    ASSERT_EQ(hooks.size(), registered + 1) << "the follower's exit hook was registered before";

    // The vendor's server takes the open copy's report and keeps it.
    ASSERT_TRUE(vendor.server.wait_event("request", 60s, [](const Json& request) {
        return request.value("path", "") == "/follower/follower_active_trade.php";
    }));
    // The copy's result comes meanwhile: it is stored and shown; the
    // leader's history, which follows the open report, waits for it.
    EXPECT_TRUE(texts.wait_for(1, 60s)) << "the copy's result waited for the vendor's server";
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].profit, 8.5);
    EXPECT_TRUE(vendor.reports("/leader/leader_history.php").empty());

    // The program closes while the report still hangs. Each hook is given
    // longer than the program gives it, so that the waiting hook's own wait, not
    // its deadline, ends it. The report is given up with the follower's
    // hook, not at the end of its attempt's 30 s, and the copy ends, sending
    // nothing more. What the vendor's calls printed says what ended each of
    // them, so no clock is needed.
    test_support::OutputCapture output;
    hooks.run_all(3min);
    const bool over = copy_ended.wait_for(120s) == std::future_status::ready;
    const std::string said = output.text();
    ASSERT_TRUE(over) << said;
    EXPECT_EQ(ended_before_later_hooks, std::optional<bool>(true))
        << "the copy still ran in its vendor call when the follower's exit hook was over";
    const std::vector<std::string> failed = test_support::lines_with(said, "; trying again");
    EXPECT_FALSE(failed.empty()) << said;
    for (const std::string& line : failed)
        EXPECT_NE(line.find(": the request was given up;"), std::string::npos)
            << "a vendor call ran to the end of its attempt: " << line;
    EXPECT_EQ(robot::FollowerThreads::instance().running(), 0u);
    EXPECT_EQ(vendor.reports("/follower/follower_active_trade.php").size(), 1u);
    EXPECT_TRUE(vendor.reports("/leader/leader_history.php").empty());
    EXPECT_EQ(copies().size(), 1u);
}

}  // namespace
}  // namespace follower_test
