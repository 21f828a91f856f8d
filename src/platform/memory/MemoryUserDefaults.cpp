#include "platform/memory/MemoryUserDefaults.h"

namespace klaxo::platform {

MemoryUserDefaults::MemoryUserDefaults(nlohmann::json initial) : values_(std::move(initial)) {
  if (!values_.is_object()) values_ = nlohmann::json::object();
}

std::optional<nlohmann::json> MemoryUserDefaults::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

void MemoryUserDefaults::set(const std::string& key, nlohmann::json value) {
  std::shared_ptr<const ChangeObserver> observer;
  // Copied only when someone needs the value after the lock is released.
  std::optional<nlohmann::json> observed;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
    if (observer) observed = value;
    values_[key] = std::move(value);
    ++changes_;
  }
  if (observer) (*observer)(key, *observed);
}

void MemoryUserDefaults::remove(const std::string& key) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    removed = values_.erase(key) > 0;
    if (removed) ++changes_;
  }
  if (removed) notify(key, std::nullopt);
}

void MemoryUserDefaults::setChangeObserver(ChangeObserver observer) {
  auto shared = observer ? std::make_shared<const ChangeObserver>(std::move(observer)) : nullptr;
  std::lock_guard lock(mutex_);
  observer_ = std::move(shared);
}

void MemoryUserDefaults::notify(const std::string& key, const std::optional<nlohmann::json>& value) const {
  std::shared_ptr<const ChangeObserver> observer;
  {
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) (*observer)(key, value);
}

nlohmann::json MemoryUserDefaults::dictionary() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::pair<std::string, std::uint64_t> MemoryUserDefaults::serialized() const {
  std::lock_guard lock(mutex_);
  // Compact: indentation grows with depth, and a deeply nested value would
  // multiply the file's size. Invalid UTF-8 that a caller stored must not
  // make the save throw.
  return {values_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), changes_};
}

std::uint64_t MemoryUserDefaults::changeCount() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace klaxo::platform
