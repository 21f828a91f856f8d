#include "pembra/Rest/Mapping/ISO8601DateFormatter.h"

#include <fmt/format.h>

#include <regex>

#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"

namespace klaxo {

std::optional<Date> ISO8601DateFormatter::parse(std::string_view text) {
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
  const std::string subject(text);
  if (!std::regex_match(subject, pattern)) return std::nullopt;
  // Every text of this form is also a time stamp of the wider grammar.
  return ISO8601TimestampTransformer::parse(subject);
}

std::string ISO8601DateFormatter::format(Date date) {
  std::string text = ISO8601TimestampTransformer::format(date);
  text.erase(text.rfind('.'), 4);  // the ".SSS" before the closing "Z"
  return text;
}

bool ISO8601DateFormatter::validatesTransformation(ValueClass from, ValueClass to) const {
  return convertsBetweenTextAndDate(from, to);
}

TransformResult ISO8601DateFormatter::transform(const Value& input, ValueClass outputClass) const {
  return transformBetweenTextAndDate(input, outputClass, &parse, &format, "an ISO 8601 date");
}

}  // namespace klaxo
