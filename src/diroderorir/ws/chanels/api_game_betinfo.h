#pragma once
// Asks for the bet information of option ids ("api_game_betinfo"); the
// answer fills the connection's Game_betinfo_data.
#include "diroderorir/ws/chanels/base.h"

namespace diroderorir::ws::chanels {

class Game_betinfo : public Base {
public:
    static constexpr const char* name = "api_game_betinfo";
    using Base::Base;
    // A list gives "id[0]", "id[1]", ... in list order; any other value one
    // "id[0]"; null logs an error and sends the currency alone.
    void operator()(const Json& id_number_list) const;
};

}  // namespace diroderorir::ws::chanels
