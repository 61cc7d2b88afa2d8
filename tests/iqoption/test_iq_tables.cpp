// The asset and country tables: every row of both in its place, lookups both
// ways, and the whole-table replacement readers rely on.
#include "diroderorir/constants.h"
#include "diroderorir/country_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using diroderorir::ACTIVES;
using diroderorir::ID;
using diroderorir::IdTable;

namespace {

// Every row of the asset table, in table order: name, then id.
const char* const kActiveRows = R"(
EURUSD 1, EURGBP 2, GBPJPY 3, EURJPY 4, GBPUSD 5, USDJPY 6, AUDCAD 7, NZDUSD 8,
USDRUB 10, AMAZON 31, APPLE 32, BAIDU 33, CISCO 34, FACEBOOK 35, GOOGLE 36, INTEL 37,
MSFT 38, YAHOO 40, AIG 41, CITI 45, COKE 46, GE 48, GM 49, GS 50,
JPM 51, MCDON 52, MORSTAN 53, NIKE 54, USDCHF 72, XAUUSD 74, XAGUSD 75, EURUSD-OTC 76,
EURGBP-OTC 77, USDCHF-OTC 78, EURJPY-OTC 79, NZDUSD-OTC 80, GBPUSD-OTC 81, GBPJPY-OTC 84, USDJPY-OTC 85, AUDCAD-OTC 86,
ALIBABA 87, YANDEX 95, AUDUSD 99, USDCAD 100, AUDJPY 101, GBPCAD 102, GBPCHF 103, GBPAUD 104,
EURCAD 105, CHFJPY 106, CADCHF 107, EURAUD 108, TWITTER 113, FERRARI 133, TESLA 167, USDNOK 168,
EURNZD 212, USDSEK 219, USDTRY 220, MMM:US 252, ABT:US 253, ABBV:US 254, ACN:US 255, ATVI:US 256,
ADBE:US 258, AAP:US 259, AA:US 269, AGN:US 272, MO:US 278, AMGN:US 290, T:US 303, ADSK:US 304,
BAC:US 313, BBY:US 320, BA:US 324, BMY:US 328, CAT:US 338, CTL:US 344, CVX:US 349, CTAS:US 356,
CTXS:US 360, CL:US 365, CMCSA:US 366, CXO:US 369, COP:US 370, ED:US 371, COST:US 374, CVS:US 379,
DHI:US 380, DHR:US 381, DRI:US 382, DVA:US 383, DAL:US 386, DVN:US 388, DO:US 389, DLR:US 390,
DFS:US 391, DISCA:US 392, DOV:US 397, DTE:US 400, DNB:US 403, ETFC:US 404, EMN:US 405, EBAY:US 407,
ECL:US 408, EIX:US 409, EMR:US 413, ETR:US 415, EQT:US 417, EFX:US 418, EQR:US 420, ESS:US 421,
EXPD:US 426, EXR:US 428, XOM:US 429, FFIV:US 430, FAST:US 432, FRT:US 433, FDX:US 434, FIS:US 435,
FITB:US 436, FSLR:US 437, FE:US 438, FISV:US 439, FLS:US 441, FMC:US 443, FBHS:US 448, FCX:US 450,
FTR:US 451, GILD:US 460, HAS:US 471, HON:US 480, IBM:US 491, KHC:US 513, LMT:US 528, MA:US 542,
MDT:US 548, MU:US 553, NFLX:US 569, NEE:US 575, NVDA:US 586, PYPL:US 597, PFE:US 603, PM:US 605,
PG:US 617, QCOM:US 626, DGX:US 628, RTN:US 630, CRM:US 645, SLB:US 647, SBUX:US 666, SYK:US 670,
DIS:US 689, TWX:US 692, VZ:US 723, V:US 726, WMT:US 729, WBA:US 730, WFC:US 733, SNAP 756,
DUBAI 757, TA25 758, AMD 760, ALGN 761, ANSS 762, DRE 772, IDXX 775, RMD 781,
SU 783, TFX 784, TMUS 785, QQQ 796, SPY 808, BTCUSD 816, XRPUSD 817, ETHUSD 818,
LTCUSD 819, DSHUSD 821, BCHUSD 824, OMGUSD 825, ZECUSD 826, ETCUSD 829, BTCUSD-L 830, ETHUSD-L 831,
LTCUSD-L 834, DSHUSD-L 835, BCHUSD-L 836, BTGUSD 837, QTMUSD 845, XLMUSD 847, TRXUSD 858, EOSUSD 864,
USDINR 865, USDPLN 866, USDBRL 867, USDZAR 868, DBX 889, SPOT 891, USDSGD 892, USDHKD 893,
LLOYL-CHIX 894, VODL-CHIX 895, BARCL-CHIX 896, TSCOL-CHIX 897, BPL-CHIX 898, HSBAL-CHIX 899, RBSL-CHIX 900, BLTL-CHIX 901,
BHPl-CHIX 901, MRWL-CHIX 902, STANL-CHIX 903, RRL-CHIX 904, MKSL-CHIX 905, BATSL-CHIX 906, ULVRL-CHIX 908, EZJL-CHIX 909,
ADSD-CHIX 910, ALVD-CHIX 911, BAYND-CHIX 912, BMWD-CHIX 913, CBKD-CHIX 914, COND-CHIX 915, DAID-CHIX 916, DBKD-CHIX 917,
DPWD-CHIX 919, DTED-CHIX 920, EOAND-CHIX 921, MRKD-CHIX 922, SIED-CHIX 923, TKAD-CHIX 924, VOW3D-CHIX 925, ENELM-CHIX 926,
ENIM-CHIX 927, FCAM-CHIX 928, PIRCM-CHIX 929, PSTM-CHIX 930, TITM-CHIX 931, UCGM-CHIX 932, CSGNZ-CHIX 933, NESNZ-CHIX 934,
ROGZ-CHIX 935, UBSGZ-CHIX 936, SANE-CHIX 937, BBVAE-CHIX 938, TEFE-CHIX 939, AIRP-CHIX 940, HEIOA-CHIX 941, ORP-CHIX 942,
AUDCHF 943, AUDNZD 944, CADJPY 945, EURCHF 946, GBPNZD 947, NZDCAD 948, NZDJPY 949, EURNOK 951,
CHFSGD 952, EURSGD 955, USDMXN 957, JUVEM 958, ASRM 959, MANU 966, UKOUSD 969, XPTUSD 970,
USOUSD 971, W1 977, AUDDKK 983, AUDMXN 985, AUDNOK 986, AUDSEK 988, AUDSGD 989, AUDTRY 990,
CADMXN 992, CADNOK 993, CADPLN 994, CADTRY 995, CHFDKK 996, CHFNOK 998, CHFSEK 1000, CHFTRY 1001,
DKKPLN 1004, DKKSGD 1005, EURDKK 1007, EURMXN 1008, EURTRY 1010, EURZAR 1011, GBPILS 1013, GBPMXN 1014,
GBPNOK 1015, GBPPLN 1016, GBPSEK 1017, GBPSGD 1018, GBPTRY 1019, NOKDKK 1023, NOKJPY 1024, NOKSEK 1025,
NZDDKK 1026, NZDMXN 1027, NZDNOK 1028, NZDSEK 1030, NZDSGD 1031, NZDTRY 1032, NZDZAR 1033, PLNSEK 1036,
SEKDKK 1037, SEKJPY 1038, SGDJPY 1041, USDDKK 1045, NZDCHF 1048, GBPHUF 1049, USDCZK 1050, USDHUF 1051,
CADSGD 1054, EURCZK 1056, EURHUF 1057, USDTHB 1062, IOTUSD-L 1116, XLMUSD-L 1117, NEOUSD-L 1118, ADAUSD-L 1119,
XEMUSD-L 1120, XRPUSD-L 1122, EEM 1203, FXI 1204, IWM 1205, GDX 1206, XOP 1209, XLK 1210,
XLE 1211, XLU 1212, IEMG 1213, XLY 1214, IYR 1215, SQQQ 1216, OIH 1217, SMH 1218,
EWJ 1219, XLB 1221, DIA 1222, TLT 1223, SDS 1224, EWW 1225, XME 1227, QID 1229,
AUS200 1230, FRANCE40 1231, GERMANY30 1232, HONGKONG50 1233, SPAIN35 1234, US30 1235, USNDAQ100 1236, JAPAN225 1237,
USSPX500 1239, UK100 1241, TRXUSD-L 1242, EOSUSD-L 1244, BNBUSD-L 1279, ACB 1288, CGC 1289, CRON 1290,
GWPH 1291, MJ 1292, TLRY 1293, BUD 1294, LYFT 1313, PINS 1315, ZM 1316, UBER 1334,
MELI 1335, BYND 1336, BSVUSD-L 1338, ONTUSD-L 1339, ATOMUSD-L 1340, WORK 1343, FDJP 1350, CAN 1351,
VIAC 1352, TFC 1353, USDSGD-OTC 1381, USDHKD-OTC 1382, USDINR-OTC 1383, AMC 1400, GME 1401, BB:US 1402,
NOK:US 1403, COIN 1404, DOTUSD-L 1405, DOGEUSD-L 1406, LINKUSD-L 1408, ETCUSD-L 1411)";

