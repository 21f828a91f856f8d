/*
 * Keeps observers in a map keyed by increasing tokens, so walking the map gives the order of
 * addition; posting works on a snapshot of it.
 */
#include "platform/memory/NotificationCenter.h"

#include <vector>

namespace klaxo::platform {

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lock(mutex_);
  Token token = nextToken_++;
  observers_.emplace(token, Entry{name, std::move(observer)});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  // An unknown or already removed token has no effect.
  observers_.erase(token);
}

void NotificationCenter::post(const std::string& name, const nlohmann::json& userInfo) {
  // Copy the matching observers so that they run without the lock held.
  std::vector<std::pair<Token, Observer>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == name) matching.emplace_back(token, entry.observer);
    }
  }
  for (const auto& [token, observer] : matching) {
    bool stillObserving = false;
    {
      std::lock_guard lock(mutex_);
      // Checked again before each call, so an observer removed by an earlier one is skipped. One
      // added during the post waits for the next.
      stillObserving = observers_.count(token) > 0;
    }
    if (stillObserving) observer(name, userInfo);
  }
}

}  // namespace klaxo::platform
