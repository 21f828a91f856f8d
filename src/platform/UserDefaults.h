#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace klaxo::platform {

// The standard user-defaults domain: a map of keys to JSON values of any type.
// Thread safety: single reads and writes are serialised; callers that do
// read-modify-write sequences must serialise those themselves.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
  virtual void set(const std::string& key, nlohmann::json value) = 0;
  virtual void remove(const std::string& key) = 0;
  // A snapshot of the whole domain.
  virtual nlohmann::json dictionary() const = 0;
  // Writes pending changes durably; false when the write failed (logged).
  virtual bool synchronize() = 0;

  // Told of every change (the value, or none when removed), on the writing
  // thread after the change is visible. One observer: the script host's
  // settings module, which mirrors the domain to the script.
  using ChangeObserver = std::function<void(const std::string& key, const std::optional<nlohmann::json>& value)>;
  virtual void setChangeObserver(ChangeObserver observer) = 0;
};

}  // namespace klaxo::platform