// Every row of the country table, in table order: code, then id.
const char* const kCountryRows = R"(
Worldwide 0, AF 1, AL 2, DZ 3, AD 5, AO 6, AI 7, AG 9, AR 10, AM 11, AW 12, AT 14,
AZ 15, BS 16, BH 17, BD 18, BB 19, BY 20, BZ 22, BJ 23, BM 24, BO 26, BA 27, BW 28,
BV 29, BR 30, BN 31, BG 32, BF 33, BI 34, KH 35, CM 36, CV 38, KY 39, TD 41, CL 42,
CN 43, CC 45, CO 46, KM 47, CG 48, CK 49, CR 50, CI 51, HR 52, CU 53, CY 54, CZ 55,
DK 56, DJ 57, DM 58, DO 59, TL 60, EC 61, EG 62, SV 63, EE 66, ET 67, FO 69, FJ 70,
FI 71, FR 72, GF 73, PF 74, GA 75, GM 76, GE 77, DE 78, GH 79, GR 81, GD 83, GP 84,
GT 86, GN 87, GY 88, HT 89, HN 90, HK 91, HU 92, IS 93, ID 94, IQ 95, IE 96, IT 97,
JM 98, JO 100, KZ 101, KE 102, KI 103, KW 104, KG 105, LA 106, LV 107, LB 108, LS 109, LR 110,
LY 111, LT 113, LU 114, MO 115, MK 116, MG 117, MW 118, MY 119, MV 120, ML 121, MT 122, MQ 124,
MR 125, MU 126, MX 128, FM 129, MD 130, MC 131, MN 132, MA 134, MZ 135, MM 136, NA 137, NP 139,
NL 140, AN 141, NC 142, NZ 143, NI 144, NE 145, NG 146, NO 149, OM 150, PK 151, PW 152, PA 153,
PG 154, PY 155, PE 156, PH 157, PL 159, PT 160, QA 162, RE 163, RO 164, RW 166, KN 167, LC 168,
SA 171, SN 172, SC 173, SG 175, SK 176, SI 177, SO 179, ZA 180, KR 181, ES 182, LK 183, SH 184,
SR 186, SZ 187, SE 188, CH 189, TW 191, TJ 192, TZ 193, TH 194, TG 195, TT 198, TN 199, TR 200,
TM 201, UG 203, UA 204, AE 205, GB 206, UY 207, UZ 208, VE 211, VN 212, VG 213, YE 216, ZM 218,
ZW 219, RS 220, ME 221, IN 225, TC 234, CD 235, GG 236, IM 237, JE 239, CW 246)";

