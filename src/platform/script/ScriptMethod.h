#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

namespace klaxo::platform {

using Resolve = std::function<void(nlohmann::json value)>;
// The script's error object of a rejection carries the error's domain, code
// and user info; its description stays native.
using Reject = std::function<void(const std::string& code, const std::string& message, const Error& error)>;

// The kinds of value an exported method takes. The bridge checks every
// argument against its kind before the method runs, so a method body reads
// its arguments without checking them again.
enum class ArgumentKind {
  Any,           // any value; the method reads it itself (a configuration, say)
  Text,          // a string
  TextOrNull,    // a string, or null for none
  Boolean,       // true or false
  Flag,          // read as the platform reads a boolean: a boolean, a number, a text or null, not an array or object
  ObjectOrNull,  // an object, or null for an empty one
  Count,         // a whole number from 0 to the largest signed 64-bit one
};

struct Argument {
  // NOLINTNEXTLINE(google-explicit-constructor): declared in lists of braces
  Argument(std::string name, ArgumentKind kind = ArgumentKind::Any, std::string description = {})
      : name(std::move(name)), kind(kind), description(std::move(description)) {}

  std::string name;  // as the script's documentation names it
  ArgumentKind kind;
  // How a refusal names it ("The tracking event id"); the name when empty.
  std::string description;
};

// Where the bridge runs a method: on the module's own serial queue, or on
// the main queue for methods that drive the engine, the authorization or
// the user interface.
enum class MethodQueue { Module, Main };

// How a method answers an argument of the wrong kind: with its own code,
// message and error object. reason names the argument and what is wrong.
using Refusal = std::function<void(const Reject& reject, const std::string& reason)>;

// Refuses with the host's "E_INVALID_ARGUMENT" (domain "klaxo.host"); the
// message is the given one, or the reason when none is given.
Refusal invalidArgument(std::string message = {});

// Everything the bridge knows of one exported method.
struct MethodDeclaration {
  std::vector<Argument> arguments{};
  MethodQueue queue = MethodQueue::Module;
  Refusal refuse{};  // none: invalidArgument()
};

// Why value is not of argument's kind, or none when it is.
std::optional<std::string> refusalReason(const Argument& argument, const nlohmann::json& value);

// The kind as the documentation's method table names it.
std::string kindName(ArgumentKind kind);

}  // namespace klaxo::platform
