/*
 * Converts a value by trying an ordered list of transformers. The transform method returns early
 * when the classes already agree, otherwise asks the list for the members that claim the pair of
 * classes and runs them in order until one reports no error. List order is therefore priority,
 * which adding at the end or inserting at an index controls.
 */
#include "pembra/Rest/Mapping/CompoundValueTransformer.h"

#include <fmt/format.h>

#include <algorithm>

#include "pembra/Rest/Mapping/ISO8601DateFormatter.h"

namespace klaxo {

CompoundValueTransformer CompoundValueTransformer::makeDefault() {
  CompoundValueTransformer chain;
  chain.addValueTransformer(std::make_shared<ISO8601DateFormatter>());
  return chain;
}

void CompoundValueTransformer::addValueTransformer(Member transformer) { members_.push_back(std::move(transformer)); }

void CompoundValueTransformer::insertValueTransformer(Member transformer, std::size_t index) {
  // With two members, an index of 5 becomes 2 and appends; an iterator past the end would be
  // undefined behaviour.
  index = std::min(index, members_.size());
  members_.insert(members_.begin() + static_cast<std::ptrdiff_t>(index), std::move(transformer));
}

// Compares pointers, not contents: every entry sharing this object goes, while another instance of
// the same type stays.
void CompoundValueTransformer::removeValueTransformer(const Member& transformer) { std::erase(members_, transformer); }

std::vector<CompoundValueTransformer::Member> CompoundValueTransformer::valueTransformersForTransformingFromClass(
    ValueClass from, ValueClass to) const {
  std::vector<Member> matching;
  for (const auto& member : members_) {
    if (member->validatesTransformation(from, to)) matching.push_back(member);
  }
  return matching;
}

// Asks the members alone, so two equal classes count only if a member claims them, although
// transform passes such a value through.
bool CompoundValueTransformer::validatesTransformation(ValueClass from, ValueClass to) const {
  return std::any_of(members_.begin(), members_.end(),
                     [&](const Member& member) { return member->validatesTransformation(from, to); });
}

TransformResult CompoundValueTransformer::transform(const Value& input, ValueClass outputClass) const {
  const ValueClass inputClass = valueClassOf(input);
  if (inputClass == outputClass) return TransformResult::success(input);
  std::optional<Error> lastError;
  for (const auto& member : valueTransformersForTransformingFromClass(inputClass, outputClass)) {
    auto result = member->transform(input, outputClass);
    if (!result.error) return result;
    // Overwritten on each failure, so the caller sees the error of the last member tried.
    lastError = std::move(result.error);
  }
  // Still empty here means that no member claimed the two classes, as any member that ran without
  // success has left its error.
  if (lastError) return TransformResult::failure(*lastError);
  return TransformResult::failure(
      Error{.domain = ErrorDomain::ValueTransformer,
            .code = ErrorCode::ValueTransformerErrorTransformationFailed,
            .description = fmt::format("No value transformer converts a `{}` to a `{}`.", valueClassName(inputClass),
                                       valueClassName(outputClass))});
}

}  // namespace klaxo
