/*
 * Stores names and ids as a vector of rows, with two hash maps that hold row positions, one keyed
 * by name and one by id. Lookups go through a map to a position and then to the row, so any change
 * to the rows must leave both maps matching them. The second half publishes one table for the
 * whole process: a mutex guards a shared pointer to a constant table, readers copy the pointer,
 * and a replacement swaps it. A published table is never edited in place, so lookups on a snapshot
 * need no lock.
 */
#include "diroderorir/constants.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace diroderorir {

// Collapses repeated names before indexing, since by_name_ can hold only one position per name.
// For example, {"A", 1}, {"B", 2}, {"A", 3} becomes {"A", 3}, {"B", 2}. An empty list gives an
// empty table.
IdTable::IdTable(std::vector<Row> rows) : rows_(std::move(rows))
{
    // A name given twice keeps its first place and its last id, as assigning
    // into an ordered map does.
    std::vector<Row> unique;
    unique.reserve(rows_.size());
    std::unordered_map<std::string, std::size_t> seen;
    for (auto& row : rows_) {
        // unique.size() is the position this row will take if it is new. emplace copies the name
        // into the map, so the row can be moved from afterwards. For a repeated name emplace
        // changes nothing and hands back the entry with the earlier position.
        auto [it, inserted] = seen.emplace(row.first, unique.size());
        if (inserted)
            unique.push_back(std::move(row));
        else
            unique[it->second].second = row.second;
    }
    rows_ = std::move(unique);
    reindex();
}

// Rebuilds both maps from rows_ and relies on names being unique there. The maps store positions
// rather than pointers, so they stay valid when the vector reallocates and when the whole table is
// copied.
void IdTable::reindex()
{
    by_name_.clear();
    first_by_id_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        by_name_.emplace(rows_[i].first, i);
        first_by_id_.emplace(rows_[i].second, i);  // keeps the first row of an id
    }
}

std::optional<long long> IdTable::find(std::string_view name) const
{
    // The map is keyed by std::string and has no transparent hash, so the view must be turned into
    // a string for the lookup.
    auto it = by_name_.find(std::string(name));
    if (it == by_name_.end())
        return std::nullopt;
    return rows_[it->second].second;
}

long long IdTable::at(std::string_view name) const
{
    // The condition tests whether a row was found, not the id itself, so a stored id of 0 is
    // returned normally.
    if (auto id = find(name))
        return *id;
    throw std::out_of_range(std::string(name));
}

// Returns a copy of the name, which stays usable after the table is changed or destroyed, unlike
// the reference from name_of.
std::optional<std::string> IdTable::find_name(long long id) const
{
    auto it = first_by_id_.find(id);
    if (it == first_by_id_.end())
        return std::nullopt;
    return rows_[it->second].first;
}

// The returned reference points into rows_. It holds only while the table lives and is not
// modified, so a caller working on the shared table must keep its snapshot pointer for as long as
// it uses the name.
const std::string& IdTable::name_of(long long id) const
{
    auto it = first_by_id_.find(id);
    if (it == first_by_id_.end())
        throw std::out_of_range("no asset holds the id " + std::to_string(id));
    return rows_[it->second].first;
}

void IdTable::set(std::string name, long long id)
{
    auto it = by_name_.find(name);
    if (it != by_name_.end()) {
        rows_[it->second].second = id;
        // Changing an id can shift the first holder of both the old and the new id, so patching
        // one map entry is not enough. With {"A", 5}, {"B", 5}, setting A to 7 must make B the
        // answer for 5. The cost is a pass over all rows for each update.
        reindex();
        return;
    }
    rows_.emplace_back(std::move(name), id);
    // name has been moved from by now, so the key is read back from the stored row.
    by_name_.emplace(rows_.back().first, rows_.size() - 1);
    // emplace does nothing if the id is already present, which is right here: the new row is last,
    // so an earlier holder stays first.
    first_by_id_.emplace(id, rows_.size() - 1);
}

IdTable IdTable::sorted_by_id() const
{
    std::vector<Row> rows = rows_;
    // Stability matters beyond appearance: names sharing an id keep their relative order, so a
    // search by id gives the same name in the sorted copy as in the source.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.second < b.second; });
    return IdTable(std::move(rows));
}

