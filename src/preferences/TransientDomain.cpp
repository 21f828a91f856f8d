/*
 * Compares and hashes domains by id alone; domains without an id all hash to 0 yet stay unequal to
 * one another.
 */
#include "preferences/TransientDomain.h"

#include <functional>

namespace klaxo {

bool TransientDomain::isEqual(const TransientDomain* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  return id && other->id && *id == *other->id;
}

std::size_t TransientDomain::hash() const { return id ? std::hash<std::string>{}(*id) : 0; }

}  // namespace klaxo
