#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace klaxo {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

// Conversions between the clock's times and the numbers and texts they are
// exchanged as, so that no caller writes its own seconds arithmetic.
namespace time {

// A span of (fractional) seconds in the clock's ticks, truncated toward zero.
WallTime::duration toDuration(Seconds seconds);

// Seconds since 1970 as a floating-point number, as dates are exchanged.
double secondsSince1970(WallTime time);
// The time that many seconds after 1970, truncated toward zero to the
// clock's tick; the caller keeps the seconds within the clock's range.
WallTime fromSecondsSince1970(double seconds);
// Whole milliseconds since 1970, truncated toward zero.
std::int64_t millisecondsSince1970(WallTime time);

// Seconds from `from` to `to`; negative when `to` is earlier.
double secondsBetween(WallTime from, WallTime to);
double secondsBetween(MonotonicTime from, MonotonicTime to);

// The fields of a calendar date and time of day, in the zone at `offset`
// east of UTC.
struct CalendarFields {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;  // up to 60, for a leap second
  WallTime::duration subsecond{};
  std::chrono::seconds offset{};
};
// The time the fields name; none for a day that does not exist, a time of
// day out of range or a time the clock cannot hold.
std::optional<WallTime> fromCalendarFields(const CalendarFields& fields);

// The UTC calendar fields of a time (offset 0; the subsecond rounded toward
// the past, so a time before 1970 keeps its calendar second).
CalendarFields utcCalendarFields(WallTime time);

// A time as the platform's default date text: "2024-05-01 12:34:56 +0000"
// (UTC, whole seconds).
std::string defaultDateText(WallTime time);

}  // namespace time
}  // namespace klaxo
