/*
 * Names and classifies the values that pass through transformers, and builds the errors for
 * mismatches. The two test functions return nothing when the classes agree and a ready Error when
 * they differ, so a transformer can pass the result straight on as its failure.
 */
#include "pembra/Rest/Mapping/ValueTransformer.h"

#include <fmt/format.h>

namespace klaxo {

const char* valueClassName(ValueClass valueClass) {
  switch (valueClass) {
    case ValueClass::Null: return "NSNull";
    case ValueClass::String: return "NSString";
    case ValueClass::Number: return "NSNumber";
    case ValueClass::Array: return "NSArray";
    case ValueClass::Dictionary: return "NSDictionary";
    case ValueClass::Date: return "NSDate";
  }
  // Reached only when valueClass holds a number outside the enumerators.
  return "NSObject";
}

ValueClass valueClassOf(const Value& value) {
  // The date is ruled out first, since std::get on the JSON alternative throws when the variant
  // holds a Date.
  if (std::holds_alternative<Date>(value)) return ValueClass::Date;
  const auto& json = std::get<nlohmann::json>(value);
  if (json.is_string()) return ValueClass::String;
  if (json.is_number() || json.is_boolean()) return ValueClass::Number;
  if (json.is_array()) return ValueClass::Array;
  if (json.is_object()) return ValueClass::Dictionary;
  // What is left over, such as JSON null, counts as Null.
  return ValueClass::Null;
}

// For a JSON true where String is expected, the text names `NSString` as expected and `NSNumber`
// as found, since booleans count as numbers.
std::optional<Error> ValueTransformer::testInputValue(const Value& input, ValueClass expected) {
  const ValueClass actual = valueClassOf(input);
  if (actual == expected) return std::nullopt;
  return Error{.domain = ErrorDomain::ValueTransformer,
               .code = ErrorCode::ValueTransformerErrorUntransformableInputValue,
               .description = fmt::format("Expected an `inputValue` of type `{}`, but got a `{}`.",
                                          valueClassName(expected), valueClassName(actual))};
}

std::optional<Error> ValueTransformer::testOutputValueClass(ValueClass outputClass, ValueClass expected) {
  if (outputClass == expected) return std::nullopt;
  return Error{.domain = ErrorDomain::ValueTransformer,
               .code = ErrorCode::ValueTransformerErrorUnsupportedOutputClass,
               .description = fmt::format("Expected an `outputValueClass` of type `{}`, but got a `{}`.",
                                          valueClassName(expected), valueClassName(outputClass))};
}

}  // namespace klaxo
