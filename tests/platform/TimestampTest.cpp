/*
 * Checks that ParseTimestamp reads ISO 8601 texts, with or without a zone, and that DecodeDateTime
 * gives their local parts. An empty text yields the time of a clock set through SetClock, and any
 * malformed text throws EDateTimeException. The fixture pins the zone for each test and restores
 * it afterwards.
 */
#include "platform/Timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Runs each test in a zone one hour east of UTC with European summer time, whatever the
// machine's own zone is.
class Timestamp : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        if (old)
            savedTz_ = old;
        // The POSIX rule puts standard time one hour east of UTC and summer time from the last
        // Sunday of March to the last Sunday of October at 03:00, so "2025-03-30T01:00:00Z"
        // already reads as 03:00.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // tzset makes the C library reread TZ; without it the conversions could keep the previous
        // zone.
        tzset();
    }
    void TearDown() override
    {
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        platform::SetClock({});
    }

private:
    // Left empty when TZ was unset, so TearDown unsets it rather than setting an empty value.
    std::optional<std::string> savedTz_;
};

platform::DateTimeParts Local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return {y, mo, d, h, mi, s, ms};
}

} // namespace

TEST_F(Timestamp, ReadsIsoTextsIntoLocalTime)
{
    struct Case { const char* text; platform::DateTimeParts local; };
    const Case cases[] = {
        {"2026-01-01T01:00:00", Local(2026, 1, 1, 2, 0)},        // no zone: UTC
        {"2026-01-01 01:00:00", Local(2026, 1, 1, 2, 0)},        // blank for "T"
        {"2025-03-01", Local(2025, 3, 1, 1, 0)},                 // date alone: midnight UTC
        {"2025-07-01T12:00:00Z", Local(2025, 7, 1, 14, 0)},      // summer time
        {"2025-07-01T12:00:00+02:00", Local(2025, 7, 1, 12, 0)},
        {"2025-07-01T12:00:00.250-01:30", Local(2025, 7, 1, 15, 30, 0, 250)},
        {"2025-07-01T12:00+0100", Local(2025, 7, 1, 13, 0)},
        {"20250701T120000Z", Local(2025, 7, 1, 14, 0)},
        {"2025-03-30T00:59:59Z", Local(2025, 3, 30, 1, 59, 59)}, // last second of winter time
        {"2025-03-30T01:00:00Z", Local(2025, 3, 30, 3, 0)},      // first of summer time
        {"2025-12-31T23:30:00", Local(2026, 1, 1, 0, 30)},       // the zone moves the date
        {"1899-12-30T00:00:00+01:00", Local(1899, 12, 30, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // For "2025-07-01T12:00:00.250-01:30": that is 13:30 UTC, and two hours of summer time
        // make it 15:30, with the 250 ms kept.
        EXPECT_EQ(platform::DecodeDateTime(ParseTimestamp(c.text)), c.local);
    }
}

TEST_F(Timestamp, EmptyTextIsNow)
{
    // 08:00 UTC on 4 May falls in summer time, hence 10:00 local.
    const auto fixed = std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + std::chrono::hours{8};
    platform::SetClock([fixed] { return std::chrono::system_clock::time_point(fixed); });
    EXPECT_EQ(platform::DecodeDateTime(ParseTimestamp("")), Local(2026, 5, 4, 10, 0));
}

TEST_F(Timestamp, TextThatIsNotIsoThrows)
{
    for (const char* text : {" ", "abc", "null", "2025-13-01", "2025-02-29", "2025-03-01T25:00:00",
                             "2025-03-01  10:00:00", " 2025-03-01", "2025-03-01 ", "2025-03-01T10:00:00+",
                             "2025-03-01T10:00:00Zx", "2025-3-1", "2025-03-01T10:60"}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_THROW(ParseTimestamp(text), EDateTimeException);
    }
}
