/*
 * Builds the asset table on first use by copying the rows of the diroderorir table, in their
 * order, except those whose name is in a fixed list.
 */
#include "olymptrade_client/constants.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace olymptrade_client {

const IdTable& ACTIVES()
{
    static const IdTable table = [] {
        static constexpr std::array<std::string_view, 15> kLater = {
            "DSHUSD-L", "BHPl-CHIX", "UCGM-CHIX", "USDSGD-OTC", "USDHKD-OTC", "USDINR-OTC", "AMC", "GME",
            "BB:US",    "NOK:US",    "COIN",      "DOTUSD-L",   "DOGEUSD-L", "LINKUSD-L",  "ETCUSD-L"};
        std::vector<IdTable::Row> rows;
        // Names are compared exactly, so an entry of kLater that matches no row drops nothing.
        for (const IdTable::Row& row : diroderorir::builtin_ACTIVES().rows())
            if (std::find(kLater.begin(), kLater.end(), row.first) == kLater.end())
                rows.push_back(row);
        return IdTable(std::move(rows));
    }();
    return table;
}

}  // namespace olymptrade_client
