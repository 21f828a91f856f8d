#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace klaxo::platform {

// In-process named notifications. Observers run synchronously on the posting
// thread, in the order they were added. Safe from any thread; an observer may
// add or remove observers while it runs.
class NotificationCenter {
 public:
  using Observer = std::function<void(const std::string& name, const nlohmann::json& userInfo)>;
  using Token = std::uint64_t;

  Token addObserver(const std::string& name, Observer observer);
  void removeObserver(Token token);
  void post(const std::string& name, const nlohmann::json& userInfo = nullptr);

 private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  mutable std::mutex mutex_;
  std::map<Token, Entry> observers_;
  Token nextToken_ = 1;
};

}  // namespace klaxo::platform
