// The asset and country tables: lookups both ways, row counts and order, and
// the whole-table replacement readers rely on.
#include "diroderorir/constants.h"
#include "diroderorir/country_id.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using diroderorir::ACTIVES;
using diroderorir::ID;
using diroderorir::IdTable;

TEST(Actives, NamesGiveTheirIds)
{
    struct Case {
        const char* name;
        long long id;
    };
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
            ASSERT_GE(rows[i].second, rows[i - 1].second) << rows[i].first;
            if (rows[i].second == rows[i - 1].second) {
                ++repeats;
                EXPECT_EQ(rows[i - 1].first, "BLTL-CHIX");
                EXPECT_EQ(rows[i].first, "BHPl-CHIX");
            }
        }
    }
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
    EXPECT_EQ(table->find_name(9), std::nullopt);
    EXPECT_THROW(table->name_of(9), std::out_of_range);
    EXPECT_THROW(table->name_of(0), std::out_of_range);
}

TEST(Actives, NamesMatchExactly)
{
    const auto table = ACTIVES();
    EXPECT_THROW(table->at("eurusd"), std::out_of_range);
    EXPECT_THROW(table->at("EURUSD-otc"), std::out_of_range);
    EXPECT_THROW(table->at("BHPL-CHIX"), std::out_of_range);
    EXPECT_THROW(table->at(""), std::out_of_range);
    EXPECT_FALSE(table->contains("EURUSD "));
    try {
        table->at("XYZ");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "XYZ");
    }
}

TEST(IdTableEdits, SetAndSortKeepOrderRules)
{
    IdTable t({{"B", 5}, {"A", 2}, {"C", 5}});
    t.set("A", 7);  // in place
    t.set("D", 1);  // appended
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t.rows()[1], IdTable::Row("A", 7));
    EXPECT_EQ(t.rows()[3], IdTable::Row("D", 1));
    EXPECT_EQ(t.name_of(5), "B");

    const IdTable sorted = t.sorted_by_id();
    const std::vector<IdTable::Row> expected{{"D", 1}, {"B", 5}, {"C", 5}, {"A", 7}};
    EXPECT_EQ(sorted.rows(), expected);
    EXPECT_EQ(sorted.at("C"), 5);
}

TEST(Actives, ReplacementIsSeenWholeByEveryReader)
{
    const auto before = ACTIVES();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            const auto t = ACTIVES();
            // Either the built-in table or the small one, never a mix.
            if (!((t->size() == 390 && t->at("EURUSD") == 1) || (t->size() == 2 && t->at("EURUSD") == 99)))
                ++bad;
        }
    });
    for (int i = 0; i < 200; ++i) {
        diroderorir::replace_ACTIVES(IdTable({{"EURUSD", 99}, {"X", 3}}));
        diroderorir::replace_ACTIVES(diroderorir::builtin_ACTIVES());
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // A snapshot taken earlier stays whole after a replacement.
    diroderorir::replace_ACTIVES(IdTable({{"EURUSD", 99}}));
    EXPECT_EQ(before->size(), 390u);
    EXPECT_EQ(ACTIVES()->at("EURUSD"), 99);
    diroderorir::replace_ACTIVES(diroderorir::builtin_ACTIVES());
    EXPECT_EQ(ACTIVES()->at("EURUSD"), 1);
}

TEST(CountryIds, CodesGiveTheirIds)
{
    struct Case {
        const char* code;
        long long id;
    };
    const Case cases[] = {{"Worldwide", 0}, {"AF", 1},   {"AD", 5},   {"DE", 78},  {"US", -1}, {"GB", 206},
                          {"IN", 225},      {"RS", 220}, {"JE", 239}, {"CW", 246}, {"ZW", 219}};
    for (const auto& c : cases) {
        if (c.id < 0) {
            EXPECT_FALSE(ID().contains(c.code)) << c.code;
        } else {
            EXPECT_EQ(ID().at(c.code), c.id) << c.code;
        }
    }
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
        if (i > 0) {
            EXPECT_GT(rows[i].second, rows[i - 1].second) << rows[i].first;
            EXPECT_EQ(rows[i].first.size(), 2u) << rows[i].first;
        }
    }
    EXPECT_EQ(ids.size(), 190u);
}
