// The news filter: the cut of the calendar out of the page, the pause window
// bounds, and checks against a local calendar page.
#include "newsfilter/news_filter.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/pytext.h"
#include "support/loopback_port.h"
#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace newsfilter;
using platform::Json;

namespace {

// Builds calendar pages as JSON spliced into an HTML template and checks how the filter turns them
// into a pause decision. The plain tests call the cutting, message and window functions directly,
// passing the time in. The fixture tests go through check_news_need_pause, which fetches the page
// from a local HTTPS peer and takes the time from an installed fixed clock. Event times are
// offsets from kNow, so window edges can be hit to the second. Throughout, a check that found
// nothing to pause for is kept apart from one that could not be carried out.
constexpr long long kNow = 1709632800;  // 2024-03-05 10:00:00 UTC
const std::string kHigh = "High Impact Expected";
const std::string kMedium = "Medium Impact Expected";
const std::string kLow = "Low Impact Expected";

Json event(const std::string& name, const std::string& impact, long long dateline)
{
    return Json{{"id", std::hash<std::string>{}(name) % 100000},
                {"name", name},
                {"currency", "USD"},
                {"impactClass", "icon--ff-impact-red"},
                {"impactTitle", impact},
                {"dateline", dateline},
                {"forecast", "200K"}};
}

// The second day is present even when no events are given for it, so a one-day call still makes
// the search cope with an empty events list.
Json days(std::vector<Json> events_day1, std::vector<Json> events_day2 = {})
{
    return Json::array({Json{{"date", "Tue Mar 5"}, {"events", events_day1}},
                        Json{{"date", "Wed Mar 6"}, {"events", events_day2}}});
}

std::string page_with(const std::string& days_text)
{
    std::ifstream f(std::string(PEXARON_TESTS_DIR) + "/news/calendar_page.html");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // The 8 passed to replace is the length of "{{DAYS}}". If the page cannot be read or lacks the
    // placeholder, find returns npos and replace throws std::out_of_range, so the test fails
    // instead of running on a page without data.
    const auto at = text.find("{{DAYS}}");
    return text.replace(at, 8, days_text);
}

std::string page(const Json& d)
{
    return page_with(d.dump());
}

}  // namespace

