/*
 * Converts between clock ticks, counts of seconds and calendar fields. Calendar work is done in
 * whole seconds, with the subsecond split off first or added last. defaultDateText prints what
 * utcCalendarFields computes, so both round the same way.
 */
#include "base/Time.h"

#include <fmt/format.h>

namespace klaxo::time {

WallTime::duration toDuration(Seconds seconds) { return std::chrono::duration_cast<WallTime::duration>(seconds); }

double secondsSince1970(WallTime time) { return Seconds(time.time_since_epoch()).count(); }

WallTime fromSecondsSince1970(double seconds) { return WallTime(toDuration(Seconds(seconds))); }

std::int64_t millisecondsSince1970(WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

double secondsBetween(WallTime from, WallTime to) { return Seconds(to - from).count(); }

double secondsBetween(MonotonicTime from, MonotonicTime to) { return Seconds(to - from).count(); }

std::optional<WallTime> fromCalendarFields(const CalendarFields& fields) {
  using namespace std::chrono;
  const year_month_day date{year{fields.year}, month{fields.month}, day{fields.day}};
  // The fields are unsigned, so only upper bounds need checking. A second of 60 rolls over:
  // 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || fields.hour > 23 || fields.minute > 59 || fields.second > 60) return std::nullopt;
  // The offset counts east of UTC, so it is subtracted: 12:00 at 7200 seconds is 10:00 UTC.
  const auto utc =
      sys_days{date} + hours{fields.hour} + minutes{fields.minute} + seconds{fields.second} - fields.offset;
  // The clock holds 64 bits of nanoseconds (years 1678 to 2261); a time
  // outside cannot be represented, so it is no time at all.
  const sys_seconds earliest(duration_cast<seconds>(WallTime::min().time_since_epoch()) + seconds(1));
  const sys_seconds latest(duration_cast<seconds>(WallTime::max().time_since_epoch()) - seconds(1));
  // Compared in whole seconds, because the cast to finer ticks below could overflow. The second
  // spared at each end leaves room for a subsecond of less than one second.
  if (utc < earliest || utc > latest) return std::nullopt;
  return time_point_cast<WallTime::duration>(utc) + fields.subsecond;
}

CalendarFields utcCalendarFields(WallTime time) {
  using namespace std::chrono;
  // floor rather than a truncating cast: half a second before 1970 gives second -1 and a subsecond
  // of +0.5 s, which reads 23:59:59 on 31 December 1969.
  const auto second = floor<seconds>(time);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  return {.year = static_cast<int>(date.year()),
          .month = static_cast<unsigned>(date.month()),
          .day = static_cast<unsigned>(date.day()),
          .hour = static_cast<unsigned>(clock.hours().count()),
          .minute = static_cast<unsigned>(clock.minutes().count()),
          .second = static_cast<unsigned>(clock.seconds().count()),
          .subsecond = time - second};
}

std::string defaultDateText(WallTime time) {
  const auto fields = utcCalendarFields(time);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} +0000", fields.year, fields.month, fields.day,
                     fields.hour, fields.minute, fields.second);
}

}  // namespace klaxo::time
