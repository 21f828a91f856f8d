#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Typed reads of JSON values that never throw: a value that is absent or of
// another type reads as none, and the caller decides what that means.
namespace klaxo::json {

using Json = nlohmann::json;

// The member under key, or nullptr when `object` is no object or lacks it.
const Json* member(const Json& object, std::string_view key);
// The member under key when it is an object (an array), else nullptr.
const Json* objectMember(const Json& object, std::string_view key);
const Json* arrayMember(const Json& object, std::string_view key);

std::optional<std::string> text(const Json& value);
std::optional<std::string> text(const Json& object, std::string_view key);
// Any JSON number (integer or not) as a double.
std::optional<double> number(const Json& value);
std::optional<double> number(const Json& object, std::string_view key);
// Only a JSON boolean.
std::optional<bool> boolean(const Json& value);
std::optional<bool> boolean(const Json& object, std::string_view key);

}  // namespace klaxo::json
