#pragma once
// Per option id, the "win" and "game_state" of incoming "listInfoData"
// records. Written by the receive thread, read from any thread.
#include "diroderorir/ws/objects/base.h"
#include "platform/json.h"

#include <cstddef>
#include <map>
#include <mutex>

namespace diroderorir::ws::objects {

class ListInfoData : public Base {
public:
    ListInfoData() : Base("listInfoData") {}

    // Stores {"win": win, "game_state": game_state} under the id, replacing
    // an earlier record.
    void set(platform::Json win, platform::Json game_state, const platform::Json& id_number);
    // The record under the id; throws std::out_of_range when none is stored.
    platform::Json get(const platform::Json& id_number) const;
    // Removes the record under the id; throws std::out_of_range when none is
    // stored, leaving the table as it was.
    void remove(const platform::Json& id_number);
    // Removes the record under the id, if there is one; whether there was.
    bool forget(const platform::Json& id_number);

    // A copy of the whole table.
    std::map<platform::Json, platform::Json> listinfodata_dict() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<platform::Json, platform::Json> records_;
};

}  // namespace diroderorir::ws::objects
