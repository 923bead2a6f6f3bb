/*
 * Checks the date functions, which count days from 1899-12-30 as day 0 and hold the time of day as
 * the fraction, against fixed tables, impossible dates, round trips, the local time zone and
 * static initialisation. InTimeZone sets TZ for one scope and restores it when destroyed, so one
 * zone test does not leak into later tests. The clock test swaps the source of Now through
 * SetClock and hands it an empty function at the end, after which Now reads the real clock again.
 */
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

using namespace platform;

namespace {

// Sets TZ for one test and restores the previous zone after it.
class InTimeZone {
public:
    // The string returned by getenv may be overwritten by the setenv below, so it is copied into
    // saved_ before TZ changes.
    explicit InTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            hadZone_ = true;
        }
        setenv("TZ", zone, 1);
        // tzset makes the C library take up the new TZ; without it, local-time conversions could
        // keep using the zone they had already loaded.
        tzset();
    }
    ~InTimeZone()
    {
        // hadZone_ tells a TZ that was never set apart from one that was set, so an unset TZ is
        // unset again rather than given a value.
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_ = false;
};

// Made while this unit is initialised, possibly before the date functions' own unit.
const TDateTime kDayMadeAtStart = EncodeDate(2026, 3, 20);
const int kYearDecodedAtStart = DecodeDate(46101).year;

} // namespace

TEST(DateTime, DatesAreRightDuringStaticInitialisation)
{
    EXPECT_EQ(kDayMadeAtStart, 46101);
    EXPECT_EQ(kYearDecodedAtStart, 2026);
}

TEST(DateTime, KnownDaysMatchTheDayCount)
{
    const struct {
        int y, m, d;
        double value;
    } rows[] = {
        {1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {1900, 3, 1, 61},
        {2000, 2, 29, 36585}, {2025, 3, 1, 45717}, {1899, 12, 29, -1},
    };
    // Worked row: 1900-03-01 is 61 because 1 January 1900 is day 2, January adds 31 and February
    // adds 28, as 1900 is no leap year.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.y << "-" << row.m << "-" << row.d);
        EXPECT_EQ(EncodeDate(row.y, row.m, row.d), row.value);
        EXPECT_EQ(DecodeDate(row.value), (CalendarDate{row.y, row.m, row.d}));
    }
}

TEST(DateTime, RejectsDaysThatDoNotExist)
{
    for (auto [y, m, d] : {std::tuple{2023, 2, 29}, {2025, 13, 1}, {2025, 4, 31}, {0, 1, 1}, {2025, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << y << "-" << m << "-" << d);
        EXPECT_THROW(EncodeDate(y, m, d), EConvertError);
    }
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond)
{
    const DateTimeParts parts{2025, 3, 1, 23, 59, 59, 999};
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(parts)), parts);
    const DateTimeParts noon{2025, 3, 1, 12, 0, 0, 0};
    EXPECT_DOUBLE_EQ(EncodeDateTime(noon), 45717.5);
    // before 1899-12-30 the time of day still counts forward from midnight
    EXPECT_EQ(DecodeDateTime(-1.25), (DateTimeParts{1899, 12, 29, 6, 0, 0, 0}));
}

TEST(DateTime, LocalTimeFollowsTheZone)
{
    using namespace std::chrono;
    // This is 22:30 UTC on 1 July 2025; FromTimePoint turns it into the local time of whatever TZ
    // is set.
    const auto moment = sys_days{year{2025} / 7 / 1} + hours{22} + minutes{30};
    {
        InTimeZone zone("Europe/Bratislava"); // summer: UTC+2, so already 2 July
        EXPECT_EQ(DecodeDateTime(FromTimePoint(moment)), (DateTimeParts{2025, 7, 2, 0, 30, 0, 0}));
        EXPECT_EQ(ToTimePoint(FromTimePoint(moment)), moment);
    }
    {
        InTimeZone zone("America/New_York");
        // New York is at UTC-4 in summer, so the same moment is still 18:30 on 1 July.
        EXPECT_EQ(DecodeDateTime(FromTimePoint(moment)), (DateTimeParts{2025, 7, 1, 18, 30, 0, 0}));
    }
}

TEST(DateTime, ClockSeamFixesNow)
{
    InTimeZone zone("UTC");
    using namespace std::chrono;
    SetClock([] { return sys_days{year{2026} / 1 / 2} + hours{3} + seconds{4}; });
    EXPECT_EQ(FormatLogStamp(Now()), "02.01.2026 03:00:04");
    EXPECT_EQ(Today(), EncodeDate(2026, 1, 2));
    SetClock({});
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}