TEST(CalendarCut, MarkersAndTheFirstClosingBracket)
{
    // The 44 characters take in the line feed after the opening brace and the "days: " that
    // follows it, so a page that spaces these differently does not match.
    EXPECT_EQ(kStartMarker.size(), 44u);
    const Json d = days({event("NFP", kHigh, kNow)}, {event("CPI", kLow, kNow + 86400)});
    // The round trip works because "events" is the last key of each dumped day: an events list
    // closes as "}]}", and the first "}]," is the one that ends the whole list.
    EXPECT_EQ(cut_calendar(page(d)), d);
    EXPECT_EQ(cut_calendar(page(Json::array())), std::nullopt) << "an empty list has no \"}],\"";

    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    // The cut runs from the start marker through the "}]" of the first "}],". In the case with
    // tags, that is the end of the inner list, which leaves [{"events": [{"tags": [{"a": 1}], text
    // that does not parse, so the result is empty rather than a shortened calendar.
    const std::vector<Case> cases = {
        {"no start marker", "window.calendarComponentStates[2] = {\ndays: [{\"events\": []}],", false},
        {"marker without the line feed", "window.calendarComponentStates[1] = { days: [{\"events\": []}],", false},
        {"no end marker", "window.calendarComponentStates[1] = {\ndays: [{\"events\": []}]\n};", false},
        {"closing bracket inside the list", page_with("[{\"events\": [{\"tags\": [{\"a\": 1}], \"dateline\": 1}]}]"), false},
        {"cut is not JSON", "window.calendarComponentStates[1] = {\ndays: [{'events': []}],", false},
        {"minimal", "window.calendarComponentStates[1] = {\ndays: [{\"events\": []}],", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cut_calendar(c.text).has_value(), c.parses) << c.name;
}

TEST(PauseMessage, ByImpactTitle)
{
    EXPECT_EQ(pause_message(kHigh), "High Impact News | Trading being paused");
    EXPECT_EQ(pause_message(kMedium), "Medium Impact News | Trading being paused");
    EXPECT_EQ(pause_message(kLow), "Low Impact News | Trading being paused");
    EXPECT_EQ(pause_message("Non-Economic"), std::nullopt);
    EXPECT_EQ(pause_message(""), std::nullopt);
}

TEST(PauseWindow, BoundsTable)
{
    const std::set<std::string> high{kHigh};
    struct Case {
        const char* name;
        // Positive while the event is still ahead, negative once it has passed.
        long long dateline_offset;  // dateline - now
        long long end_offset, start_offset;
        bool pause;
    };
    // Both edges belong to the window: a pause needs -end_offset <= dateline_offset <=
    // start_offset. With 1200 and 30, the offsets -1200 and 30 pause while -1201 and 31 do not;
    // with both at zero only the second of the event itself is left.
    const std::vector<Case> cases = {
        {"at the event", 0, 1200, 30, true},
        {"exactly start_offset ahead", 30, 1200, 30, true},
        {"start_offset + 1 ahead", 31, 1200, 30, false},
        {"exactly end_offset past", -1200, 1200, 30, true},
        {"end_offset + 1 past", -1201, 1200, 30, false},
        {"zero window, at the event", 0, 0, 0, true},
        {"zero window, one second later", -1, 0, 0, false},
        {"long pause", -3599, 3600, 30, true},
    };
    for (const Case& c : cases) {
        const NewsPause r = find_pause(days({event("E", kHigh, kNow + c.dateline_offset)}), high, kNow, c.end_offset,
                                       c.start_offset);
        EXPECT_EQ(r.need_pause, c.pause) << c.name;
        // The title is selected and has a known message, so here a message is present exactly when
        // there is a pause. Being outside the window is an ordinary answer and must not set
        // failed.
        EXPECT_EQ(r.message.has_value(), c.pause) << c.name;
        EXPECT_FALSE(r.failed) << c.name;
    }
}

TEST(PauseWindow, SelectionOrderAndOddRecords)
{
    const Json calendar = days({event("Low one", kLow, kNow), event("Medium one", kMedium, kNow - 100)},
                               {event("High one", kHigh, kNow + 10)});
    // A level that is not selected never pauses.
    EXPECT_FALSE(find_pause(calendar, {"Non-Economic"}, kNow, 1200).need_pause);
    // The first match on the page wins, with its own message.
    NewsPause r = find_pause(calendar, {kHigh, kMedium}, kNow, 1200);
    ASSERT_TRUE(r.need_pause);
    EXPECT_EQ(r.message, "Medium Impact News | Trading being paused");
    // Position in the calendar decides, not closeness or impact: "High one" is only 10 seconds
    // away against 100, but it stands on the second day.
    EXPECT_EQ((*r.event)["name"], "Medium one");
    EXPECT_EQ(*r.event, calendar[0]["events"][1]) << "the event travels unchanged";
    // With medium no longer selected, nothing on the first day matches and the search has to go on
    // into the second.
    r = find_pause(calendar, {kHigh}, kNow, 1200);
    ASSERT_TRUE(r.need_pause);
    EXPECT_EQ((*r.event)["name"], "High one");
    // A selected title the filter does not know: a pause without a message.
    r = find_pause(days({event("Holiday", "Non-Economic", kNow)}), {"Non-Economic"}, kNow, 1200);
    EXPECT_TRUE(r.need_pause);
    EXPECT_FALSE(r.message.has_value());
    // A fractional dateline counts as the number it is.
    r = find_pause(days({Json{{"impactTitle", kHigh}, {"dateline", kNow + 30.5}}}), {kHigh}, kNow, 1200);
    // These calls leave out start_offset, and the default acts as 30 seconds: 30.5 is just
    // outside, whereas a dateline cut down to whole seconds would give 30 and pause.
    EXPECT_FALSE(r.need_pause);

    // Broken records are skipped, and a later good event still pauses.
    const Json odd = Json::array({Json{{"date", "no events"}},
                                  Json{{"events", "not a list"}},
                                  Json{{"events", Json::array({Json{{"impactTitle", kHigh}},
                                                               Json{{"impactTitle", kHigh}, {"dateline", "soon"}},
                                                               Json{{"dateline", kNow}},
                                                               Json("text"),
                                                               event("Real", kHigh, kNow)})}}});
    // The good event comes last, behind a day without events, a day whose events are text, and
    // records with a missing dateline, a text dateline, no title, or no object at all. Stopping at
    // any of them would lose the pause.
    r = find_pause(odd, {kHigh}, kNow, 1200);
    EXPECT_TRUE(r.need_pause);
    EXPECT_EQ((*r.event)["name"], "Real");
    // Not a list of days at all.
    r = find_pause(Json{{"days", 1}}, {kHigh}, kNow, 1200);
    EXPECT_FALSE(r.need_pause);
    // A calendar of the wrong overall shape counts as a failure, unlike a single broken record,
    // which is passed over.
    EXPECT_TRUE(r.failed);
}

// Gives each test its own HTTPS peer, settings that point the news check at it, and a clock
// standing at kNow. A test calls serve first, then runs the check, and may move the clock between
// checks to see the same page at another moment.
class NewsPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
        // The peer has to be running before url() can ask for its port. A fatal failure here makes
        // GoogleTest skip the test body.
        ASSERT_TRUE(server.start()) << server.error();
        env.set("news/calendar_url", QString::fromStdString(url("/calendar")));
        clock = std::make_shared<platform::FixedClock>(platform::Clock::TimePoint(std::chrono::seconds(kNow)));
        platform::Clock::install(clock);
    }
    // The clock is installed on the type and not on an object, so it has to be taken out again or
    // it would reach tests that run later in the same process.
    void TearDown() override { platform::Clock::install(nullptr); }

    std::string url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(server.port("https_port")) + path;
    }
    // Calling this again replaces the page for the same route. ASSERT_TRUE returns from this
    // helper only, so after a failure the calling test is marked failed but carries on.
    void serve(const std::string& body, int status = 200)
    {
        ASSERT_TRUE(server.call({{"cmd", "route"}, {"method", "GET"}, {"path", "/calendar"}, {"status", status},
                                 {"body", body}}));
    }
    std::vector<Json> requests()
    {
        auto reply = server.call({{"cmd", "requests"}, {"path", "/calendar"}});
        // A failed call to the peer gives an empty list, just as a route without requests does.
        return reply ? (*reply)["requests"].get<std::vector<Json>>() : std::vector<Json>{};
    }

    test_support::TestEnv env;
    test_support::PeerProcess server{"http_peer.js"};
    std::shared_ptr<platform::FixedClock> clock;
};

