/*
 * Converts between dates and ISO 8601 texts without fractions by narrowing what
 * ISO8601TimestampTransformer does. Parsing first holds the text to a stricter pattern and then
 * delegates; formatting delegates first and then cuts out the milliseconds. The transform method
 * picks the direction from the output class and reports a mismatch as an error result.
 */
#include "pembra/Rest/ISO8601DateFormatter.h"

#include <fmt/format.h>

#include <regex>

#include "pembra/Rest/ISO8601TimestampTransformer.h"

namespace klaxo {

std::optional<Date> ISO8601DateFormatter::parse(std::string_view text) {
  // Checks the shape only: "+0200" fails here for want of a colon, while "+24:00" matches and is
  // refused by the delegated parse.
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");
  const std::string subject(text);
  if (!std::regex_match(subject, pattern)) return std::nullopt;
  // Every text of this form is also a time stamp of the wider grammar.
  return ISO8601TimestampTransformer::parse(subject);
}

std::string ISO8601DateFormatter::format(Date date) {
  std::string text = ISO8601TimestampTransformer::format(date);
  // Cuts rather than rounds: "10:00:00.987Z" becomes "10:00:00Z".
  text.erase(text.rfind('.'), 4);  // the ".SSS" before the closing "Z"
  return text;
}

bool ISO8601DateFormatter::validatesTransformation(ValueClass from, ValueClass to) const {
  return (from == ValueClass::String && to == ValueClass::Date) ||
         (from == ValueClass::Date && to == ValueClass::String);
}

TransformResult ISO8601DateFormatter::transform(const Value& input, ValueClass outputClass) const {
  if (outputClass == ValueClass::String) {
    if (auto error = testInputValue(input, ValueClass::Date)) return TransformResult::failure(*error);
    return TransformResult::success(nlohmann::json(format(std::get<Date>(input))));
  }
  if (auto error = testOutputValueClass(outputClass, ValueClass::Date)) {
    return TransformResult::failure(*error);
  }
  if (auto error = testInputValue(input, ValueClass::String)) return TransformResult::failure(*error);
  // Relies on the test above, since both getters throw when the value holds another type.
  const auto text = std::get<nlohmann::json>(input).get<std::string>();
  if (auto date = parse(text)) return TransformResult::success(*date);
  return TransformResult::failure({RestError::valueTransformerDomain,
                                   RestError::ValueTransformerErrorUntransformableInputValue,
                                   fmt::format("The text \"{}\" is not an ISO 8601 date.", text)});
}

}  // namespace klaxo
