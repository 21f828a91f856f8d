#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Scheduler.h"

namespace klaxo::platform::linux_adapter {

// Tells systemd how the service is, when it started the host as a notify
// service (NOTIFY_SOCKET set); does nothing otherwise. The watchdog pings
// come from the main queue, so a stuck main queue stops them and systemd
// restarts the host.
class SystemdNotifier {
 public:
  explicit SystemdNotifier(Queue& mainQueue);
  ~SystemdNotifier();
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  // The launch has finished; status is what `systemctl status` shows.
  void ready(const std::string& status);
  void status(const std::string& status);
  // The host is stopping. Any thread (the stop-signal thread).
  void stopping();

  // The watchdog interval systemd asked for (WATCHDOG_USEC), none without one.
  std::optional<std::chrono::microseconds> watchdogInterval() const { return interval_; }
  // Pings at half the interval from now on, as long as the notifier lives.
  void startWatchdog();

 private:
  void ping();

  Queue& mainQueue_;
  std::optional<std::chrono::microseconds> interval_;
  std::mutex mutex_;
  DelayedTask next_;
  bool stopped_ = false;
};

}  // namespace klaxo::platform::linux_adapter
