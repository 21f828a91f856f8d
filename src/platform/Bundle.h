#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace klaxo::platform {

// The main bundle: the information dictionary, the default localized string
// table and resource paths. Immutable after creation; safe from any thread.
class Bundle {
 public:
  virtual ~Bundle() = default;
  // A string entry of the information dictionary, none when missing or not a string.
  virtual std::optional<std::string> infoString(const std::string& key) const = 0;
  // The text for a key of the default string table; a missing key yields the key.
  virtual std::string localizedString(const std::string& key) const = 0;
  // Path of a resource, none when it does not exist.
  virtual std::optional<std::filesystem::path> pathForResource(const std::string& name) const = 0;
  virtual std::filesystem::path resourcesDirectory() const = 0;
};

}  // namespace klaxo::platform
