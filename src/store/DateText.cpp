/*
 * Converts between moments and zero-padded local-time text, using the process's time zone.
 * Formatting breaks the moment down into local fields and prints those the pattern names, without
 * fractions of a second. Parsing accepts the full date-and-time form alone: it checks the shape,
 * then the field ranges, and leaves the time zone to mktime.
 */
#include "DateText.h"

#include <cstdio>
#include <ctime>

namespace tarnwick::store {

std::string formatLocal(TimePoint moment, DateTextPattern pattern)
{
    std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm tm{};
    // The reentrant form fills this call's own tm, so threads formatting at once do not share a
    // buffer.
    localtime_r(&t, &tm);
    char buf[64];
    int year = tm.tm_year + 1900, month = tm.tm_mon + 1;
    switch (pattern) {
    case DateTextPattern::Date:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year, month, tm.tm_mday);
        break;
    case DateTextPattern::Time:
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    case DateTextPattern::DateTime:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", year, month, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        break;
    case DateTextPattern::DateTimeMinutes:
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", year, month, tm.tm_mday,
                      tm.tm_hour, tm.tm_min);
        break;
    case DateTextPattern::DateHour:
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d", year, month, tm.tm_mday, tm.tm_hour);
        break;
    }
    return buf;
}

std::optional<TimePoint> parseLocalDateTime(std::string_view text)
{
    // yyyy/mm/dd hh:nn:ss, checked byte by byte
    static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd";
    if (text.size() != shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return std::nullopt;
    }
    // Needs no checks of its own because the shape test has proved these positions to be digits:
    // "03" at position 5 gives 0 * 10 + 0, then 0 * 10 + 3 = 3.
    auto num = [&](std::size_t pos, std::size_t len) {
        int n = 0;
        for (std::size_t i = pos; i < pos + len; ++i)
            n = n * 10 + (text[i] - '0');
        return n;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    // A negative value lets mktime work out whether daylight saving applies; 0 would read summer
    // times as standard time.
    tm.tm_isdst = -1;
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

}  // namespace tarnwick::store
