#include "records/RecordFields.h"

#include "base/Text.h"

namespace klaxo {

bool RecordFields::equal(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

std::uint64_t RecordFields::hash(const std::optional<std::string>& text) {
  if (!text) return 0;
  // FNV-1a: stable across runs and builds, unlike std::hash, so hashes in
  // logs can be compared between sessions.
  std::uint64_t value = 14695981039346656037ULL;
  for (unsigned char c : *text) {
    value ^= c;
    value *= 1099511628211ULL;
  }
  return value;
}

std::string RecordFields::describe(const std::optional<std::string>& text) { return text::orNull(text); }

}  // namespace klaxo
