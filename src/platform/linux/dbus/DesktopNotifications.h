#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/dbus/BusConnection.h"

namespace klaxo::platform::linux_adapter::dbus {

// One notification as we ask the desktop to show it. The key is ours: showing
// a key again replaces what that key shows, and a click answers with it.
struct DesktopNotification {
  struct Action {
    std::string key;  // "default" is a click on the notification itself
    std::string label;
  };
  std::string key;
  std::string title;
  std::string body;
  std::vector<Action> actions;
  // What to do instead, added to the body when the server offers no buttons.
  std::string withoutActions;
  // Critical urgency, never expiring: shown through do-not-disturb where the
  // desktop allows it, and shown again when the desktop lets it expire.
  bool urgent = false;
  // Stays after an action (a prompt with several answers).
  bool resident = false;
};

struct DesktopNotificationsOptions {
  std::string applicationName = "Klaxo";
  std::string desktopEntry = "klaxo";
  std::chrono::microseconds callTimeout = std::chrono::seconds(10);
  // Notifications kept (waiting for a server, or shown and still open); the
  // oldest are forgotten beyond this.
  std::size_t maximumKept = 32;
};

// The desktop's notification server (org.freedesktop.Notifications) as one
// client: follows the server as it comes and goes, keeps notifications while
// there is none and shows them when one appears, shows the urgent and the
// resident ones again after a server restart (their old ids are gone with it), and reports clicks
// and actions of our own notifications only. Main queue only.
class DesktopNotifications {
 public:
  // The notification's key and the action's key ("default" for a click).
  using ActionHandler = std::function<void(const std::string& key, const std::string& action)>;

  DesktopNotifications(BusConnection& bus, ActionHandler onAction, DesktopNotificationsOptions options = {});
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(DesktopNotification notification);
  // Closes what key shows (or forgets it while it waits).
  void withdraw(const std::string& key);

  // The server in use: {"name", "vendor", "version", "capabilities"}, or null.
  nlohmann::json serverStatus() const;
  bool offersActions() const;

 private:
  struct Shown {
    DesktopNotification notification;
    std::uint32_t id = 0;    // the server's, 0 until it answered
    bool sending = false;    // a Notify is on its way
    bool resend = false;     // changed while it was on its way
    bool withdrawn = false;  // closed while its Notify was on its way
  };

  void ownerChanged(const std::string& owner);
  void serverReady(std::vector<std::string> capabilities);
  void send(const std::string& key);
  void close(const std::string& key, std::uint32_t id);
  void onActionInvoked(sd_bus_message* signal);
  void onClosed(sd_bus_message* signal);
  std::string visibleBody(const DesktopNotification& notification) const;
  std::optional<std::string> keyOf(std::uint32_t id) const;

  BusConnection& bus_;
  ActionHandler onAction_;
  DesktopNotificationsOptions options_;
  std::string owner_;
  bool ready_ = false;  // capabilities known for the current owner
  std::vector<std::string> capabilities_;
  nlohmann::json information_;
  std::map<std::string, Shown> shown_;
  std::deque<std::string> order_;  // keys, oldest first
  // Bumped at every owner change, so late answers of an old server are dropped.
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  BusSubscription actionInvoked_;
  BusSubscription closed_;
  BusSubscription ownerWatch_;
};

}  // namespace klaxo::platform::linux_adapter::dbus
