/*
 * Builds the client's asset table by copying the rows of the built-in IQ Option table and leaving
 * out the names on a local exclusion list.
 */
#include "quotex_client/constants.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quotex_client {

namespace {

// The IQ Option rows that are not Quotex assets.
constexpr std::array<std::string_view, 15> kNotListed = {
    "DSHUSD-L", "BHPl-CHIX", "UCGM-CHIX", "USDSGD-OTC", "USDHKD-OTC", "USDINR-OTC", "AMC",      "GME",
    "BB:US",    "NOK:US",    "COIN",      "DOTUSD-L",   "DOGEUSD-L",  "LINKUSD-L",  "ETCUSD-L",
};

}  // namespace

const IdTable& ACTIVES()
{
    // Filled once, on the first call, even when several threads arrive together; later calls
    // return the same table.
    static const IdTable table([] {
        std::vector<IdTable::Row> rows;
        for (const auto& row : diroderorir::builtin_ACTIVES().rows())
            if (std::find(kNotListed.begin(), kNotListed.end(), row.first) == kNotListed.end())
                rows.push_back(row);
        return rows;
    }());
    return table;
}

}  // namespace quotex_client
