#pragma once

#include <chrono>
#include <ctime>
#include <functional>

namespace platform {

// Days since 30 December 1899; the fraction is the time of day. 0 means "not given" in the model.
using TDateTime = double;

struct CalendarDate {
    int year = 1899;
    int month = 12;
    int day = 30;
    bool operator==(const CalendarDate&) const = default;
};

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool operator==(const DateTimeParts&) const = default;
};

// True for a real Gregorian calendar date (years 1 to 9999).
bool IsValidDate(int year, int month, int day);

// The day value of a calendar date; throws EConvertError for a date that does not exist.
TDateTime EncodeDate(int year, int month, int day);

// Date and time of day in one value; throws EConvertError when a part is out of range.
TDateTime EncodeDateTime(const DateTimeParts& parts);

// The calendar date of a value (the time of day is dropped).
CalendarDate DecodeDate(TDateTime value);

// Date and time of day, rounded to the millisecond.
DateTimeParts DecodeDateTime(TDateTime value);

// The value for a moment, in the process's local time zone.
TDateTime FromTimePoint(std::chrono::system_clock::time_point moment);

// The moment a local date-time value stands for (DST gaps resolve as mktime does).
std::chrono::system_clock::time_point ToTimePoint(TDateTime value);

// The current local date and time, read from the clock seam.
TDateTime Now();

// The current moment, read from the clock seam.
std::chrono::system_clock::time_point NowTimePoint();

// Today's local date, without time of day.
TDateTime Today();

// Replaces the clock the program reads; tests fix time with it. An empty function restores the system clock.
void SetClock(std::function<std::chrono::system_clock::time_point()> clock);

// "dd.mm.yyyy hh:nn:ss" of the log stamp lines.
std::string FormatLogStamp(TDateTime value);

} // namespace platform