// "NAME ID, NAME ID, ..." as rows.
std::vector<IdTable::Row> rows_of(const std::string& text)
{
    // The text is cut at commas, not at line ends. A line break then only leads the next piece,
    // where reading the name skips it as white space, so names must hold neither commas nor
    // spaces.
    std::vector<IdTable::Row> rows;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row, ',')) {
        std::istringstream fields(row);
        std::string name;
        long long id = -1;
        // A piece that does not give both a name and a number is dropped without a word; the tests
        // catch that by checking the row count first.
        if (fields >> name >> id)
            rows.emplace_back(name, id);
    }
    return rows;
}

}  // namespace

TEST(Actives, EveryRowStandsWithItsIdInItsPlace)
{
    const auto expected = rows_of(kActiveRows);
    // This count checks the text above and the parser, so a dropped row shows up here and not as a
    // run of mismatches later.
    ASSERT_EQ(expected.size(), 390u);
    // The snapshot is held for the whole test, so all checks below look at one and the same table.
    const auto table = ACTIVES();
    // The sizes must agree before the loop, which indexes both lists with the same counter; hence
    // ASSERT, which stops the test.
    ASSERT_EQ(table->rows().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table->rows()[i], expected[i]) << "row " << i;
        // The row check covers place and content, and this one covers the lookup by name, which
        // must agree with the rows.
        EXPECT_EQ(table->at(expected[i].first), expected[i].second) << expected[i].first;
    }
    // An id gives the first name that has it: only 901 has two.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Looking one row back is enough because rows with the same id stand next to each other.
        // For BHPl-CHIX 901 the row before is BLTL-CHIX 901, so that earlier name is expected.
        const bool repeat = i > 0 && expected[i - 1].second == expected[i].second;
        EXPECT_EQ(table->name_of(expected[i].second), repeat ? expected[i - 1].first : expected[i].first);
    }
}

