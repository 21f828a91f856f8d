#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klaxo {

// The field rules shared by the plain server records: how an optional text
// compares, hashes and prints.
class RecordFields {
 public:
  RecordFields() = delete;

  // Both absent, or both present with the same text.
  static bool equal(const std::optional<std::string>& a, const std::optional<std::string>& b);
  // A stable 64-bit hash of the text (FNV-1a); 0 for an absent text. The
  // empty text hashes to a non-zero value, so "" and absent differ.
  static std::uint64_t hash(const std::optional<std::string>& text);
  // The text, or "(null)" for an absent text, as the platform prints none.
  static std::string describe(const std::optional<std::string>& text);
};

}  // namespace klaxo
