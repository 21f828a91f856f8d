#pragma once

#include <nlohmann/json.hpp>

// Readers of the arguments the script passes to the bridge's methods. They
// run inside guarded methods: an argument of the wrong kind throws, and the
// guard turns that into the method's rejection.
namespace klaxo::BridgeArguments {

// The flag under key, read as the platform reads a boolean (json::flag):
// absent or null is false; an array or an object is refused.
bool flag(const nlohmann::json& object, const char* key);

}  // namespace klaxo::BridgeArguments
