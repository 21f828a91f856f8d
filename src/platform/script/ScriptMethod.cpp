/*
 * Tests a script argument against its declared kind and words the refusal when it does not fit.
 * refusalReason does the test and builds a sentence, which a Refusal then takes as its reason. The
 * Refusal made by invalidArgument passes that sentence, or a fixed message, on to the call's
 * Reject. Nothing here keeps state between calls.
 */
#include "platform/script/ScriptMethod.h"

#include <cstdint>
#include <limits>

#include "base/JsonReaders.h"

namespace klaxo::platform {
namespace {

bool hasKind(ArgumentKind kind, const nlohmann::json& value) {
  switch (kind) {
    case ArgumentKind::Any: return true;
    case ArgumentKind::Text: return value.is_string();
    case ArgumentKind::TextOrNull: return value.is_string() || value.is_null();
    case ArgumentKind::Boolean: return value.is_boolean();
    case ArgumentKind::Flag: return json::flag(value).has_value();
    case ArgumentKind::ObjectOrNull: return value.is_object() || value.is_null();
    case ArgumentKind::Count:
      // The JSON library stores whole numbers as signed or unsigned, so both forms are tested. The
      // cap lets a method read the count as std::int64_t: 9223372036854775807 passes, one more
      // does not. A float such as 2.0 is neither form and is refused.
      if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max();
      return value.is_number_integer() && value.get<std::int64_t>() >= 0;
  }
  return false;
}

// What the argument should have been, as the end of a sentence.
const char* expected(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::Any: return "a value";
    case ArgumentKind::Text:
    case ArgumentKind::TextOrNull: return "a text";
    case ArgumentKind::Boolean:
    case ArgumentKind::Flag: return "a boolean";
    case ArgumentKind::ObjectOrNull: return "an object";
    case ArgumentKind::Count: return "a whole number of 0 or more";
  }
  return "a value";
}

}  // namespace

std::optional<std::string> refusalReason(const Argument& argument, const nlohmann::json& value) {
  if (hasKind(argument.kind, value)) return std::nullopt;
  // With kind Text and the value 5, an argument named "id" without a description gives "id is not
  // a text."
  const auto& name = argument.description.empty() ? argument.name : argument.description;
  return name + " is not " + expected(argument.kind) + ".";
}

std::string kindName(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::Any: return "any";
    case ArgumentKind::Text: return "text";
    case ArgumentKind::TextOrNull: return "text or null";
    case ArgumentKind::Boolean: return "boolean";
    case ArgumentKind::Flag: return "flag";
    case ArgumentKind::ObjectOrNull: return "object or null";
    case ArgumentKind::Count: return "count";
  }
  return "any";
}

Refusal invalidArgument(std::string message) {
  // The message is captured by value because the returned Refusal outlives this call.
  return [message = std::move(message)](const Reject& reject, const std::string& reason) {
    reject("E_INVALID_ARGUMENT", message.empty() ? reason : message, Error{.domain = "klaxo.host", .code = 0});
  };
}

}  // namespace klaxo::platform
