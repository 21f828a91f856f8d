#include "base/JsonReaders.h"

namespace klaxo::json {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const Json* objectMember(const Json& object, std::string_view key) {
  const auto* found = member(object, key);
  return found && found->is_object() ? found : nullptr;
}

const Json* arrayMember(const Json& object, std::string_view key) {
  const auto* found = member(object, key);
  return found && found->is_array() ? found : nullptr;
}

std::optional<std::string> text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> text(const Json& object, std::string_view key) {
  const auto* found = member(object, key);
  return found ? text(*found) : std::nullopt;
}

std::optional<double> number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<double> number(const Json& object, std::string_view key) {
  const auto* found = member(object, key);
  return found ? number(*found) : std::nullopt;
}

std::optional<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
  const auto* found = member(object, key);
  return found ? boolean(*found) : std::nullopt;
}

}  // namespace klaxo::json
