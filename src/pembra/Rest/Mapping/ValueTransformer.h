#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "base/Error.h"

namespace klaxo {

using Date = std::chrono::system_clock::time_point;

// The kinds of value a transformer converts between. JSON booleans count as
// numbers, as the platform's number class holds both.
enum class ValueClass { Null, String, Number, Array, Dictionary, Date };

// The name a class is reported by in transformer errors. We use the
// platform's Foundation class names (NSNull, NSString, NSNumber, NSArray,
// NSDictionary, NSDate) so that the texts read the same on every client.
const char* valueClassName(ValueClass valueClass);

// A value passing through a transformer: a JSON value, or a date (JSON has
// no date type of its own).
using Value = std::variant<nlohmann::json, Date>;

ValueClass valueClassOf(const Value& value);

// What a transformation produced: a value, nothing (no value to assign) or
// an error.
struct TransformResult {
  std::optional<Value> value;
  std::optional<Error> error;

  static TransformResult success(Value value) { return {std::move(value), std::nullopt}; }
  static TransformResult nothing() { return {}; }
  static TransformResult failure(Error error) { return {std::nullopt, std::move(error)}; }
};

// Converts a value of one class into a value of another for the object
// mapper. Transformers are immutable once built and may be used from any thread.
class ValueTransformer {
 public:
  virtual ~ValueTransformer() = default;
  // Whether this transformer converts values of class from into class to.
  virtual bool validatesTransformation(ValueClass from, ValueClass to) const = 0;
  virtual TransformResult transform(const Value& input, ValueClass outputClass) const = 0;

  // Error 3000 "Expected an `inputValue` of type `<expected>`, but got a
  // `<input's class>`." unless input is of the expected class.
  static std::optional<Error> testInputValue(const Value& input, ValueClass expected);
  // Error 3001 "Expected an `outputValueClass` of type `<expected>`, but got
  // a `<outputClass>`." unless outputClass is the expected class.
  static std::optional<Error> testOutputValueClass(ValueClass outputClass, ValueClass expected);
};

}  // namespace klaxo
