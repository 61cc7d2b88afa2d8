#pragma once
// Reads an IQ Option digital instrument id, "do<asset id>A<YYYYMMDD>D<HHMM>00
// T<minutes>M<C|P>SPT", for a copy of that option on another broker: the
// asset's name, the time left to its expiry and its direction letter. The
// functions keep no state; a malformed id throws std::invalid_argument.
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace robot {

// The numeric asset id: the text before the first "A", and within it the
// text between the first "do" and the next "do" (or its end).
long long instrument_asset_id(std::string_view instrument_id);

// The expiry as epoch seconds (UTC, second 0): the date is the text before the
// first "D", within it the text between the first "A" and the next "A"
// (characters 1-4 year, 5-6 month, 7-8 day); the time is the text between the
// first "D" and the next "D" (or the end), before its first "T" (characters
// 1-2 hour, 3-4 minute). A piece shorter than its layout gives the
// characters that are there; an empty piece, one that is not a whole number
// or a date or time that does not exist throws.
long long instrument_expiry(std::string_view instrument_id);

// The direction letter: the text between the first "M" and the next "M" (or
// the end), before its first "SPT" ("C" for a call, "P" for a put as the
// broker writes them). Throws when the id holds no "M".
std::string instrument_direction_letter(std::string_view instrument_id);

// The asset's name as the IQ Option asset table holds it (the first entry of
// that id). Throws std::out_of_range for an id the table does not know.
std::string inst_to_asset(std::string_view instrument_id);

// The seconds from now (the program's clock) to the expiry, rounded down to
// whole minutes, at least 60. Writes the expiry and the current UTC time to
// the console.
long long inst_to_duration(std::string_view instrument_id);

// Whole seconds from the program's clock to the expiry (negative once it passed).
long long instrument_seconds_left(std::string_view instrument_id);

}  // namespace robot
