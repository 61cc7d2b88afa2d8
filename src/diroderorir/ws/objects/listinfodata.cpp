/*
 * Keeps one JSON record per id in an ordered map. The methods share one mutex, held for the whole
 * map access, and records leave only as copies, so a caller's result stays as it was when another
 * thread replaces or removes the entry.
 */
#include "diroderorir/ws/objects/listinfodata.h"

#include "platform/pytext.h"

#include <stdexcept>

namespace diroderorir::ws::objects {

void ListInfoData::set(platform::Json win, platform::Json game_state, const platform::Json& id_number)
{
    platform::Json record = platform::Json::object();
    record["win"] = std::move(win);
    record["game_state"] = std::move(game_state);
    // The record is complete before the lock is taken, so readers wait only for the map assignment
    // and never see one key without the other.
    std::lock_guard lock(mutex_);
    records_[id_number] = std::move(record);
}

platform::Json ListInfoData::get(const platform::Json& id_number) const
{
    std::lock_guard lock(mutex_);
    auto it = records_.find(id_number);
    if (it == records_.end())
        throw std::out_of_range(platform::py::str(id_number));
    return it->second;
}

void ListInfoData::remove(const platform::Json& id_number)
{
    std::lock_guard lock(mutex_);
    auto it = records_.find(id_number);
    if (it == records_.end())
        throw std::out_of_range(platform::py::str(id_number));
    records_.erase(it);
}

bool ListInfoData::forget(const platform::Json& id_number)
{
    std::lock_guard lock(mutex_);
    return records_.erase(id_number) > 0;
}

std::map<platform::Json, platform::Json> ListInfoData::listinfodata_dict() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t ListInfoData::size() const
{
    std::lock_guard lock(mutex_);
    return records_.size();
}

}  // namespace diroderorir::ws::objects
