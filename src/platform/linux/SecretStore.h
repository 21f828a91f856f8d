#pragma once

#include <optional>
#include <string>

namespace klaxo::platform::linux_adapter {

// What the desktop's secret store answered.
struct SecretAnswer {
  enum class State {
    Done,         // stored, found (value), or removed
    NotFound,     // the store is open and has no such item
    Locked,       // the store is there but locked: nothing can be read or written now
    Unavailable,  // no store (no session bus, no provider, no collection) or no answer in time
  };
  State state = State::Unavailable;
  std::optional<std::string> value;
  std::string reason;  // why it is unavailable
};

// The desktop's store of secrets, by item name. Calls may block (at most the
// store's timeout); any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretAnswer lookup(const std::string& item) = 0;
  virtual SecretAnswer store(const std::string& item, const std::string& data) = 0;
  virtual SecretAnswer clear(const std::string& item) = 0;
};

}  // namespace klaxo::platform::linux_adapter