TEST(CountryIds, EveryRowStandsWithItsIdInItsPlace)
{
    const auto expected = rows_of(kCountryRows);
    // As with the assets, the count guards the parsed text first, and the next check makes
    // indexing both lists safe to do with one counter.
    ASSERT_EQ(expected.size(), 190u);
    ASSERT_EQ(ID().rows().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ID().rows()[i], expected[i]) << "row " << i;
        EXPECT_EQ(ID().at(expected[i].first), expected[i].second) << expected[i].first;
    }
}

TEST(Actives, NamesGiveTheirIds)
{
    struct Case {
        const char* name;
        long long id;
    };
    // These pairs are written out by hand and do not pass through rows_of(), so they hold even if
    // the row text or its parser changes. They include the suffixed names and both names of id
    // 901.
    const Case cases[] = {
        {"EURUSD", 1},        {"EURGBP", 2},       {"USDRUB", 10},      {"AMAZON", 31},     {"EURUSD-OTC", 76},
        {"AUDCAD-OTC", 86},   {"MMM:US", 252},     {"T:US", 303},       {"SNAP", 756},      {"SPY", 808},
        {"BTCUSD", 816},      {"BTCUSD-L", 830},   {"VODL-CHIX", 895},  {"BLTL-CHIX", 901}, {"BHPl-CHIX", 901},
        {"MRWL-CHIX", 902},   {"ULVRL-CHIX", 908}, {"JUVEM", 958},      {"W1", 977},        {"USDTHB", 1062},
        {"EEM", 1203},        {"GERMANY30", 1232}, {"USSPX500", 1239},  {"UK100", 1241},    {"BB:US", 1402},
        {"NOK:US", 1403},     {"ETCUSD-L", 1411},
    };
    const auto table = ACTIVES();
    for (const auto& c : cases)
        EXPECT_EQ(table->at(c.name), c.id) << c.name;
}

