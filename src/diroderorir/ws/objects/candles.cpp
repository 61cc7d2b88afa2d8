/*
 * Works out a candle's colour from its open and close, and picks single candles by position out of
 * the last stored list. Null stands for "no list" both when storing and when reading.
 */
#include "diroderorir/ws/objects/candles.h"

#include <stdexcept>

namespace diroderorir::ws::objects {

std::optional<std::string> Candle::candle_type() const
{
    const platform::Json open = candle_open();
    const platform::Json close = candle_close();
    const bool numbers = open.is_number() && close.is_number();
    const bool texts = open.is_string() && close.is_string();
    // A null price or a number paired with a string throws, so nullopt is left to mean only that
    // neither price is below the other.
    if (!numbers && !texts)
        throw std::invalid_argument("candle open and close cannot be compared");
    // Open 1.10 with close 1.12 gives green, the reverse gives red, and equal prices fall through
    // both tests.
    if (open < close)
        return "green";
    if (close < open)
        return "red";
    return std::nullopt;
}

platform::Json Candles::candles_data() const
{
    auto v = candles_data_.get();
    return v ? *v : platform::Json(nullptr);
}

void Candles::set_candles_data(platform::Json candles)
{
    if (candles.is_null()) {
        candles_data_.clear();
        candles_data_.notify_all();
        return;
    }
    candles_data_.set(std::move(candles));
}

std::optional<platform::Json> Candles::wait_candles_data(std::chrono::milliseconds timeout) const
{
    return candles_data_.wait_for(timeout);
}

Candle Candles::candle_at(long long index) const
{
    auto list = candles_data_.get();
    if (!list)
        throw std::logic_error("no candle list is held");
    if (!list->is_array())
        throw std::invalid_argument("the candle data is not a list");
    const long long size = static_cast<long long>(list->size());
    // Negative indexes count from the end: with 5 candles, -1 becomes 4, while -6 becomes -1 and
    // is refused below.
    const long long at = index < 0 ? size + index : index;
    if (at < 0 || at >= size)
        throw std::out_of_range("list index out of range");
    return Candle((*list)[static_cast<std::size_t>(at)]);
}

Candle Candles::first_candle() const { return candle_at(0); }
// Needs at least two candles; a list of one throws out_of_range.
Candle Candles::second_candle() const { return candle_at(1); }
Candle Candles::current_candle() const { return candle_at(-1); }

}  // namespace diroderorir::ws::objects
