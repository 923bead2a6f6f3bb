/*
 * Parses an ISO 8601 date or date-time into a platform time value. IsoScanner moves a single
 * cursor through the text. ParseIso uses it to fill IsoParts from the basic or extended form: a
 * date, an optional "T" time with fraction, and "Z" or a ±hh[:mm] offset. Any text left over
 * rejects the whole input. ParseTimestamp then builds a UTC time point with std::chrono,
 * subtracting the offset.
 */
#include "platform/Timestamp.h"

#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

namespace {

class IsoScanner {
public:
    explicit IsoScanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++pos_;
        return true;
    }
    // Exactly `count` digits.
    std::optional<int> Digits(int count)
    {
        // Checked first, so a text that ends early fails cleanly instead of reading past its end.
        if (pos_ + count > text_.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    // Digits of a fraction: milliseconds, further digits only checked.
    std::optional<int> FractionMs()
    {
        // Only the first three digits count, and the value is scaled to milliseconds: ".5" gives
        // 500, ".12345" gives 123. There must be at least one digit.
        int value = 0, read = 0;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
            if (read < 3)
                value = value * 10 + (Peek() - '0');
            ++read;
            ++pos_;
        }
        if (read == 0)
            return std::nullopt;
        for (int i = read; i < 3; ++i)
            value *= 10;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct IsoParts {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
    int offsetMinutes = 0; // east of UTC
};

std::optional<IsoParts> ParseIso(std::string_view text)
{
    IsoScanner in(text);
    IsoParts p;
    auto year = in.Digits(4);
    if (!year)
        return std::nullopt;
    p.year = *year;
    // A dash after the year selects the extended form, which then needs a second dash. "2024-0506"
    // fails there, and "202405-06" fails at the day.
    const bool extended = in.Take('-');
    auto month = in.Digits(2);
    if (!month || (extended && !in.Take('-')))
        return std::nullopt;
    auto day = in.Digits(2);
    if (!day)
        return std::nullopt;
    p.month = *month;
    p.day = *day;
    if (!platform::IsValidDate(p.year, p.month, p.day))
        return std::nullopt;
    // A date alone stops here, at midnight with offset 0.
    if (in.AtEnd())
        return p;

    if (!in.Take('T'))
        return std::nullopt;
    auto hour = in.Digits(2);
    if (!hour)
        return std::nullopt;
    p.hour = *hour;
    // A colon after the hour selects the extended time. There, seconds are read only when a second
    // ':' follows, so "T10:30" is accepted. In the basic form digits simply follow, as in "T1030"
    // or "T103045".
    const bool timeExtended = in.Take(':');
    if (auto minute = in.Digits(2)) {
        p.minute = *minute;
        if (!timeExtended || in.Peek() == ':') {
            if (timeExtended)
                in.Take(':');
            if (auto second = in.Digits(2)) {
                p.second = *second;
                if (in.Take('.') || in.Take(',')) {
                    auto ms = in.FractionMs();
                    if (!ms)
                        return std::nullopt;
                    p.ms = *ms;
                }
            } else if (timeExtended) {
                return std::nullopt;
            }
        }
    } else if (timeExtended) {
        return std::nullopt;
    }
    // Hour 24 and a leap second 60 are both rejected.
    if (p.hour > 23 || p.minute > 59 || p.second > 59)
        return std::nullopt;

    if (in.Take('Z') || in.Take('z'))
        return in.AtEnd() ? std::optional(p) : std::nullopt;
    const char sign = in.Peek();
    if (sign == '+' || sign == '-') {
        in.Take(sign);
        auto hours = in.Digits(2);
        if (!hours)
            return std::nullopt;
        int minutes = 0;
        // The offset's minutes are optional. The colon is taken if present, so "+01", "+01:00" and
        // "+0100" all parse.
        if (!in.AtEnd()) {
            in.Take(':');
            auto m = in.Digits(2);
            if (!m)
                return std::nullopt;
            minutes = *m;
        }
        if (*hours > 23 || minutes > 59)
            return std::nullopt;
        // Signed minutes east of UTC: "-05:30" gives -330.
        p.offsetMinutes = (sign == '-' ? -1 : 1) * (*hours * 60 + minutes);
    }
    return in.AtEnd() ? std::optional(p) : std::nullopt;
}

} // namespace

platform::TDateTime ParseTimestamp(const std::string& text)
{
    if (text.empty())
        return platform::Now();
    std::string iso = text;
    // Only the first blank is replaced: "2024-05-06 10:00" becomes "2024-05-06T10:00".
    const auto blank = iso.find(' ');
    if (blank != std::string::npos)
        iso[blank] = 'T';
    const auto parts = ParseIso(iso);
    if (!parts)
        throw EDateTimeException("'" + text + "' is not a valid ISO 8601 date and time");

    using namespace std::chrono;
    const sys_days day = year_month_day{year{parts->year}, month{static_cast<unsigned>(parts->month)},
                                        std::chrono::day{static_cast<unsigned>(parts->day)}};
    // The offset is subtracted to reach UTC: "10:00+02:00" gives 08:00 UTC.
    const system_clock::time_point utc = day + hours{parts->hour} + minutes{parts->minute} +
                                         seconds{parts->second} + milliseconds{parts->ms} -
                                         minutes{parts->offsetMinutes};
    return platform::FromTimePoint(utc);
}
