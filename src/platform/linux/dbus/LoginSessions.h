#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/linux/dbus/BusConnection.h"

namespace klaxo::platform::linux_adapter::dbus {

// What logind tells about this user's sessions and the machine's sleep.
struct LoginSessionEvents {
  std::function<void(bool locked)> lockChanged;     // a session of this user locked or unlocked
  std::function<void(bool sleeping)> sleepChanged;  // true: about to suspend; false: resumed
};

// logind (org.freedesktop.login1, system bus): screen lock and unlock of
// this user's sessions, and suspend and resume. Only signals from logind's
// current owner count, and a lock only for a session of this user. Follows
// logind as it restarts. Main queue only.
class LoginSessions {
 public:
  LoginSessions(BusConnection& systemBus, LoginSessionEvents events, uid_t user);
  ~LoginSessions();
  LoginSessions(const LoginSessions&) = delete;
  LoginSessions& operator=(const LoginSessions&) = delete;

  // The session paths of this user logind named last.
  const std::set<std::string>& sessions() const { return sessions_; }

 private:
  void ownerChanged(const std::string& owner);
  void refreshSessions();
  void onLock(sd_bus_message* signal, bool locked);
  void onPrepareForSleep(sd_bus_message* signal);

  BusConnection& bus_;
  LoginSessionEvents events_;
  uid_t user_;
  std::string owner_;
  std::set<std::string> sessions_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  BusSubscription lock_;
  BusSubscription unlock_;
  BusSubscription sleep_;
  BusSubscription sessionNew_;
  BusSubscription sessionRemoved_;
  BusSubscription ownerWatch_;
};

}  // namespace klaxo::platform::linux_adapter::dbus
