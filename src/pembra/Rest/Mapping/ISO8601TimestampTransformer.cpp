/*
 * Reads and writes ISO 8601 time stamps and holds the conversion logic that ISO8601DateFormatter
 * shares. Parsing matches the whole text against one pattern, turns the zone into signed seconds
 * and hands the numbered groups to the calendar helper. Formatting goes through UTC fields with
 * exactly three fraction digits. transformBetweenTextAndDate wraps a parse and format pair in
 * class tests and error results, so each transformer supplies just its two functions and a phrase
 * for the message.
 */
#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"

#include <fmt/format.h>

#include <regex>

#include "base/Time.h"

namespace klaxo {
namespace {

// Accepts zones such as "+02", "+0200" and "+02:00", or none, and through icase also a lower-case
// "t" or "z". A fraction of seven digits makes the whole text fail instead of being cut.
const std::regex& timestampPattern() {
  // Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction,
  // 8 zone ("Z" or the sign), 9 zone hours, 10 zone minutes.
  static const std::regex pattern(
      R"((\d{4})-(\d{2})-(\d{2})[T\s](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?(?:(Z)|([+-]\d{2})(?::?(\d{2}))?)?)",
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

// The group must have matched: std::stoul throws on an empty text, so optional groups are tested
// before they come here.
unsigned number(const std::ssub_match& match) { return static_cast<unsigned>(std::stoul(match.str())); }

// "5" is 500000 microseconds, "123456" is 123456.
long microsecondsOf(const std::ssub_match& fraction) {
  if (!fraction.matched) return 0;
  std::string digits = fraction.str();
  // Padded on the right because the digits are a decimal fraction: "05" becomes "050000", that is
  // 50000 microseconds.
  digits.resize(6, '0');
  return std::stol(digits);
}

}  // namespace

std::optional<Date> ISO8601TimestampTransformer::parse(std::string_view text) {
  std::smatch match;
  // The match keeps iterators into this string, so it has to live until the last group is read.
  const std::string subject(text);
  if (!std::regex_match(subject, match, timestampPattern())) return std::nullopt;
  long offsetSeconds = 0;
  // Group 9 stays unmatched both for "Z" and for a missing zone, so either one is read as UTC.
  if (match[9].matched) {
    const std::string zone = match[9].str();
    // Skips the sign, since std::stoul would turn "-05" into a huge unsigned number.
    const unsigned zoneHours = static_cast<unsigned>(std::stoul(zone.substr(1)));
    const unsigned zoneMinutes = match[10].matched ? number(match[10]) : 0;
    if (zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    offsetSeconds = static_cast<long>(zoneHours) * 3600 + static_cast<long>(zoneMinutes) * 60;
    // Negated after hours and minutes are summed: "-05:30" gives -19800 seconds, whereas negating
    // the hours alone would give -16200.
    if (zone[0] == '-') offsetSeconds = -offsetSeconds;
  }
  const time::CalendarFields fields{.year = static_cast<int>(number(match[1])),
                                    .month = number(match[2]),
                                    .day = number(match[3]),
                                    .hour = number(match[4]),
                                    .minute = number(match[5]),
                                    .second = number(match[6]),
                                    .subsecond = std::chrono::microseconds{microsecondsOf(match[7])},
                                    .offset = std::chrono::seconds{offsetSeconds}};
  // No leap second in a server time stamp.
  if (fields.second > 59) return std::nullopt;
  return time::fromCalendarFields(fields);
}

std::string ISO8601TimestampTransformer::format(Date date) {
  // Floor moves to the earlier millisecond on both sides of the epoch; a cast would round earlier
  // dates towards it. Microseconds are lost, so ".123456" is written as ".123".
  const auto fields = time::utcCalendarFields(std::chrono::floor<std::chrono::milliseconds>(date));
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", fields.year, fields.month, fields.day,
                     fields.hour, fields.minute, fields.second,
                     std::chrono::duration_cast<std::chrono::milliseconds>(fields.subsecond).count());
}

bool convertsBetweenTextAndDate(ValueClass from, ValueClass to) {
  return (from == ValueClass::String && to == ValueClass::Date) ||
         (from == ValueClass::Date && to == ValueClass::String);
}

// The output class picks the direction. When it is neither String nor Date, that error is reported
// before the input is looked at. The expected phrase ends the message, as in: The text "x" is not
// an ISO 8601 date.
TransformResult transformBetweenTextAndDate(const Value& input, ValueClass outputClass,
                                            std::optional<Date> (*parse)(std::string_view), std::string (*format)(Date),
                                            const char* expected) {
  if (outputClass == ValueClass::String) {
    if (auto error = ValueTransformer::testInputValue(input, ValueClass::Date)) return TransformResult::failure(*error);
    return TransformResult::success(nlohmann::json(format(std::get<Date>(input))));
  }
  if (auto error = ValueTransformer::testOutputValueClass(outputClass, ValueClass::Date)) {
    return TransformResult::failure(*error);
  }
  if (auto error = ValueTransformer::testInputValue(input, ValueClass::String)) return TransformResult::failure(*error);
  const auto text = std::get<nlohmann::json>(input).get<std::string>();
  if (auto date = parse(text)) return TransformResult::success(*date);
  return TransformResult::failure(Error{.domain = ErrorDomain::ValueTransformer,
                                        .code = ErrorCode::ValueTransformerErrorUntransformableInputValue,
                                        .description = fmt::format("The text \"{}\" is not {}.", text, expected)});
}

bool ISO8601TimestampTransformer::validatesTransformation(ValueClass from, ValueClass to) const {
  return convertsBetweenTextAndDate(from, to);
}

TransformResult ISO8601TimestampTransformer::transform(const Value& input, ValueClass outputClass) const {
  return transformBetweenTextAndDate(input, outputClass, &parse, &format, "an ISO 8601 time stamp");
}

}  // namespace klaxo
