#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"

#include <fmt/format.h>

#include <regex>

namespace klaxo {
namespace {

const std::regex& timestampPattern() {
  // Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction,
  // 8 zone ("Z" or the sign), 9 zone hours, 10 zone minutes.
  static const std::regex pattern(
      R"((\d{4})-(\d{2})-(\d{2})[T\s](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?(?:(Z)|([+-]\d{2})(?::?(\d{2}))?)?)",
      std::regex::ECMAScript | std::regex::icase);
  return pattern;
}

unsigned number(const std::ssub_match& match) { return static_cast<unsigned>(std::stoul(match.str())); }

// "5" is 500000 microseconds, "123456" is 123456.
long microsecondsOf(const std::ssub_match& fraction) {
  if (!fraction.matched) return 0;
  std::string digits = fraction.str();
  digits.resize(6, '0');
  return std::stol(digits);
}

}  // namespace

std::optional<Date> ISO8601TimestampTransformer::makeDate(int year, unsigned month, unsigned day, unsigned hour,
                                                          unsigned minute, unsigned second, long microseconds,
                                                          long offsetSeconds) {
  using namespace std::chrono;
  const year_month_day calendarDay{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!calendarDay.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto local =
      sys_days{calendarDay} + hours{hour} + minutes{minute} + seconds{second} + std::chrono::microseconds{microseconds};
  return time_point_cast<Date::duration>(local - seconds{offsetSeconds});
}

std::optional<Date> ISO8601TimestampTransformer::parse(std::string_view text) {
  std::smatch match;
  const std::string subject(text);
  if (!std::regex_match(subject, match, timestampPattern())) return std::nullopt;
  long offsetSeconds = 0;
  if (match[9].matched) {
    const std::string zone = match[9].str();
    const unsigned zoneHours = static_cast<unsigned>(std::stoul(zone.substr(1)));
    const unsigned zoneMinutes = match[10].matched ? number(match[10]) : 0;
    if (zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    offsetSeconds = static_cast<long>(zoneHours) * 3600 + static_cast<long>(zoneMinutes) * 60;
    if (zone[0] == '-') offsetSeconds = -offsetSeconds;
  }
  return makeDate(static_cast<int>(number(match[1])), number(match[2]), number(match[3]), number(match[4]),
                  number(match[5]), number(match[6]), microsecondsOf(match[7]), offsetSeconds);
}

std::string ISO8601TimestampTransformer::format(Date date) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(date);
  const auto day = floor<days>(millis);
  const year_month_day calendarDay{day};
  const hh_mm_ss time{millis - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", static_cast<int>(calendarDay.year()),
                     static_cast<unsigned>(calendarDay.month()), static_cast<unsigned>(calendarDay.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

bool convertsBetweenTextAndDate(ValueClass from, ValueClass to) {
  return (from == ValueClass::String && to == ValueClass::Date) ||
         (from == ValueClass::Date && to == ValueClass::String);
}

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
  return TransformResult::failure({RestError::valueTransformerDomain,
                                   RestError::ValueTransformerErrorUntransformableInputValue,
                                   fmt::format("The text \"{}\" is not {}.", text, expected)});
}

bool ISO8601TimestampTransformer::validatesTransformation(ValueClass from, ValueClass to) const {
  return convertsBetweenTextAndDate(from, to);
}

TransformResult ISO8601TimestampTransformer::transform(const Value& input, ValueClass outputClass) const {
  return transformBetweenTextAndDate(input, outputClass, &parse, &format, "an ISO 8601 time stamp");
}

}  // namespace klaxo
