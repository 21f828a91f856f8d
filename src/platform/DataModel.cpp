/*
 * Checks values against a model description and looks up entities and attributes by name.
 * normalized() turns a JSON value into the one form its attribute type stores, relying on
 * fitsInteger32() before it narrows a number. Lookups are linear scans in declaration order, so
 * the first of two equal names wins.
 */
#include "platform/DataModel.h"

#include <cmath>
#include <cstdint>

namespace klaxo::platform {

namespace {

bool fitsInteger32(const nlohmann::json& value) {
  // Must come first: is_number_integer() is also true for unsigned values, and
  // 18446744073709551615 read as int64 would become -1 and pass.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::uint64_t(INT32_MAX);
  if (value.is_number_integer()) {
    auto integer = value.get<std::int64_t>();
    return integer >= INT32_MIN && integer <= INT32_MAX;
  }
  double number = value.get<double>();
  // 3.0 passes and 3.5 does not; not-a-number fails the equality, and infinity fails the range.
  return std::trunc(number) == number && number >= INT32_MIN && number <= INT32_MAX;
}

}  // namespace

std::optional<nlohmann::json> AttributeDescription::normalized(nlohmann::json value, std::string* error) const {
  // Null means unset and fits every type.
  if (value.is_null()) return value;
  switch (type) {
    case AttributeType::String:
      if (value.is_string()) return value;
      if (error) *error = "expected a text";
      return std::nullopt;
    case AttributeType::Integer32:
      // The check precedes the conversion because narrowing an out-of-range double is undefined;
      // 3.0 is stored as integer 3.
      if (value.is_number() && fitsInteger32(value)) return nlohmann::json(value.get<std::int32_t>());
      if (error) *error = "expected a whole number that fits in 32 bits";
      return std::nullopt;
    case AttributeType::Double:
    case AttributeType::Date:
      // SQLite would store not-a-number as null, so it is refused up front.
      if (value.is_number() && !std::isnan(value.get<double>())) return nlohmann::json(value.get<double>());
      if (error) *error = type == AttributeType::Date ? "expected seconds since 1970" : "expected a number";
      return std::nullopt;
  }
  return std::nullopt;
}

const AttributeDescription* EntityDescription::attribute(std::string_view attributeName) const {
  auto index = indexOf(attributeName);
  // Points into the vector, so changing `attributes` can invalidate it.
  return index ? &attributes[*index] : nullptr;
}

std::optional<std::size_t> EntityDescription::indexOf(std::string_view attributeName) const {
  for (std::size_t index = 0; index < attributes.size(); ++index) {
    if (attributes[index].name == attributeName) return index;
  }
  return std::nullopt;
}

DataModel::DataModel(int version, std::vector<EntityDescription> entities, std::vector<ModelMigration> migrations)
    : version_(version), entities_(std::move(entities)), migrations_(std::move(migrations)) {}

const EntityDescription* DataModel::entity(std::string_view entityName) const {
  for (const auto& entity : entities_) {
    if (entity.name == entityName) return &entity;
  }
  return nullptr;
}

}  // namespace klaxo::platform
