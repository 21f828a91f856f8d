/*
 * Looks a key up in a script object and turns its value into a boolean, throwing BridgeFailure
 * when json::flag cannot convert what was found.
 */
#include "pembra/BridgeArguments.h"

#include <string>

#include "base/JsonReaders.h"
#include "pembra/BridgeFailure.h"

namespace klaxo::BridgeArguments {

bool flag(const nlohmann::json& object, const char* key) {
  const auto* found = json::member(object, key);
  if (!found) return false;
  auto value = json::flag(*found);
  if (!value) {
    throw BridgeFailure("NSInvalidArgumentException",
                        std::string("\"") + key + "\" is neither a flag, a number nor a text.");
  }
  return *value;
}

}  // namespace klaxo::BridgeArguments
