#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Readers of the arguments the script passes to the bridge's methods. They
// run inside guarded methods: an argument of the wrong kind throws, and the
// guard turns that into the method's rejection.
namespace klaxo::BridgeArguments {

// The flag under key, read as the platform reads a boolean (json::flag):
// absent or null is false; an array or an object is refused.
bool flag(const nlohmann::json& object, const char* key);

// The text under key: none when absent or null; another type is refused.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key);

// "expiresAt" as a 64-bit count of milliseconds: null or absent counts as 0,
// a numeric text as its number; anything else, or a value outside 64 bits,
// is refused.
std::int64_t expiresAtArgument(const nlohmann::json& context);

}  // namespace klaxo::BridgeArguments