TEST_F(NewsPage, EmptySelectionSendsNoRequest)
{
    // The page holds an event that would pause right now, so the missing pause below can come only
    // from the empty selection.
    serve(page(days({event("NFP", kHigh, kNow)})));
    const NewsPause r = check_news_need_pause({}, 1200);
    EXPECT_FALSE(r.need_pause);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(requests().empty());
}

TEST_F(NewsPage, PausesAroundASelectedEventWithTheExactUserAgent)
{
    serve(page(days({event("NFP", kHigh, kNow + 30)})));
    NewsPause r = check_news_need_pause({kHigh, kLow}, 20 * 60);
    EXPECT_TRUE(r.need_pause);
    EXPECT_EQ(r.message, "High Impact News | Trading being paused");
    ASSERT_TRUE(r.event);
    EXPECT_EQ((*r.event)["name"], "NFP");

    // Read before the further checks below, so that the count covers a single check.
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["headers"]["user-agent"], std::string(kUserAgent));
    // Besides the transport's own headers, the User-Agent is the only one.
    const std::set<std::string> transport = {"Host", "Accept", "Accept-Encoding", "Connection"};
    // Each raw header is a list with its name first, in the case it was sent with, so the
    // comparison is case sensitive; the "headers" object above is looked up in lower case.
    for (const auto& h : reqs[0]["raw_headers"]) {
        const std::string name = h[0];
        EXPECT_TRUE(name == "User-Agent" || transport.count(name)) << "extra header " << name;
    }

    // The window of the same page at other moments.
    clock->set(platform::Clock::TimePoint(std::chrono::seconds(kNow - 1)));
    // One second earlier the event is 31 seconds ahead, just outside the window.
    EXPECT_FALSE(check_news_need_pause({kHigh}, 20 * 60).need_pause);
    clock->set(platform::Clock::TimePoint(std::chrono::seconds(kNow + 30 + 1200)));
    EXPECT_TRUE(check_news_need_pause({kHigh}, 20 * 60).need_pause);
    // This is 1200.999 seconds after the event. Whole seconds make it 1200, the last one that
    // pauses; one millisecond later the count reaches 1201 and the window is over.
    clock->set(platform::Clock::TimePoint(std::chrono::milliseconds((kNow + 30 + 1201) * 1000 - 1)));
    EXPECT_TRUE(check_news_need_pause({kHigh}, 20 * 60).need_pause) << "the fraction of a second is dropped";
    clock->set(platform::Clock::TimePoint(std::chrono::seconds(kNow + 30 + 1201)));
    EXPECT_FALSE(check_news_need_pause({kHigh}, 20 * 60).need_pause);
}

