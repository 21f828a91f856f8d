#pragma once

#include <memory>
#include <optional>
#include <string>

#include "preferences/TransientDomain.h"

namespace klaxo {

// The session response of the server. It has no equality of its own: two
// sessions are the same only when they are the same object, so it is handled
// through shared pointers and never compared by value.
struct TransientSession {
  std::shared_ptr<TransientDomain> domain;
  bool isDomainsEnabled = false;
  bool isOstra = false;
  std::optional<std::string> userId;
  std::optional<std::string> name;
  std::optional<std::string> email;

  bool operator==(const TransientSession&) const = delete;
};

}  // namespace klaxo
