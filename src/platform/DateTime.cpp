/*
 * Converts between TDateTime day counts, calendar parts and system_clock moments. DaysFromCivil
 * and CivilFromDays map civil dates to and from days since 1970, and kEpochOffset shifts that
 * count to the 1899 origin. Split breaks a value into days and milliseconds of the day for both
 * decoders. Negative values carry the time of day as a magnitude, which EncodeDateTime and Split
 * both follow. Moments pass through the local time zone, and the current one comes from a clock
 * SetClock may replace.
 */
#include "platform/DateTime.h"

#include "platform/Exception.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Counts years from March so that the leap day ends the year. For 1970-01-01 the year becomes
    // 1969, era 4, year of era 369, day of year 306, and the sum gives 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with day 0 giving 1970-01-01; the shift by 719468 moves day 0 to
// 0000-03-01.
CalendarDate CivilFromDays(long long z)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Day 0 of TDateTime, relative to 1970. A constant, so that dates made while other units are
// initialised (tables of test cases, built-in data) are right.
constexpr long long kEpochOffset = DaysFromCivil(1899, 12, 30);

// Empty until SetClock installs one; NowTimePoint then uses the system clock.
std::function<std::chrono::system_clock::time_point()>& ClockFunction()
{
    static std::function<std::chrono::system_clock::time_point()> clock;
    return clock;
}

// Splits a value into whole days and milliseconds of the day; a negative value keeps its
// time of day positive (-1.25 is 29 December 1899, 06:00), as the stored format has it.
void Split(TDateTime value, long long& days, long long& msOfDay)
{
    const double whole = std::trunc(value);
    // Rounding can give a full day: a value a hair under 2 gives 86400000 ms, carried into days as
    // 2 and 0 ms.
    long long ms = std::llround(std::fabs(value - whole) * 86400000.0);
    days = static_cast<long long>(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += value < 0 ? -1 : 1;
    }
    msOfDay = ms;
}

} // namespace

bool IsValidDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 gets 28 February days, 2000 gets 29.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= length;
}

TDateTime EncodeDate(int year, int month, int day)
{
    if (!IsValidDate(year, month, day))
        throw EConvertError("Invalid argument to date encode");
    // For 1970-01-01, DaysFromCivil gives 0 and kEpochOffset is -25569, so the value is 25569.
    return static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
}

TDateTime EncodeDateTime(const DateTimeParts& p)
{
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
        p.millisecond < 0 || p.millisecond > 999)
        throw EConvertError("Invalid argument to time encode");
    const double date = EncodeDate(p.year, p.month, p.day);
    const double time = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
    // Day -1 at 06:00 becomes -1.25, not -0.75, so the fraction's magnitude always measures the
    // time of day.
    return date >= 0 ? date + time : date - time;
}

CalendarDate DecodeDate(TDateTime value)
{
    long long days = 0, ms = 0;
    Split(value, days, ms);
    // Split's day part counts from 1899-12-30; adding kEpochOffset makes it count from 1970 for
    // CivilFromDays.
    return CivilFromDays(days + kEpochOffset);
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    long long days = 0, ms = 0;
    Split(value, days, ms);
    const CalendarDate date = CivilFromDays(days + kEpochOffset);
    DateTimeParts parts;
    parts.year = date.year;
    parts.month = date.month;
    parts.day = date.day;
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

TDateTime FromTimePoint(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(moment.time_since_epoch());
    // floor keeps the millisecond remainder in 0..999 for moments before 1970 as well.
    auto secs = static_cast<std::time_t>(floor<seconds>(sinceEpoch).count());
    const int ms = static_cast<int>(sinceEpoch.count() - static_cast<long long>(secs) * 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    DateTimeParts parts;
    parts.year = local.tm_year + 1900;
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    // A leap second (60) is folded into 59, which EncodeDateTime accepts.
    parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    parts.millisecond = ms;
    return EncodeDateTime(parts);
}

std::chrono::system_clock::time_point ToTimePoint(TDateTime value)
{
    const DateTimeParts parts = DecodeDateTime(value);
    std::tm local{};
    local.tm_year = parts.year - 1900;
    local.tm_mon = parts.month - 1;
    local.tm_mday = parts.day;
    local.tm_hour = parts.hour;
    local.tm_min = parts.minute;
    local.tm_sec = parts.second;
    // -1 leaves it to mktime to decide whether daylight saving time applies at that local time.
    local.tm_isdst = -1;
    const std::time_t secs = mktime(&local);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(parts.millisecond);
}

std::chrono::system_clock::time_point NowTimePoint()
{
    const auto& clock = ClockFunction();
    return clock ? clock() : std::chrono::system_clock::now();
}

TDateTime Now()
{
    return FromTimePoint(NowTimePoint());
}

TDateTime Today()
{
    // trunc drops the fraction; for the positive values of current dates that leaves midnight.
    return std::trunc(Now());
}

void SetClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    ClockFunction() = std::move(clock);
}

std::string FormatLogStamp(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour, p.minute,
                  p.second);
    return text;
}

} // namespace platform
