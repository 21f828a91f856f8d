#pragma once

#include <atomic>
#include <vector>

#include "platform/memory/NotificationCenter.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {

// Tells the script when the desktop application becomes active or stops
// being active ("appStateDidChange" with "active" or "background").
class CustomAppState : public platform::ScriptModule {
 public:
  static std::string moduleName() { return "CustomAppState"; }

  ~CustomAppState() override;

  nlohmann::json constantsToExport() override { return {{"initialAppState", "active"}}; }
  std::vector<std::string> supportedEvents() const override { return {"appStateDidChange"}; }
  void startObserving() override;
  void stopObserving() override;

  void applicationDidBecomeActive();
  void applicationDidResignActive();

  bool hasListeners() const { return hasListeners_.load(); }

 private:
  void removeSubscriptions();

  std::atomic<bool> hasListeners_{false};
  std::mutex mutex_;
  std::vector<platform::NotificationCenter::Token> subscriptions_;
};

// The desktop's activation notifications.
inline constexpr const char* kApplicationDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationDidResignActive = "NSApplicationDidResignActiveNotification";

}  // namespace klaxo
