/*
 * Pins down how timestamp texts become dates and how dates are written back. Accepted texts are
 * parsed and then formatted, so one table checks both directions against a single spelling: UTC
 * with three fraction digits. A second table holds texts that parse must refuse. The remaining
 * tests cover rounding around 1970 and the generic transform call, whose result carries either a
 * value or an error.
 */
#include <gtest/gtest.h>

#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"

namespace klaxo {
namespace {

using namespace std::chrono;

TEST(ISO8601TimestampTransformerTest, AcceptsTheServersSpellings) {
  struct Case {
    const char* text;
    const char* utc;  // as written back
  };
  // The zone offset is subtracted to reach UTC: 14:07:09+02:30 becomes 11:37:09, and 23:30 at
  // -01:00 on 31 December lands in the next year. A text without a zone is taken as UTC. Digits
  // after the third are cut off, not rounded, so .9999 gives .999.
  const Case cases[] = {
      {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05t14:07:09z", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05 14:07:09Z", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05\t14:07:09Z", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05T14:07:09", "2024-03-05T14:07:09.000Z"},
      {"2024-03-05T14:07:09.1Z", "2024-03-05T14:07:09.100Z"},
      {"2024-03-05T14:07:09.12Z", "2024-03-05T14:07:09.120Z"},
      {"2024-03-05T14:07:09.123456Z", "2024-03-05T14:07:09.123Z"},
      {"2024-03-05T14:07:09.9999", "2024-03-05T14:07:09.999Z"},
      {"2024-03-05T14:07:09+02", "2024-03-05T12:07:09.000Z"},
      {"2024-03-05T14:07:09+0230", "2024-03-05T11:37:09.000Z"},
      {"2024-03-05T14:07:09+02:30", "2024-03-05T11:37:09.000Z"},
      {"2024-03-05T14:07:09.5-05:00", "2024-03-05T19:07:09.500Z"},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00.000Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    const auto date = ISO8601TimestampTransformer::parse(c.text);
    // Has to stop the test on failure, since the next line dereferences the date.
    ASSERT_TRUE(date) << c.text;
    EXPECT_EQ(ISO8601TimestampTransformer::format(*date), c.utc) << c.text;
  }
}

TEST(ISO8601TimestampTransformerTest, RefusesEverythingElse) {
  // Values are checked as well as the shape: 29 February fails in 2023, which is no leap year, and
  // second 60 is refused even though a leap second is written that way.
  const char* refused[] = {
      "",
      "2024-03-05",
      "2024-03-05T14:07Z",             // no seconds
      "2024-3-05T14:07:09Z",           // one-digit month
      "24-03-05T14:07:09Z",            // two-digit year
      "2024-03-05X14:07:09Z",          // neither T nor white space
      "2024-03-05T14:07:09.Z",         // point without digits
      "2024-03-05T14:07:09.1234567Z",  // seven digits
      "2024-03-05T14:07:09+2",         // one-digit zone hours
      "2024-03-05T14:07:09+02:3",      // one-digit zone minutes
      "2024-03-05T14:07:09+02:",       // colon without minutes
      "2024-03-05T14:07:09UTC",
      "2024-03-05T14:07:09ZZ",
      " 2024-03-05T14:07:09Z",  // the whole text must match
      "2024-03-05T14:07:09Z ",
      "2024-13-05T14:07:09Z",  // impossible calendar values
      "2023-02-29T00:00:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T14:60:00Z",
      "2024-03-05T14:07:60Z",
      "2024-03-05T14:07:09+24:00",
  };
  for (const char* text : refused) EXPECT_FALSE(ISO8601TimestampTransformer::parse(text)) << text;
}

TEST(ISO8601TimestampTransformerTest, WritesUtcMillisecondsRoundedTowardThePast) {
  const Date epoch{};
  EXPECT_EQ(ISO8601TimestampTransformer::format(epoch), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(ISO8601TimestampTransformer::format(epoch + microseconds(1'234'567)), "1970-01-01T00:00:01.234Z");
  // One microsecond before the epoch belongs to the last millisecond of 1969. Cutting toward zero
  // would give 1970-01-01T00:00:00.000Z instead.
  EXPECT_EQ(ISO8601TimestampTransformer::format(epoch - microseconds(1)), "1969-12-31T23:59:59.999Z");
}

TEST(ISO8601TimestampTransformerTest, TransformsTextsToDatesAndBack) {
  ISO8601TimestampTransformer transformer;
  EXPECT_TRUE(transformer.validatesTransformation(ValueClass::String, ValueClass::Date));
  EXPECT_TRUE(transformer.validatesTransformation(ValueClass::Date, ValueClass::String));
  EXPECT_FALSE(transformer.validatesTransformation(ValueClass::Number, ValueClass::Date));

  const auto date = transformer.transform(nlohmann::json("1970-01-01T00:00:01Z"), ValueClass::Date);
  ASSERT_TRUE(date.value);
  EXPECT_EQ(std::get<Date>(*date.value), Date{} + seconds(1));
  const auto text = transformer.transform(Date{} + seconds(1), ValueClass::String);
  EXPECT_EQ(std::get<nlohmann::json>(*text.value), "1970-01-01T00:00:01.000Z");

  // Bad input comes back as an error in the result, not as an exception. A value of the wrong type
  // and a text that cannot be parsed share the code 3000, so the code alone does not tell them
  // apart.
  const auto number = transformer.transform(nlohmann::json(5), ValueClass::Date);
  ASSERT_TRUE(number.error);
  EXPECT_EQ(number.error->code, 3000);
  EXPECT_EQ(number.error->description, "Expected an `inputValue` of type `NSString`, but got a `NSNumber`.");
  const auto garbage = transformer.transform(nlohmann::json("soon"), ValueClass::Date);
  ASSERT_TRUE(garbage.error);
  EXPECT_EQ(garbage.error->code, 3000);
}

}  // namespace
}  // namespace klaxo
