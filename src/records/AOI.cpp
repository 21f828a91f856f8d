/*
 * Maps typed getters and setters onto the attributes of one managed object. An AOI holds that
 * object by shared pointer, so copies of an AOI read and change the same values. Setters change
 * the object alone; it takes a save of its context to store them.
 */
#include "records/AOI.h"

#include <chrono>

#include "records/StoredValue.h"

namespace klaxo {

namespace {

// A null attribute, or one that holds something other than text, reads as none.
std::optional<std::string> text(const platform::ManagedObject& object, const char* attribute) {
  auto value = object.value(attribute);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

double number(const platform::ManagedObject& object, const char* attribute) {
  return StoredValue::number(object.value(attribute)).value_or(0);
}

nlohmann::json orNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

AOI::AOI(std::shared_ptr<platform::ManagedObject> object) : object_(std::move(object)) {}

platform::FetchRequest AOI::fetchRequest() { return platform::FetchRequest{kEntityName, std::nullopt, {}}; }

// The result may wrap a null object. The accessors dereference it unchecked, so test
// managedObject() first, as AreaStore::replaceAll does.
AOI AOI::insertNew(platform::ObjectContext& context) { return AOI(context.insert(kEntityName)); }

std::optional<std::string> AOI::id() const { return text(*object_, "id"); }

void AOI::setId(const std::optional<std::string>& id) { object_->setValue("id", orNull(id)); }

double AOI::lat() const { return number(*object_, "lat"); }

void AOI::setLat(double lat) { object_->setValue("lat", lat); }

double AOI::lng() const { return number(*object_, "lng"); }

void AOI::setLng(double lng) { object_->setValue("lng", lng); }

std::optional<std::string> AOI::name() const { return text(*object_, "name"); }

void AOI::setName(const std::optional<std::string>& name) { object_->setValue("name", orNull(name)); }

std::int32_t AOI::radius() const { return StoredValue::int32(object_->value("radius")).value_or(0); }

void AOI::setRadius(std::int32_t radius) { object_->setValue("radius", radius); }

std::optional<platform::WallTime> AOI::updatedAt() const { return StoredValue::date(object_->value("updatedAt")); }

// Stored as StoredValue::date reads it: seconds since 1970, whole microseconds.
void AOI::setUpdatedAt(const std::optional<platform::WallTime>& updatedAt) {
  if (!updatedAt) {
    object_->setValue("updatedAt", nullptr);
    return;
  }
  // Rounds to the nearest microsecond rather than cutting off: 1.2345678 s becomes 1234568
  // microseconds and is stored as 1.234568.
  auto microseconds = std::chrono::round<std::chrono::microseconds>(updatedAt->time_since_epoch()).count();
  object_->setValue("updatedAt", double(microseconds) / 1e6);
}

}  // namespace klaxo
