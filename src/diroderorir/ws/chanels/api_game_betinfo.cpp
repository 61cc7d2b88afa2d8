/*
 * Gathers one id or a list of ids into numbered fields beside a fixed currency and sends them as a
 * single request.
 */
#include "diroderorir/ws/chanels/api_game_betinfo.h"

#include "platform/logging.h"

namespace diroderorir::ws::chanels {

void Game_betinfo::operator()(const Json& id_number_list) const
{
    Json data = Json::object();
    data["currency"] = "USD";
    if (id_number_list.is_array()) {
        // Ids 7 and 9 give "id[0]": 7 and "id[1]": 9; one unconvertible element throws and nothing
        // is sent.
        for (std::size_t i = 0; i < id_number_list.size(); ++i)
            data["id[" + std::to_string(i) + "]"] = to_integer(id_number_list[i], "id_number_list");
    } else if (id_number_list.is_null()) {
        platform::log::error("root", "**error** Game_betinfo can not input None type,please input buy id");
    } else {
        data["id[0]"] = to_integer(id_number_list, "id_number_list");
    }
    send_websocket_request(name, data);
}

}  // namespace diroderorir::ws::chanels
