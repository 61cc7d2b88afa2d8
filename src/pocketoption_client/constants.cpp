#include "pocketoption_client/constants.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pocketoption_client {

namespace {

// The IQ Option rows this broker never listed.
constexpr std::array<std::string_view, 3> kNotListed = {"DSHUSD-L", "BHPl-CHIX", "UCGM-CHIX"};
// The last row of the broker's table; later IQ Option rows are not its.
constexpr std::string_view kLastRow = "TFC";

}  // namespace

const IdTable& ACTIVES()
{
    static const IdTable table = [] {
        std::vector<IdTable::Row> rows;
        for (const IdTable::Row& row : diroderorir::builtin_ACTIVES().rows()) {
            if (std::find(kNotListed.begin(), kNotListed.end(), row.first) == kNotListed.end())
                rows.push_back(row);
            if (row.first == kLastRow)
                break;
        }
        return IdTable(std::move(rows));
    }();
    return table;
}

}  // namespace pocketoption_client
