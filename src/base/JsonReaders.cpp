/*
 * Reads JSON values by testing the type first and returning none or nullptr on a mismatch, so
 * callers need no exception handling. The keyed overloads look the member up and then apply the
 * same test as the plain ones, which makes an absent member and one of the wrong type look alike.
 * flag is the lenient exception: it converts between types.
 */
#include "base/JsonReaders.h"

#include <algorithm>

#include "base/Text.h"

namespace klaxo::json {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Read like a leading whole number in the C locale; any non-zero digit makes
// it true, so no length of digits can overflow.
bool startsWithNonZeroWhole(std::string_view text) {
  // Skips blanks, one sign and leading zeros, then looks at a single character: " -007" stops at 7
  // and is true, while "+00" runs to the end and is false.
  auto at = std::find_if_not(text.begin(), text.end(), isBlank);
  if (at != text.end() && (*at == '+' || *at == '-')) ++at;
  at = std::find_if(at, text.end(), [](char c) { return c != '0'; });
  return at != text.end() && *at >= '1' && *at <= '9';
}

bool textFlag(std::string_view text) {
  return text::equalsIgnoringCase(text, "yes") || text::equalsIgnoringCase(text, "true") ||
         startsWithNonZeroWhole(text);
}

using TypeTest = bool (Json::*)() const noexcept;

// The value as T when the test says it is one.
template <typename T>
std::optional<T> as(const Json& value, TypeTest is) {
  // The test must come first, since get throws on a type it cannot convert. It is also what keeps
  // a read strict: get<double> alone would accept a boolean.
  if (!(value.*is)()) return std::nullopt;
  return value.get<T>();
}

template <typename T>
std::optional<T> memberAs(const Json& object, std::string_view key, TypeTest is) {
  const auto* found = member(object, key);
  return found ? as<T>(*found, is) : std::nullopt;
}

}  // namespace

// The pointer refers into the given object, so it is good only while that object lives and the
// member is not removed.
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

std::optional<std::string> text(const Json& value) { return as<std::string>(value, &Json::is_string); }

std::optional<std::string> text(const Json& object, std::string_view key) {
  return memberAs<std::string>(object, key, &Json::is_string);
}

std::optional<double> number(const Json& value) { return as<double>(value, &Json::is_number); }

std::optional<double> number(const Json& object, std::string_view key) {
  return memberAs<double>(object, key, &Json::is_number);
}

std::optional<bool> boolean(const Json& value) { return as<bool>(value, &Json::is_boolean); }

std::optional<bool> boolean(const Json& object, std::string_view key) {
  return memberAs<bool>(object, key, &Json::is_boolean);
}

std::optional<bool> flag(const Json& value) {
  // Null counts as false here, whereas boolean() gives none for it.
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return textFlag(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace klaxo::json
