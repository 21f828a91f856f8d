/*
 * Checks the conversions between clock times, seconds as doubles, calendar fields and date text.
 * Times are written as nanoseconds since 1970 and wrapped by at(), so expected values can be
 * compared as exact ticks. Cases before 1970 matter most, because there some conversions truncate
 * toward zero and others must round down.
 */
#include <gtest/gtest.h>

#include "base/Time.h"

namespace klaxo {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

WallTime at(nanoseconds sinceEpoch) { return WallTime(sinceEpoch); }

TEST(TimeTest, SecondsAndMillisecondsSince1970TruncateTowardZero) {
  struct Case {
    nanoseconds sinceEpoch;
    double seconds;
    std::int64_t milliseconds;
  };
  // A double near 1.77e9 has steps of about 2.4e-7, so 1767225600.999999999 seconds reads as
  // 1767225601.0, while the integer milliseconds still truncate to 999. Half a millisecond before
  // 1970 gives 0 milliseconds, not -1.
  const Case cases[] = {
      {nanoseconds(0), 0, 0},
      {milliseconds(1767225600500), 1767225600.5, 1767225600500},
      {nanoseconds(1767225600999999999), 1767225601.0, 1767225600999},
      {milliseconds(-1500), -1.5, -1500},
      {nanoseconds(-500000), -0.0005, 0},
      {nanoseconds(1999999), 0.001999999, 1},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(time::secondsSince1970(at(c.sinceEpoch)), c.seconds) << c.sinceEpoch.count();
    EXPECT_EQ(time::millisecondsSince1970(at(c.sinceEpoch)), c.milliseconds) << c.sinceEpoch.count();
  }
}

TEST(TimeTest, SecondsBecomeTheClocksTicksTowardZero) {
  struct Case {
    double seconds;
    nanoseconds ticks;
  };
  // 1e-10 seconds is a tenth of a nanosecond and truncates to no ticks. The other values are whole
  // or end in a half, which binary holds exactly, so the ticks can be compared without a
  // tolerance.
  const Case cases[] = {
      {1.5, nanoseconds(1500000000)},
      {-1.5, nanoseconds(-1500000000)},
      {1e-10, nanoseconds(0)},
      {60, nanoseconds(60000000000)},
      {1767225600.5, milliseconds(1767225600500)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(time::toDuration(Seconds(c.seconds)), c.ticks) << c.seconds;
    EXPECT_EQ(time::fromSecondsSince1970(c.seconds), at(c.ticks)) << c.seconds;
  }
}

// The result is the second argument minus the first, for wall and monotonic times alike.
TEST(TimeTest, SecondsBetweenAreNegativeWhenTheSecondTimeIsEarlier) {
  const auto wall = at(milliseconds(1767225600000));
  EXPECT_DOUBLE_EQ(time::secondsBetween(wall, wall + milliseconds(2500)), 2.5);
  EXPECT_DOUBLE_EQ(time::secondsBetween(wall + milliseconds(2500), wall), -2.5);
  const MonotonicTime start(std::chrono::seconds(40));
  EXPECT_DOUBLE_EQ(time::secondsBetween(start, start + milliseconds(125)), 0.125);
  EXPECT_DOUBLE_EQ(time::secondsBetween(start + milliseconds(125), start), -0.125);
}

TEST(TimeTest, CalendarFieldsNameATimeOrNone) {
  struct Case {
    time::CalendarFields fields;
    std::optional<nanoseconds> sinceEpoch;
  };
  using std::chrono::hours;
  using std::chrono::seconds;
  // The offset is subtracted to reach UTC: 12:34:56 at +2 hours is 10:34:56 UTC, 7200 seconds
  // less. Second 60 is accepted as a leap second and lands on the next midnight, 1767225600, while
  // 61 is refused. Days are checked against the month and leap year: 29 February exists in 2000
  // but not in 2023.
  const Case cases[] = {
      {{.year = 2024, .month = 5, .day = 1, .hour = 12, .minute = 34, .second = 56}, seconds(1714566896)},
      {{.year = 2024, .month = 5, .day = 1, .hour = 12, .minute = 34, .second = 56, .offset = hours(2)},
       seconds(1714566896 - 7200)},
      {{.year = 2024, .month = 5, .day = 1, .hour = 12, .minute = 34, .second = 56, .offset = -hours(5)},
       seconds(1714566896 + 18000)},
      {{.year = 2026, .month = 1, .day = 1, .subsecond = milliseconds(250)}, milliseconds(1767225600250)},
      {{.year = 2000, .month = 2, .day = 29}, seconds(951782400)},
      {{.year = 1969, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59}, seconds(-1)},
      {{.year = 2025, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 60}, seconds(1767225600)},
      {{.year = 2023, .month = 2, .day = 29}, std::nullopt},
      {{.year = 2024, .month = 13, .day = 1}, std::nullopt},
      {{.year = 2024, .month = 4, .day = 31}, std::nullopt},
      {{.year = 2024, .month = 5, .day = 0}, std::nullopt},
      {{.year = 2024, .month = 5, .day = 1, .hour = 24}, std::nullopt},
      {{.year = 2024, .month = 5, .day = 1, .minute = 60}, std::nullopt},
      {{.year = 2024, .month = 5, .day = 1, .second = 61}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto made = time::fromCalendarFields(c.fields);
    // Stops here on a mismatch, because the next line reads c.sinceEpoch whenever a time was made.
    ASSERT_EQ(made.has_value(), c.sinceEpoch.has_value())
        << c.fields.year << "-" << c.fields.month << "-" << c.fields.day;
    if (made) EXPECT_EQ(*made, at(*c.sinceEpoch)) << c.fields.year << "-" << c.fields.month << "-" << c.fields.day;
  }
}

TEST(TimeTest, UtcCalendarFieldsNameTheTimeTheyCameFrom) {
  // The round trip must keep every nanosecond, hence the value ending in 123456789, and must also
  // hold before 1970.
  const nanoseconds cases[] = {nanoseconds(0), std::chrono::seconds(1714566896), nanoseconds(1767225600123456789),
                               milliseconds(-250), std::chrono::seconds(951782400)};
  for (auto sinceEpoch : cases) {
    const auto fields = time::utcCalendarFields(at(sinceEpoch));
    EXPECT_EQ(fields.offset, std::chrono::seconds(0));
    EXPECT_EQ(time::fromCalendarFields(fields), at(sinceEpoch)) << sinceEpoch.count();
  }
  // The fields round down: -250 ms lies in the second that starts at -1 s, so it reads as 23:59:59
  // in 1969 plus 750 ms, not as a negative subsecond.
  const auto beforeEpoch = time::utcCalendarFields(at(milliseconds(-250)));
  EXPECT_EQ(beforeEpoch.year, 1969);
  EXPECT_EQ(beforeEpoch.second, 59u);
  EXPECT_EQ(beforeEpoch.subsecond, milliseconds(750));
}

TEST(TimeTest, TheDefaultDateTextIsUtcInWholeSeconds) {
  struct Case {
    nanoseconds sinceEpoch;
    const char* text;
  };
  // The 999 ms are dropped rather than rounded up, so the text stays at second 56.
  const Case cases[] = {
      {std::chrono::seconds(1714566896), "2024-05-01 12:34:56 +0000"},
      {milliseconds(1714566896999), "2024-05-01 12:34:56 +0000"},
      {nanoseconds(0), "1970-01-01 00:00:00 +0000"},
      {std::chrono::seconds(-1), "1969-12-31 23:59:59 +0000"},
      {std::chrono::seconds(951782400), "2000-02-29 00:00:00 +0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(time::defaultDateText(at(c.sinceEpoch)), c.text);
}

}  // namespace
}  // namespace klaxo
