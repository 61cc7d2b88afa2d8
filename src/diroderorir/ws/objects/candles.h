#pragma once
// Candle history: the candle list of the last "candles" reply, a read-only
// view over one raw candle record, and the bounded insertion the live candle
// store uses.
#include "diroderorir/ws/objects/base.h"
#include "platform/json.h"
#include "platform/reply_slot.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace diroderorir::ws::objects {

// One candle record read by position: time, open, close, high, low (close
// comes before high and low). Reads the record afresh on every access; a
// position the record lacks, or a record that is no list, throws.
class Candle {
public:
    explicit Candle(platform::Json candle_data) : candle_data_(std::move(candle_data)) {}

    platform::Json candle_time() const { return candle_data_.at(0); }
    platform::Json candle_open() const { return candle_data_.at(1); }
    platform::Json candle_close() const { return candle_data_.at(2); }
    platform::Json candle_high() const { return candle_data_.at(3); }
    platform::Json candle_low() const { return candle_data_.at(4); }
    // "green" when open < close, "red" when open > close, none when equal.
    // Throws std::invalid_argument when the two cannot be ordered.
    std::optional<std::string> candle_type() const;

private:
    platform::Json candle_data_;
};

class Candles : public Base {
public:
    Candles() : Base("candles") {}

    // The candle list of the last reply; null when none (fresh or reset).
    platform::Json candles_data() const;
    // Replaces the whole list; null resets it. Wakes every waiter.
    void set_candles_data(platform::Json candles);
    // Blocks until a list is held; nullopt when the timeout passed first.
    std::optional<platform::Json> wait_candles_data(std::chrono::milliseconds timeout) const;

    // Views over element 0, element 1 and the last element. Throw
    // std::logic_error while no list is held, std::out_of_range past its end.
    Candle first_candle() const;
    Candle second_candle() const;
    Candle current_candle() const;

private:
    Candle candle_at(long long index) const;

    platform::ReplySlot<platform::Json> candles_data_;
};

// Puts `value` under `key` in `store`, an ordered map (std::map) of one
// asset's candles of one size keyed by start time, keeping at most `maxdict`
// entries: a key already held is replaced and nothing is removed; otherwise
// the entries with the smallest keys are removed until the store holds fewer
// than `maxdict`, then the value goes in. A maximum below 1 stores nothing new
// and leaves the store as it is. The caller guards `store` against
// concurrent readers.
template <class Map>
void dict_queue_add(Map& store, long long maxdict, typename Map::key_type key, typename Map::mapped_type value)
{
    if (auto it = store.find(key); it != store.end()) {
        it->second = std::move(value);
        return;
    }
    if (maxdict < 1)
        return;
    while (static_cast<long long>(store.size()) >= maxdict)
        store.erase(store.begin());
    store.emplace(std::move(key), std::move(value));
}

}  // namespace diroderorir::ws::objects