TEST(Actives, HasAllRowsInOrder)
{
    const auto table = ACTIVES();
    const auto& rows = table->rows();
    ASSERT_EQ(rows.size(), 390u);
    EXPECT_EQ(rows.front(), IdTable::Row("EURUSD", 1));
    EXPECT_EQ(rows[1], IdTable::Row("EURGBP", 2));
    // A row's index is not its id: there is no id 9, so the ninth row, index 8, already has id 10.
    EXPECT_EQ(rows[8], IdTable::Row("USDRUB", 10));
    EXPECT_EQ(rows[20], IdTable::Row("COKE", 46));
    EXPECT_EQ(rows.back(), IdTable::Row("ETCUSD-L", 1411));
    EXPECT_EQ(rows[rows.size() - 2], IdTable::Row("LINKUSD-L", 1408));

    // Ids rise in table order with one repeat (901), and every name stands once.
    std::set<std::string> names;
    int repeats = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        names.insert(rows[i].first);
        if (i > 0) {
            // Equal neighbours are allowed here, and the branch below then requires them to be the
            // one known pair, in this order. The order matters because name_of() gives the first
            // of the two.
            ASSERT_GE(rows[i].second, rows[i - 1].second) << rows[i].first;
            if (rows[i].second == rows[i - 1].second) {
                ++repeats;
                EXPECT_EQ(rows[i - 1].first, "BLTL-CHIX");
                EXPECT_EQ(rows[i].first, "BHPl-CHIX");
            }
        }
    }
    // Without this count the test would also pass if the repeated id had vanished from the table.
    EXPECT_EQ(repeats, 1);
    EXPECT_EQ(names.size(), 390u);
}

TEST(Actives, IdsGiveTheFirstName)
{
    const auto table = ACTIVES();
    EXPECT_EQ(table->name_of(1), "EURUSD");
    EXPECT_EQ(table->name_of(76), "EURUSD-OTC");
    EXPECT_EQ(table->name_of(901), "BLTL-CHIX");
    EXPECT_EQ(table->name_of(1411), "ETCUSD-L");
    // Id 9 falls in the gap between 8 and 10. An unknown id gives an empty optional from
    // find_name() and an exception from name_of().
    EXPECT_EQ(table->find_name(9), std::nullopt);
    EXPECT_THROW(table->name_of(9), std::out_of_range);
    EXPECT_THROW(table->name_of(0), std::out_of_range);
}

TEST(Actives, NamesMatchExactly)
{
    const auto table = ACTIVES();
    EXPECT_THROW(table->at("eurusd"), std::out_of_range);
    EXPECT_THROW(table->at("EURUSD-otc"), std::out_of_range);
    // The table spells this name with a small l, as BHPl-CHIX, so the all-capitals form must not
    // be found.
    EXPECT_THROW(table->at("BHPL-CHIX"), std::out_of_range);
    EXPECT_THROW(table->at(""), std::out_of_range);
    // Names are not trimmed: one trailing space makes a different name.
    EXPECT_FALSE(table->contains("EURUSD "));
    // EXPECT_THROW checks only the type, so the exception is caught by hand to read its text,
    // which is the bare name that was asked for. FAIL() covers the case where nothing is thrown.
    try {
        table->at("XYZ");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "XYZ");
    }
}

TEST(IdTableEdits, SetAndSortKeepOrderRules)
{
    // B and C share id 5 on purpose, to test both the reverse lookup and the order of ties in the
    // sort.
    IdTable t({{"B", 5}, {"A", 2}, {"C", 5}});
    // Setting a held name changes its id but not its place, so A stays at index 1 although 7 is
    // now the largest id. A new name goes to the end, whatever its id.
    t.set("A", 7);  // in place
    t.set("D", 1);  // appended
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t.rows()[1], IdTable::Row("A", 7));
    EXPECT_EQ(t.rows()[3], IdTable::Row("D", 1));
    // Two rows have id 5, and the earlier one in table order gives the name.
    EXPECT_EQ(t.name_of(5), "B");

    // The sort gives a new table and must be stable: B and C tie at 5 and keep their order,
    // between D at 1 and A at 7.
    const IdTable sorted = t.sorted_by_id();
    const std::vector<IdTable::Row> expected{{"D", 1}, {"B", 5}, {"C", 5}, {"A", 7}};
    EXPECT_EQ(sorted.rows(), expected);
    // The lookup by name must still work on the sorted table, where the rows have moved.
    EXPECT_EQ(sorted.at("C"), 5);
}

