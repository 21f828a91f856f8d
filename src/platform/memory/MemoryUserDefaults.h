#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/UserDefaults.h"

namespace klaxo::platform {

// The user-defaults domain held in memory: a JSON object behind a lock.
// synchronize() has nowhere to write and succeeds. The file-backed store
// builds on it.
class MemoryUserDefaults : public UserDefaults {
 public:
  explicit MemoryUserDefaults(nlohmann::json initial = nlohmann::json::object());

  std::optional<nlohmann::json> object(const std::string& key) const override;
  void set(const std::string& key, nlohmann::json value) override;
  void remove(const std::string& key) override;
  nlohmann::json dictionary() const override;
  bool synchronize() override { return true; }
  void setChangeObserver(ChangeObserver observer) override;

 protected:
  // The serialised domain and the change count it reflects.
  std::pair<std::string, std::uint64_t> serialized() const;
  std::uint64_t changeCount() const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json values_;
  std::uint64_t changes_ = 0;
  std::shared_ptr<const ChangeObserver> observer_;
  void notify(const std::string& key, const std::optional<nlohmann::json>& value) const;
};

}  // namespace klaxo::platform