TEST_F(NewsPage, FailuresReportNoPauseAndTheNextCheckWorks)
{
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // The body with tags also carries a selected title and a dateline equal to kNow, so it would
    // pause if its event were read despite the early cut.
    const std::vector<Case> cases = {
        {"error status page", "<html>Service unavailable</html>", 503},
        {"page without the calendar", "<html><body>maintenance</body></html>", 200},
        {"cut ends inside the list", page_with("[{\"events\": [{\"tags\": [{\"a\": 1}], \"impactTitle\": \"High Impact "
                                          "Expected\", \"dateline\": 1709632800}]}]"),
         200},
        {"calendar is not a list", page_with("{\"events\": [{\"a\": 1}],\"x\": 1}"), 200},
    };
    for (const Case& c : cases) {
        serve(c.body, c.status);
        NewsPause r = check_news_need_pause({kHigh}, 1200);
        EXPECT_FALSE(r.need_pause) << c.name;
        EXPECT_FALSE(r.message) << c.name;
        EXPECT_FALSE(r.event) << c.name;
        EXPECT_TRUE(r.failed) << c.name;
        // The next check, with a good page, finds the pause.
        serve(page(days({event("NFP", kHigh, kNow)})));
        // Runs after every kind of failure, so nothing kept from a failed check may spoil the next
        // one.
        EXPECT_TRUE(check_news_need_pause({kHigh}, 1200).need_pause) << c.name;
    }
}

TEST_F(NewsPage, UnreachablePageIsAFailureNotAnError)
{
    env.set("news/calendar_url",
            QString::fromStdString("https://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/calendar"));
    NewsPause r;
    // The result is declared outside the macro so that it can be examined afterwards.
    EXPECT_NO_THROW(r = check_news_need_pause({kHigh}, 1200));
    EXPECT_FALSE(r.need_pause);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.error.empty());
    // The same fetch failure leaves update_news as an exception, while check_news_need_pause turns
    // it into a result with failed and an error text.
    EXPECT_THROW(update_news(), platform::NetworkError);

    env.set("news/calendar_url", "");
    r = check_news_need_pause({kHigh}, 1200);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.need_pause);

    env.set("news/calendar_url", QString::fromStdString(url("/calendar")));
    // With the address put back, the next check uses it at once. The event sits on the second day
    // behind an empty first one, 5 seconds in the past.
    serve(page(days({}, {event("NFP", kMedium, kNow - 5)})));
    EXPECT_TRUE(check_news_need_pause({kMedium}, 1200).need_pause);
}
