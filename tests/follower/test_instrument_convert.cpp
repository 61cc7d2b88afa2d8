// Reading an IQ Option digital instrument id: the asset, the expiry, the
// direction letter and the seconds left, over a table of well-formed and
// malformed ids, in any time zone; and the ids the IQ Option client builds
// read back to what it built them from.
#include "diroderorir/vo_vavive.h"
#include "robot/instrument_convert.h"
#include "support/pinned_clock.h"
#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

using robot::instrument_asset_id;
using robot::instrument_direction_letter;
using robot::instrument_expiry;
using test_support::utc;

long long epoch(int y, int mo, int d, int h, int mi)
{
    return std::chrono::duration_cast<std::chrono::seconds>(utc(y, mo, d, h, mi).time_since_epoch()).count();
}

struct Good {
    std::string id;
    long long asset;
    long long expiry;
    std::string letter;
};

TEST(InstrumentConvert, ReadsTheAssetTheExpiryAndTheLetterOfWellFormedIds)
{
    const Good cases[] = {
        {"do76A20240105D134000T1MCSPT", 76, epoch(2024, 1, 5, 13, 40), "C"},
        {"do1A20240229D235900T5MPSPT", 1, epoch(2024, 2, 29, 23, 59), "P"},
        {"do2A19991231D000000T15MCSPT", 2, epoch(1999, 12, 31, 0, 0), "C"},
        // The seconds, the duration and the letter do not change the expiry.
        {"do76A20240105D134059T60MXSPT", 76, epoch(2024, 1, 5, 13, 40), "X"},
        // A time without "T" is read from the start of the text after "D".
        {"do3A20240105D1340", 3, epoch(2024, 1, 5, 13, 40), ""},
        // A short time piece gives the characters that are there: 134 is 13:04.
        {"do3A20240105D134", 3, epoch(2024, 1, 5, 13, 4), ""},
        // The asset id lies between the first "do" and the next one.
        {"do7do9A20240105D134000T1MCSPT", 7, epoch(2024, 1, 5, 13, 40), "C"},
        // Nothing after the letter but "SPT" is cut off; no "SPT" keeps the rest.
        {"do7A20240105D134000T1MPUT", 7, epoch(2024, 1, 5, 13, 40), "PUT"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(instrument_asset_id(c.id), c.asset);
        EXPECT_EQ(instrument_expiry(c.id), c.expiry);
        if (c.id.find('M') != std::string::npos) {
            EXPECT_EQ(instrument_direction_letter(c.id), c.letter);
        }
    }
}

TEST(InstrumentConvert, RefusesMalformedIds)
{
    struct Bad {
        const char* id;
        bool asset_readable;   // the asset id alone is well formed
        bool expiry_readable;  // the date and time alone are well formed
    };
    const Bad malformed[] = {
        {"", false, false},                             // nothing at all
        {"76A20240105D134000T1MCSPT", false, true},     // no "do"
        {"doA20240105D134000T1MCSPT", false, true},     // an empty asset id
        {"doxyA20240105D134000T1MCSPT", false, true},   // an asset id that is no number
        {"do76Z20240105D134000T1MCSPT", false, false},  // no "A" at all
        {"do76A20240105134000T1MCSPT", true, false},    // no "D"
        {"do76A20241305D134000T1MCSPT", true, false},   // month 13
        {"do76A20240230D134000T1MCSPT", true, false},   // 30 February
        {"do76A20230229D134000T1MCSPT", true, false},   // 29 February of a common year
        {"do76A20240132D134000T1MCSPT", true, false},   // day 32
        {"do76A20240105D244000T1MCSPT", true, false},   // hour 24
        {"do76A20240105D136000T1MCSPT", true, false},   // minute 60
        {"do76A2024D134000T1MCSPT", true, false},       // no month
        {"do76A20240105DT1MCSPT", true, false},         // no time
        {"do76A2024O105D134000T1MCSPT", true, false},   // a letter in the date
    };
    for (const Bad& c : malformed) {
        SCOPED_TRACE(c.id);
        if (c.asset_readable)
            EXPECT_NO_THROW(instrument_asset_id(c.id));
        else
            EXPECT_THROW(instrument_asset_id(c.id), std::invalid_argument);
        if (c.expiry_readable) {
            EXPECT_NO_THROW(instrument_expiry(c.id));
        } else {
            EXPECT_THROW(instrument_expiry(c.id), std::invalid_argument);
            EXPECT_THROW(robot::inst_to_duration(c.id), std::invalid_argument);
        }
    }
    EXPECT_THROW(instrument_direction_letter("do76A20240105D134000T1"), std::invalid_argument);
}

TEST(InstrumentConvert, NamesTheAssetFromTheClientsTableAndRefusesAnUnknownId)
{
    EXPECT_EQ(robot::inst_to_asset("do76A20240105D134000T1MCSPT"), "EURUSD-OTC");
    EXPECT_EQ(robot::inst_to_asset("do1A20240105D134000T1MPSPT"), "EURUSD");
    EXPECT_THROW(robot::inst_to_asset("do999999A20240105D134000T1MCSPT"), std::out_of_range);
}

TEST(InstrumentConvert, GivesTheWholeMinutesLeftInSecondsAndAtLeastOneMinute)
{
    const std::string id = "do76A20240105D134000T1MCSPT";
    const long long end = epoch(2024, 1, 5, 13, 40);
    struct Case {
        long long left;
        long long seconds;
    };
    const Case cases[] = {{3599, 3540}, {120, 120}, {119, 60}, {60, 60}, {59, 60}, {0, 60}, {-30, 60}, {-600, 60}};
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns"}) {
        test_support::ScopedTimeZone tz(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.left));
            // A fraction of a second of now is dropped.
            test_support::PinnedClock clock(std::chrono::seconds(end - c.left) + std::chrono::milliseconds(700));
            EXPECT_EQ(robot::inst_to_duration(id), c.seconds);
            EXPECT_EQ(robot::instrument_seconds_left(id), c.left);
        }
    }
}

TEST(InstrumentConvert, ReadsBackTheIdsTheIqOptionClientBuilds)
{
    const long long expiries[] = {epoch(2024, 1, 1, 12, 5), epoch(2030, 6, 30, 0, 1), epoch(2024, 2, 29, 23, 59)};
    for (long long expiry : expiries) {
        for (const char side : {'C', 'P'}) {
            const std::string id = diroderorir::VO_Vavive::digital_instrument_id(76, expiry, 5, side);
            SCOPED_TRACE(id);
            EXPECT_EQ(instrument_asset_id(id), 76);
            EXPECT_EQ(instrument_expiry(id), expiry);
            EXPECT_EQ(instrument_direction_letter(id), std::string(1, side));
        }
    }
}

}  // namespace
