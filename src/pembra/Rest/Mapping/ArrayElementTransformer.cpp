/*
 * Reads one fixed position of a JSON array, after testing the input class and then the output
 * class.
 */
#include "pembra/Rest/Mapping/ArrayElementTransformer.h"

namespace klaxo {

bool ArrayElementTransformer::validatesTransformation(ValueClass from, ValueClass to) const {
  return from == ValueClass::Array && to == ValueClass::Number;
}

TransformResult ArrayElementTransformer::transform(const Value& input, ValueClass outputClass) const {
  if (auto error = testInputValue(input, ValueClass::Array)) return TransformResult::failure(*error);
  if (auto error = testOutputValueClass(outputClass, ValueClass::Number)) {
    return TransformResult::failure(*error);
  }
  const auto& array = std::get<nlohmann::json>(input);
  // Positions count from 0: for [13.4, 52.5], index 1 gives 52.5 and index 2 equals the size, so
  // it gives nothing.
  if (index_ >= array.size()) return TransformResult::nothing();
  return TransformResult::success(array[index_]);
}

}  // namespace klaxo
