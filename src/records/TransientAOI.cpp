/*
 * Equality and hash both read only the id, so equal areas hash alike; the name feeds the
 * description and may differ between equals.
 */
#include "records/TransientAOI.h"

#include "records/RecordFields.h"

namespace klaxo {

bool TransientAOI::isEqual(const TransientAOI* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  return RecordFields::equal(id, other->id);
}

std::uint64_t TransientAOI::hash() const { return RecordFields::hash(id); }

std::string TransientAOI::description() const { return RecordFields::describe(name); }

}  // namespace klaxo
