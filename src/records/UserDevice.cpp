/*
 * Compares, hashes and prints a device registration by handing each optional text to RecordFields.
 * Equality and hash read the same four fields, so equal devices hash alike, while the disabled
 * flag shows up in the description only.
 */
#include "records/UserDevice.h"

#include <fmt/format.h>

#include "records/RecordFields.h"

namespace klaxo {

bool UserDevice::isEqual(const UserDevice* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  return isEqualToDevice(other);
}

bool UserDevice::isEqualToDevice(const UserDevice* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  return RecordFields::equal(id, other->id) && RecordFields::equal(name, other->name) &&
         RecordFields::equal(type, other->type) && RecordFields::equal(deviceIdentifier, other->deviceIdentifier);
}

std::uint64_t UserDevice::hash() const {
  // Unsigned arithmetic wraps modulo 2^64, as the hash is defined.
  std::uint64_t value = RecordFields::hash(id);
  // Multiplying before each addition makes a text's position count: id and name hashes of 1 and 2
  // give 33 here, swapped they give 63.
  value = value * 31 + RecordFields::hash(name);
  value = value * 31 + RecordFields::hash(type);
  return value * 31 + RecordFields::hash(deviceIdentifier);
}

std::string UserDevice::description() const {
  return fmt::format("id={}, name={}, disabled={}, type={}, deviceIdentifier={}", RecordFields::describe(id),
                     RecordFields::describe(name), disabled ? 1 : 0, RecordFields::describe(type),
                     RecordFields::describe(deviceIdentifier));
}

}  // namespace klaxo
