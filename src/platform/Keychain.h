#pragma once

#include <optional>
#include <string>

namespace klaxo::platform {

// Secret items by name (the OAuth client's archived authorization).
// Thread safety: every method may be called from any thread.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's bytes, none when there is no such item or it cannot be read.
  virtual std::optional<std::string> read(const std::string& item) const = 0;
  // False when the item could not be written (the old one is then kept).
  virtual bool write(const std::string& item, const std::string& data) = 0;
  // True when the item is gone afterwards (also when there was none).
  virtual bool remove(const std::string& item) = 0;
};

}  // namespace klaxo::platform
