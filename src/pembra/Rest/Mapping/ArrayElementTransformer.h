#pragma once

#include <cstddef>

#include "pembra/Rest/Mapping/ValueTransformer.h"

namespace klaxo {

// Picks one element of a JSON array of numbers, as the coordinates of a
// GeoJSON geometry are read: element 0 is the longitude, element 1 the
// latitude.
class ArrayElementTransformer final : public ValueTransformer {
 public:
  explicit ArrayElementTransformer(std::size_t index) : index_(index) {}
  std::size_t index() const { return index_; }

  // NSArray to NSNumber only.
  bool validatesTransformation(ValueClass from, ValueClass to) const override;
  // The element at index. An input that is not an array fails with 3000, an
  // output class other than NSNumber with 3001 (the input is tested first).
  // An array too short to hold the index gives no value, so the property
  // keeps its value rather than the mapping failing on a short geometry.
  TransformResult transform(const Value& input, ValueClass outputClass) const override;

 private:
  std::size_t index_;
};

}  // namespace klaxo
