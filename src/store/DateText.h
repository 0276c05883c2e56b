#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::store {

using TimePoint = std::chrono::system_clock::time_point;

// The stored date and time texts, zero-padded local time, so that two texts of
// one pattern compare as their moments do.
enum class DateTextPattern {
    Date,             // yyyy/mm/dd
    Time,             // hh:nn:ss
    DateTime,         // yyyy/mm/dd hh:nn:ss
    DateTimeMinutes,  // yyyy/mm/dd hh:nn
    DateHour,         // yyyymmddhh
};

std::string formatLocal(TimePoint moment, DateTextPattern pattern);

// Parses exactly "yyyy/mm/dd hh:nn:ss" as local time, whatever the locale.
std::optional<TimePoint> parseLocalDateTime(std::string_view text);

}  // namespace tarnwick::store
