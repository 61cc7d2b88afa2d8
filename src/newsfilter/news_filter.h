#pragma once
// The economic-calendar news filter: reads the calendar state that the
// calendar page embeds in its HTML and tells whether trading must pause now
// because a selected event is near. Holds nothing between checks.
#include "platform/json.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace newsfilter {

// The one header the page request carries of its own.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";

// The start marker is exactly 44 characters, a line feed in the middle.
inline constexpr std::string_view kStartMarker = "window.calendarComponentStates[1] = {\ndays: ";
inline constexpr std::string_view kEndMarker = "}],";

// Result of one check. A check without a pause is (false, null, null).
// failed: the page could not be fetched or its calendar was unusable; the
// check then reports no pause and the next check starts afresh.
struct NewsPause {
    bool need_pause = false;
    std::optional<std::string> message;
    std::optional<platform::Json> event;
    bool failed = false;
    std::string error;  // why, when failed
};

// The day list cut out of a page: from after the start marker up to and
// including the "}]" of the first "}]," after it; nullopt when a marker is
// missing or the cut text is not JSON.
std::optional<platform::Json> cut_calendar(std::string_view page);

// Fetches the calendar page (setting "news/calendar_url") and cuts it.
// nullopt when the calendar cannot be cut out or parsed. A page that cannot be
// fetched at all throws platform::NetworkError.
std::optional<platform::Json> update_news();

// "High Impact News | Trading being paused" and its medium and low siblings;
// nullopt for any other title.
std::optional<std::string> pause_message(std::string_view impact_title);

// Walks the day records in page order and returns the first event of a
// selected impact whose window [dateline - start_offset, dateline + end_offset]
// holds now_seconds. Day or event records without the needed members are
// skipped (each with a console line) so that one bad record hides no pause.
NewsPause find_pause(const platform::Json& days, const std::set<std::string>& impact_titles,
                     long long now_seconds, long long end_offset, long long start_offset = 30);

// The check of the periodic news thread: an empty selection answers at once
// without a request; otherwise fetches the page and walks it against the
// present moment (platform::Clock). Never throws: a failed fetch or a
// malformed page gives (false, null, null) with failed set.
NewsPause check_news_need_pause(const std::set<std::string>& impact_titles, long long end_offset,
                                long long start_offset = 30);

}  // namespace newsfilter