namespace {

// Row order decides which name answers for a shared id. BLTL-CHIX and BHPl-CHIX both hold 901, and
// a search for 901 gives BLTL-CHIX because it comes first.
std::vector<IdTable::Row> builtin_rows()
{
    return {
        {"EURUSD", 1}, {"EURGBP", 2}, {"GBPJPY", 3}, {"EURJPY", 4}, {"GBPUSD", 5}, {"USDJPY", 6}, {"AUDCAD", 7},
        {"NZDUSD", 8}, {"USDRUB", 10}, {"AMAZON", 31}, {"APPLE", 32}, {"BAIDU", 33}, {"CISCO", 34},
        {"FACEBOOK", 35}, {"GOOGLE", 36}, {"INTEL", 37}, {"MSFT", 38}, {"YAHOO", 40}, {"AIG", 41}, {"CITI", 45},
        {"COKE", 46}, {"GE", 48}, {"GM", 49}, {"GS", 50}, {"JPM", 51}, {"MCDON", 52}, {"MORSTAN", 53},
        {"NIKE", 54}, {"USDCHF", 72}, {"XAUUSD", 74}, {"XAGUSD", 75}, {"EURUSD-OTC", 76}, {"EURGBP-OTC", 77},
        {"USDCHF-OTC", 78}, {"EURJPY-OTC", 79}, {"NZDUSD-OTC", 80}, {"GBPUSD-OTC", 81}, {"GBPJPY-OTC", 84},
        {"USDJPY-OTC", 85}, {"AUDCAD-OTC", 86}, {"ALIBABA", 87}, {"YANDEX", 95}, {"AUDUSD", 99}, {"USDCAD", 100},
        {"AUDJPY", 101}, {"GBPCAD", 102}, {"GBPCHF", 103}, {"GBPAUD", 104}, {"EURCAD", 105}, {"CHFJPY", 106},
        {"CADCHF", 107}, {"EURAUD", 108}, {"TWITTER", 113}, {"FERRARI", 133}, {"TESLA", 167}, {"USDNOK", 168},
        {"EURNZD", 212}, {"USDSEK", 219}, {"USDTRY", 220}, {"MMM:US", 252}, {"ABT:US", 253}, {"ABBV:US", 254},
        {"ACN:US", 255}, {"ATVI:US", 256}, {"ADBE:US", 258}, {"AAP:US", 259}, {"AA:US", 269}, {"AGN:US", 272},
        {"MO:US", 278}, {"AMGN:US", 290}, {"T:US", 303}, {"ADSK:US", 304}, {"BAC:US", 313}, {"BBY:US", 320},
        {"BA:US", 324}, {"BMY:US", 328}, {"CAT:US", 338}, {"CTL:US", 344}, {"CVX:US", 349}, {"CTAS:US", 356},
        {"CTXS:US", 360}, {"CL:US", 365}, {"CMCSA:US", 366}, {"CXO:US", 369}, {"COP:US", 370}, {"ED:US", 371},
        {"COST:US", 374}, {"CVS:US", 379}, {"DHI:US", 380}, {"DHR:US", 381}, {"DRI:US", 382}, {"DVA:US", 383},
        {"DAL:US", 386}, {"DVN:US", 388}, {"DO:US", 389}, {"DLR:US", 390}, {"DFS:US", 391}, {"DISCA:US", 392},
        {"DOV:US", 397}, {"DTE:US", 400}, {"DNB:US", 403}, {"ETFC:US", 404}, {"EMN:US", 405}, {"EBAY:US", 407},
        {"ECL:US", 408}, {"EIX:US", 409}, {"EMR:US", 413}, {"ETR:US", 415}, {"EQT:US", 417}, {"EFX:US", 418},
        {"EQR:US", 420}, {"ESS:US", 421}, {"EXPD:US", 426}, {"EXR:US", 428}, {"XOM:US", 429}, {"FFIV:US", 430},
        {"FAST:US", 432}, {"FRT:US", 433}, {"FDX:US", 434}, {"FIS:US", 435}, {"FITB:US", 436}, {"FSLR:US", 437},
        {"FE:US", 438}, {"FISV:US", 439}, {"FLS:US", 441}, {"FMC:US", 443}, {"FBHS:US", 448}, {"FCX:US", 450},
        {"FTR:US", 451}, {"GILD:US", 460}, {"HAS:US", 471}, {"HON:US", 480}, {"IBM:US", 491}, {"KHC:US", 513},
        {"LMT:US", 528}, {"MA:US", 542}, {"MDT:US", 548}, {"MU:US", 553}, {"NFLX:US", 569}, {"NEE:US", 575},
        {"NVDA:US", 586}, {"PYPL:US", 597}, {"PFE:US", 603}, {"PM:US", 605}, {"PG:US", 617}, {"QCOM:US", 626},
        {"DGX:US", 628}, {"RTN:US", 630}, {"CRM:US", 645}, {"SLB:US", 647}, {"SBUX:US", 666}, {"SYK:US", 670},
        {"DIS:US", 689}, {"TWX:US", 692}, {"VZ:US", 723}, {"V:US", 726}, {"WMT:US", 729}, {"WBA:US", 730},
        {"WFC:US", 733}, {"SNAP", 756}, {"DUBAI", 757}, {"TA25", 758}, {"AMD", 760}, {"ALGN", 761},
        {"ANSS", 762}, {"DRE", 772}, {"IDXX", 775}, {"RMD", 781}, {"SU", 783}, {"TFX", 784}, {"TMUS", 785},
        {"QQQ", 796}, {"SPY", 808}, {"BTCUSD", 816}, {"XRPUSD", 817}, {"ETHUSD", 818}, {"LTCUSD", 819},
        {"DSHUSD", 821}, {"BCHUSD", 824}, {"OMGUSD", 825}, {"ZECUSD", 826}, {"ETCUSD", 829}, {"BTCUSD-L", 830},
        {"ETHUSD-L", 831}, {"LTCUSD-L", 834}, {"DSHUSD-L", 835}, {"BCHUSD-L", 836}, {"BTGUSD", 837},
        {"QTMUSD", 845}, {"XLMUSD", 847}, {"TRXUSD", 858}, {"EOSUSD", 864}, {"USDINR", 865}, {"USDPLN", 866},
        {"USDBRL", 867}, {"USDZAR", 868}, {"DBX", 889}, {"SPOT", 891}, {"USDSGD", 892}, {"USDHKD", 893},
        {"LLOYL-CHIX", 894}, {"VODL-CHIX", 895}, {"BARCL-CHIX", 896}, {"TSCOL-CHIX", 897}, {"BPL-CHIX", 898},
        {"HSBAL-CHIX", 899}, {"RBSL-CHIX", 900}, {"BLTL-CHIX", 901}, {"BHPl-CHIX", 901}, {"MRWL-CHIX", 902},
        {"STANL-CHIX", 903}, {"RRL-CHIX", 904}, {"MKSL-CHIX", 905}, {"BATSL-CHIX", 906}, {"ULVRL-CHIX", 908},
        {"EZJL-CHIX", 909}, {"ADSD-CHIX", 910}, {"ALVD-CHIX", 911}, {"BAYND-CHIX", 912}, {"BMWD-CHIX", 913},
        {"CBKD-CHIX", 914}, {"COND-CHIX", 915}, {"DAID-CHIX", 916}, {"DBKD-CHIX", 917}, {"DPWD-CHIX", 919},
        {"DTED-CHIX", 920}, {"EOAND-CHIX", 921}, {"MRKD-CHIX", 922}, {"SIED-CHIX", 923}, {"TKAD-CHIX", 924},
        {"VOW3D-CHIX", 925}, {"ENELM-CHIX", 926}, {"ENIM-CHIX", 927}, {"FCAM-CHIX", 928}, {"PIRCM-CHIX", 929},
        {"PSTM-CHIX", 930}, {"TITM-CHIX", 931}, {"UCGM-CHIX", 932}, {"CSGNZ-CHIX", 933}, {"NESNZ-CHIX", 934},
        {"ROGZ-CHIX", 935}, {"UBSGZ-CHIX", 936}, {"SANE-CHIX", 937}, {"BBVAE-CHIX", 938}, {"TEFE-CHIX", 939},
        {"AIRP-CHIX", 940}, {"HEIOA-CHIX", 941}, {"ORP-CHIX", 942}, {"AUDCHF", 943}, {"AUDNZD", 944},
        {"CADJPY", 945}, {"EURCHF", 946}, {"GBPNZD", 947}, {"NZDCAD", 948}, {"NZDJPY", 949}, {"EURNOK", 951},
        {"CHFSGD", 952}, {"EURSGD", 955}, {"USDMXN", 957}, {"JUVEM", 958}, {"ASRM", 959}, {"MANU", 966},
        {"UKOUSD", 969}, {"XPTUSD", 970}, {"USOUSD", 971}, {"W1", 977}, {"AUDDKK", 983}, {"AUDMXN", 985},
        {"AUDNOK", 986}, {"AUDSEK", 988}, {"AUDSGD", 989}, {"AUDTRY", 990}, {"CADMXN", 992}, {"CADNOK", 993},
        {"CADPLN", 994}, {"CADTRY", 995}, {"CHFDKK", 996}, {"CHFNOK", 998}, {"CHFSEK", 1000}, {"CHFTRY", 1001},
        {"DKKPLN", 1004}, {"DKKSGD", 1005}, {"EURDKK", 1007}, {"EURMXN", 1008}, {"EURTRY", 1010},
        {"EURZAR", 1011}, {"GBPILS", 1013}, {"GBPMXN", 1014}, {"GBPNOK", 1015}, {"GBPPLN", 1016},
        {"GBPSEK", 1017}, {"GBPSGD", 1018}, {"GBPTRY", 1019}, {"NOKDKK", 1023}, {"NOKJPY", 1024},
        {"NOKSEK", 1025}, {"NZDDKK", 1026}, {"NZDMXN", 1027}, {"NZDNOK", 1028}, {"NZDSEK", 1030},
        {"NZDSGD", 1031}, {"NZDTRY", 1032}, {"NZDZAR", 1033}, {"PLNSEK", 1036}, {"SEKDKK", 1037},
        {"SEKJPY", 1038}, {"SGDJPY", 1041}, {"USDDKK", 1045}, {"NZDCHF", 1048}, {"GBPHUF", 1049},
        {"USDCZK", 1050}, {"USDHUF", 1051}, {"CADSGD", 1054}, {"EURCZK", 1056}, {"EURHUF", 1057},
        {"USDTHB", 1062}, {"IOTUSD-L", 1116}, {"XLMUSD-L", 1117}, {"NEOUSD-L", 1118}, {"ADAUSD-L", 1119},
        {"XEMUSD-L", 1120}, {"XRPUSD-L", 1122}, {"EEM", 1203}, {"FXI", 1204}, {"IWM", 1205}, {"GDX", 1206},
        {"XOP", 1209}, {"XLK", 1210}, {"XLE", 1211}, {"XLU", 1212}, {"IEMG", 1213}, {"XLY", 1214}, {"IYR", 1215},
        {"SQQQ", 1216}, {"OIH", 1217}, {"SMH", 1218}, {"EWJ", 1219}, {"XLB", 1221}, {"DIA", 1222}, {"TLT", 1223},
        {"SDS", 1224}, {"EWW", 1225}, {"XME", 1227}, {"QID", 1229}, {"AUS200", 1230}, {"FRANCE40", 1231},
        {"GERMANY30", 1232}, {"HONGKONG50", 1233}, {"SPAIN35", 1234}, {"US30", 1235}, {"USNDAQ100", 1236},
        {"JAPAN225", 1237}, {"USSPX500", 1239}, {"UK100", 1241}, {"TRXUSD-L", 1242}, {"EOSUSD-L", 1244},
        {"BNBUSD-L", 1279}, {"ACB", 1288}, {"CGC", 1289}, {"CRON", 1290}, {"GWPH", 1291}, {"MJ", 1292},
        {"TLRY", 1293}, {"BUD", 1294}, {"LYFT", 1313}, {"PINS", 1315}, {"ZM", 1316}, {"UBER", 1334},
        {"MELI", 1335}, {"BYND", 1336}, {"BSVUSD-L", 1338}, {"ONTUSD-L", 1339}, {"ATOMUSD-L", 1340},
        {"WORK", 1343}, {"FDJP", 1350}, {"CAN", 1351}, {"VIAC", 1352}, {"TFC", 1353}, {"USDSGD-OTC", 1381},
        {"USDHKD-OTC", 1382}, {"USDINR-OTC", 1383}, {"AMC", 1400}, {"GME", 1401}, {"BB:US", 1402},
        {"NOK:US", 1403}, {"COIN", 1404}, {"DOTUSD-L", 1405}, {"DOGEUSD-L", 1406}, {"LINKUSD-L", 1408},
        {"ETCUSD-L", 1411},
    };
}

// A function-local static is built on first use, so the lock is ready even if another file's
// static initialiser asks for the table.
std::mutex& actives_mutex()
{
    static std::mutex m;
    return m;
}

// Hands out the shared pointer itself, so callers must hold actives_mutex() while they read or
// assign it. The first call fills it with a copy of the built-in table, which is why later
// replacements leave builtin_ACTIVES() unchanged.
std::shared_ptr<const IdTable>& actives_slot()
{
    static std::shared_ptr<const IdTable> table = std::make_shared<const IdTable>(builtin_ACTIVES());
    return table;
}

}  // namespace

const IdTable& builtin_ACTIVES()
{
    // Built once, on the first call; the language makes concurrent first calls wait for it. The
    // reference stays valid until static objects are destroyed at exit.
    static const IdTable table(builtin_rows());
    return table;
}

std::shared_ptr<const IdTable> ACTIVES()
{
    std::lock_guard lock(actives_mutex());
    // The pointer is copied before the lock is released, and that copy keeps the table alive after
    // a replacement. Two calls may return different tables, so lookups that must agree should
    // share one snapshot.
    return actives_slot();
}

void replace_ACTIVES(IdTable table)
{
    // The new table is allocated before the lock is taken, so readers wait only for the pointer
    // swap.
    auto next = std::make_shared<const IdTable>(std::move(table));
    std::lock_guard lock(actives_mutex());
    // The slot drops its share of the old table here; the table is freed once the last snapshot of
    // it is gone. If several threads replace the table, the last to take the lock wins, and
    // changes are not merged.
    actives_slot() = std::move(next);
}

}  // namespace diroderorir
