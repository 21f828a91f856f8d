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
// Only a JSON boolean; see flag() for the lenient reading.
std::optional<bool> boolean(const Json& value);
std::optional<bool> boolean(const Json& object, std::string_view key);

// The platform's boolean reading of a value, shared by the bridge's arguments
// and the stored preferences: a boolean as itself, a number true when not 0,
// null false, a text true for "yes"/"true" in any letter case or when it
// starts (after blanks, a sign and leading zeros) with a digit 1-9, so "12abc"
// and "1e-3" are true while "0.5" and "0x1" are false. Arrays and objects are
// none.
std::optional<bool> flag(const Json& value);

}  // namespace klaxo::json
