/*
 * Sends state messages to systemd through sd_notify and keeps a repeating watchdog ping going.
 * startWatchdog() queues the first ping(), and each ping queues its successor, with mutex_
 * guarding next_ and stopped_, which the destructor also changes.
 */
#include "platform/linux/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {

// One line: systemd reads the message as NAME=VALUE lines.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

void notify(const std::string& message) {
  // Without NOTIFY_SOCKET the result is 0, so no warning is logged.
  const int sent = sd_notify(0, message.c_str());
  if (sent < 0) Log::warning("Unable to tell systemd " + message.substr(0, message.find('=')) + ".");
}

}  // namespace

SystemdNotifier::SystemdNotifier(Queue& mainQueue) : mainQueue_(mainQueue) {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) interval_ = std::chrono::microseconds(usec);
}

SystemdNotifier::~SystemdNotifier() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  next_.cancel();
}

void SystemdNotifier::ready(const std::string& status) { notify("READY=1\nSTATUS=" + oneLine(status)); }

void SystemdNotifier::status(const std::string& status) { notify("STATUS=" + oneLine(status)); }

void SystemdNotifier::stopping() { notify("STOPPING=1\nSTATUS=Stopping"); }

void SystemdNotifier::startWatchdog() {
  if (!interval_) return;
  std::lock_guard lock(mutex_);
  // A valid next_ means that a ping is already queued, so a second call starts no second chain.
  if (stopped_ || next_.isValid()) return;
  // Microseconds divided by 2e6 are half the interval in seconds: 30000000 gives 15.
  next_ = mainQueue_.postDelayed(Seconds(static_cast<double>(interval_->count()) / 2e6), [this] { ping(); });
}

void SystemdNotifier::ping() {
  notify("WATCHDOG=1");
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  next_ = mainQueue_.postDelayed(Seconds(static_cast<double>(interval_->count()) / 2e6), [this] { ping(); });
}

}  // namespace klaxo::platform::linux_adapter