TEST(Actives, ReplacementIsSeenWholeByEveryReader)
{
    // This snapshot is taken before any replacement and checked again at the end, after the table
    // it came from has been replaced many times.
    const auto before = ACTIVES();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            // Each pass takes one snapshot and puts both questions to it. Calling ACTIVES() once
            // for the size and again for the id could straddle a replacement and count a mix that
            // no single table had.
            const auto t = ACTIVES();
            // Either the built-in table or the small one, never a mix.
            if (!((t->size() == 390 && t->at("EURUSD") == 1) || (t->size() == 2 && t->at("EURUSD") == 99)))
                ++bad;
        }
    });
    // The two tables differ in size and in the id of EURUSD, so a half-done change would show, for
    // example, as 390 rows with id 99. Each round ends with the built-in table in place.
    for (int i = 0; i < 200; ++i) {
        diroderorir::replace_ACTIVES(IdTable({{"EURUSD", 99}, {"X", 3}}));
        diroderorir::replace_ACTIVES(diroderorir::builtin_ACTIVES());
    }
    // The flag ends the reader's loop; the join must follow it, and the count is read only once
    // the reader has finished.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // A snapshot taken earlier stays whole after a replacement.
    diroderorir::replace_ACTIVES(IdTable({{"EURUSD", 99}}));
    EXPECT_EQ(before->size(), 390u);
    EXPECT_EQ(ACTIVES()->at("EURUSD"), 99);
    // The replacement outlives this test, and the others in the program expect 390 rows, so the
    // built-in table has to be put back.
    diroderorir::replace_ACTIVES(diroderorir::builtin_ACTIVES());
    EXPECT_EQ(ACTIVES()->at("EURUSD"), 1);
}

TEST(CountryIds, CodesGiveTheirIds)
{
    struct Case {
        const char* code;
        long long id;
    };
    // An id of -1 marks a code that must be absent, as for US. Zero cannot serve as that mark
    // because Worldwide really has id 0.
    const Case cases[] = {{"Worldwide", 0}, {"AF", 1},   {"AD", 5},   {"DE", 78},  {"US", -1}, {"GB", 206},
                          {"IN", 225},      {"RS", 220}, {"JE", 239}, {"CW", 246}, {"ZW", 219}};
    for (const auto& c : cases) {
        if (c.id < 0) {
            EXPECT_FALSE(ID().contains(c.code)) << c.code;
        } else {
            EXPECT_EQ(ID().at(c.code), c.id) << c.code;
        }
    }
    // Codes match by exact case too: GB is found above, gb is not.
    EXPECT_THROW(ID().at("gb"), std::out_of_range);
}

TEST(CountryIds, HasAllRowsInOrder)
{
    const auto& rows = ID().rows();
    ASSERT_EQ(rows.size(), 190u);
    EXPECT_EQ(rows.front(), IdTable::Row("Worldwide", 0));
    EXPECT_EQ(rows[1], IdTable::Row("AF", 1));
    EXPECT_EQ(rows.back(), IdTable::Row("CW", 246));
    std::set<long long> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ids.insert(rows[i].second);
        // The first row is left out because it has no row before it, and because Worldwide is the
        // one code that is not two letters long.
        if (i > 0) {
            // Country ids must rise strictly, with no repeat allowed, unlike the asset table,
            // where 901 stands twice.
            EXPECT_GT(rows[i].second, rows[i - 1].second) << rows[i].first;
            EXPECT_EQ(rows[i].first.size(), 2u) << rows[i].first;
        }
    }
    // A set keeps each id once, so 190 entries for 190 rows confirm that no id is shared.
    EXPECT_EQ(ids.size(), 190u);
}
