#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "pembra/Rest/Mapping/ValueTransformer.h"

namespace klaxo {

// An ordered chain of transformers: a value is converted by the first member
// that handles the two classes and succeeds. The REST client converts texts
// to dates and back through its chain.
// Thread safety: the chain is changed only during set-up on the main
// thread; afterwards it is only read and may be used from any thread.
class CompoundValueTransformer final : public ValueTransformer {
 public:
  using Member = std::shared_ptr<const ValueTransformer>;

  // The chain a new client starts with: the platform's ISO 8601 date
  // formatter.
  static CompoundValueTransformer makeDefault();

  void addValueTransformer(Member transformer);
  // Inserts at index (clamped to the end).
  void insertValueTransformer(Member transformer, std::size_t index);
  void removeValueTransformer(const Member& transformer);
  const std::vector<Member>& valueTransformers() const { return members_; }
  // The members that handle from → to, in chain order.
  std::vector<Member> valueTransformersForTransformingFromClass(ValueClass from, ValueClass to) const;

  bool validatesTransformation(ValueClass from, ValueClass to) const override;
  // A value already of outputClass passes unchanged. Otherwise the first
  // member's success wins; when every member fails, the last member's error;
  // when no member handles the classes, error 3002.
  TransformResult transform(const Value& input, ValueClass outputClass) const override;

 private:
  std::vector<Member> members_;
};

}  // namespace klaxo
