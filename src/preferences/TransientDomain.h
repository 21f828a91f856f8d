#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace klaxo {

// A domain of the user's organisation, as the server's session and domain
// lists carry it.
struct TransientDomain {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> namePath;

  // The same object, or both ids present and equal. Two domains without ids
  // are never equal.
  bool isEqual(const TransientDomain* other) const;
  std::size_t hash() const;
};

}  // namespace klaxo
