/*
 * Keeps items in a map behind a mutex, with a switch that makes writes fail on demand.
 */
#pragma once

#include <map>
#include <mutex>

#include "platform/Keychain.h"

namespace klaxo::platform {

// Keychain items held in memory (tests).
class MemoryKeychain : public Keychain {
 public:
  std::optional<std::string> read(const std::string& item) const override {
    std::lock_guard lock(mutex_);
    auto found = items_.find(item);
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  bool write(const std::string& item, const std::string& data) override {
    std::lock_guard lock(mutex_);
    // A refused write leaves the item's earlier value in place.
    if (writesFail_) return false;
    items_[item] = data;
    return true;
  }
  // Makes every later write fail, as a full disk would.
  void setWritesFail(bool fail) {
    std::lock_guard lock(mutex_);
    writesFail_ = fail;
  }
  // Succeeds for an absent item too, and the write-failure switch does not affect it.
  bool remove(const std::string& item) override {
    std::lock_guard lock(mutex_);
    items_.erase(item);
    return true;
  }

 private:
  // Mutable so that the const read can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  bool writesFail_ = false;
};

}  // namespace klaxo::platform
