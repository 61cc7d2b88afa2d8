/*
 * Decides whether trading should pause by downloading a calendar page, cutting the embedded day
 * list out of its text and testing each listed event's time window against the present.
 * check_news_need_pause drives the chain: update_news fetches, cut_calendar extracts and parses,
 * find_pause searches, and pause_message words the result. Failures travel in two forms, an
 * exception when no page arrives and nullopt when the page holds no usable list; the driver turns
 * both into a result with failed set. No state is kept here, so each check with a non-empty
 * selection downloads the page again.
 */
#include "newsfilter/news_filter.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/http_session.h"
#include "platform/pytext.h"
#include "platform/settings.h"

#include <chrono>
#include <cmath>

namespace newsfilter {

using platform::Json;

namespace {

using platform::py::print;

constexpr std::chrono::seconds kFetchTimeout{20};

// dateline as a number; nullopt when it is missing or not a number.
std::optional<double> number_member(const Json& object, std::string_view key)
{
    // Integers and fractions both pass and come back as double; a number written as a quoted
    // string does not.
    const Json* v = platform::find_member(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

}  // namespace

std::optional<Json> cut_calendar(std::string_view page)
{
    const auto start_marker = page.find(kStartMarker);
    if (start_marker == std::string_view::npos)
        return std::nullopt;
    const auto start = start_marker + kStartMarker.size();
    // Searching from start keeps an earlier "}]," in the page from being taken as the end. With
    // the start marker at 100, start is 144; an end marker at 500 then gives a cut of 500 + 2 -
    // 144 = 358 characters, whose last two are "}]".
    const auto end_marker = page.find(kEndMarker, start);
    if (end_marker == std::string_view::npos)
        return std::nullopt;
    // The comma after "}]" is not taken; brackets are not matched on purpose:
    // the page writes the day list first and this cut has always been enough.
    return platform::parse_json(page.substr(start, end_marker + 2 - start));
}

std::optional<Json> update_news()
{
    const std::string url = platform::settings::value("news/calendar_url").toStdString();
    if (url.empty())
        throw platform::NetworkError("the news calendar address is not set (setting news/calendar_url)");
    platform::HttpSession session;
    session.set_timeout(kFetchTimeout);
    platform::HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.headers = {{"User-Agent", std::string(kUserAgent)}};
    req.follow_redirects = true;
    const platform::HttpResponse reply = session.request(req);
    // Only a request that brought back no reply throws; an HTTP error status still goes on to the
    // cut and ends as nullopt.
    if (reply.transport_failed())
        throw platform::NetworkError("news calendar fetch failed: " + reply.error);
    // The status is not examined: an error page simply lacks the markers.
    return cut_calendar(reply.text);
}

std::optional<std::string> pause_message(std::string_view impact_title)
{
    if (impact_title == "High Impact Expected")
        return "High Impact News | Trading being paused";
    if (impact_title == "Medium Impact Expected")
        return "Medium Impact News | Trading being paused";
    if (impact_title == "Low Impact Expected")
        return "Low Impact News | Trading being paused";
    return std::nullopt;
}

NewsPause find_pause(const Json& days, const std::set<std::string>& impact_titles, long long now_seconds,
                     long long end_offset, long long start_offset)
{
    NewsPause none;
    if (!days.is_array()) {
        none.failed = true;
        none.error = "the news calendar is not a list of days";
        return none;
    }
    const double now = static_cast<double>(now_seconds);
    for (const Json& day : days) {
        const Json* events = platform::find_member(day, "events");
        if (!events || !events->is_array()) {
            print("news filter: a calendar day without an event list is skipped");
            continue;
        }
        for (const Json& event : *events) {
            const Json* title = platform::find_member(event, "impactTitle");
            const std::optional<double> dateline = number_member(event, "dateline");
            if (!title || !title->is_string() || !dateline || !std::isfinite(*dateline)) {
                print("news filter: a calendar event without dateline or impactTitle is skipped");
                continue;
            }
            const std::string& impact = title->get_ref<const std::string&>();
            // Titles must match the selection exactly, including case.
            if (!impact_titles.count(impact))
                continue;
            // Both ends count as inside. With dateline 1000, start_offset 30 and end_offset 60,
            // the pause holds from 970 to 1060. The offsets are in seconds, like dateline and now.
            const double lower_bound = *dateline - static_cast<double>(start_offset);
            const double upper_bound = *dateline + static_cast<double>(end_offset);
            if (lower_bound <= now && now <= upper_bound) {
                print(platform::py::dumps(event));
                print("---------\n");
                NewsPause found;
                found.need_pause = true;
                // The message stays empty for a selected title that pause_message does not know;
                // the pause itself still applies.
                found.message = pause_message(impact);
                found.event = event;
                // The first hit ends the search, so a later overlapping event of higher impact
                // does not change the message.
                return found;
            }
        }
    }
    return none;
}

NewsPause check_news_need_pause(const std::set<std::string>& impact_titles, long long end_offset,
                                long long start_offset)
{
    if (impact_titles.empty())
        return {};
    std::optional<Json> days;
    // Catching std::exception covers the missing address setting as well as a failed transfer, so
    // either becomes a failed result carrying the exception's text.
    try {
        days = update_news();
    } catch (const std::exception& e) {
        NewsPause failed;
        failed.failed = true;
        failed.error = e.what();
        print(std::string("news filter: ") + e.what());
        return failed;
    }
    if (!days) {
        NewsPause failed;
        failed.failed = true;
        failed.error = "the news calendar could not be read from the page";
        print("news filter: " + failed.error);
        return failed;
    }
    // The present moment is taken once; every event is compared against it.
    const long long now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
    // The clock was read after the download, so time spent waiting for the page does not make the
    // comparison stale.
    NewsPause result = find_pause(*days, impact_titles, now_seconds, end_offset, start_offset);
    if (result.failed)
        print("news filter: " + result.error);
    return result;
}

}  // namespace newsfilter
