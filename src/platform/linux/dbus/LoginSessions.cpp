/*
 * Turns logind's signals into the lock and sleep callbacks, and keeps the set of session paths
 * that decides whose lock signals count. A change of logind's owner empties that set and fetches
 * it again in two chained calls: GetUser for the user's object path, then that object's Sessions
 * property. SessionNew and SessionRemoved start the same fetch. generation_ ties each reply to the
 * owner it was asked under, so an answer meant for an earlier logind is dropped.
 */
#include "platform/linux/dbus/LoginSessions.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter::dbus {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr auto kTimeout = std::chrono::seconds(10);

// The paths of an a(so) value (id, path), entered at it; none when it is not one.
std::optional<std::set<std::string>> readSessionPaths(sd_bus_message* message) {
  if (sd_bus_message_enter_container(message, 'a', "(so)") < 0) return std::nullopt;
  std::set<std::string> paths;
  const char* id = nullptr;
  const char* path = nullptr;
  int read = 0;
  while ((read = sd_bus_message_read(message, "(so)", &id, &path)) > 0) paths.insert(path);
  // The read gives 0 at the end of the array and a negative value on an error, so a list that
  // breaks off midway gives none rather than part of the sessions.
  if (read < 0 || sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return paths;
}

}  // namespace

LoginSessions::LoginSessions(BusConnection& systemBus, LoginSessionEvents events, uid_t user)
    : bus_(systemBus), events_(std::move(events)), user_(user) {
  // No path is given here because each session is an object of its own; onLock compares the
  // signal's path with sessions_ instead.
  lock_ = bus_.subscribe(SignalMatch{"", kSession, "Lock"}, [this](sd_bus_message* m) { onLock(m, true); });
  unlock_ = bus_.subscribe(SignalMatch{"", kSession, "Unlock"}, [this](sd_bus_message* m) { onLock(m, false); });
  sleep_ = bus_.subscribe(SignalMatch{kManagerPath, kManager, "PrepareForSleep"},
                          [this](sd_bus_message* m) { onPrepareForSleep(m); });
  auto refresh = [this](sd_bus_message* m) {
    if (sentBy(m, owner_)) refreshSessions();
  };
  sessionNew_ = bus_.subscribe(SignalMatch{kManagerPath, kManager, "SessionNew"}, refresh);
  sessionRemoved_ = bus_.subscribe(SignalMatch{kManagerPath, kManager, "SessionRemoved"}, refresh);
  ownerWatch_ = bus_.watchOwner(kLogind, [this](const std::string& owner) { ownerChanged(owner); });
}

LoginSessions::~LoginSessions() { *alive_ = false; }

void LoginSessions::ownerChanged(const std::string& owner) {
  owner_ = owner;
  // Until the new owner has answered, the set stays empty and onLock drops every lock signal.
  sessions_.clear();
  ++generation_;
  if (owner.empty()) {
    Log::info("No logind on the system bus; screen lock and sleep are not followed.");
    return;
  }
  refreshSessions();
}

void LoginSessions::refreshSessions() {
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  // The "u" in the message format takes exactly 32 bits from the variable arguments, hence the
  // fixed-width copy of the uid_t.
  const std::uint32_t user = user_;
  bus_.call(
      MethodTarget{kLogind, kManagerPath, kManager, "GetUser"},
      [user](sd_bus_message* message) { return sd_bus_message_append(message, "u", user); }, kTimeout,
      [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
        // The weak pointer expires with this object, so it has to be tested before generation_,
        // which is a member, is touched.
        if (alive.expired() || generation != generation_) return;
        const char* path = nullptr;
        if (error || sd_bus_message_read(reply, "o", &path) < 0) {
          Log::info("logind knows no sessions of this user" + (error ? " (" + error->message + ")" : std::string()) +
                    ".");
          return;
        }
        const std::string userPath = path;
        bus_.call(
            MethodTarget{kLogind, userPath, "org.freedesktop.DBus.Properties", "Get"},
            [](sd_bus_message* message) {
              return sd_bus_message_append(message, "ss", "org.freedesktop.login1.User", "Sessions");
            },
            kTimeout,
            [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
              if (alive.expired() || generation != generation_ || error) return;
              std::optional<std::set<std::string>> paths;
              // Properties.Get wraps its value in a variant, which has to be entered before the
              // array. If that fails, paths stays empty and ends in the same warning as a
              // malformed array, with sessions_ left as it was.
              if (sd_bus_message_enter_container(reply, 'v', "a(so)") >= 0) paths = readSessionPaths(reply);
              if (!paths) {
                Log::warning("logind answered this user's sessions with something else than a(so); ignored.");
                return;
              }
              sessions_ = std::move(*paths);
            });
      });
}

void LoginSessions::onLock(sd_bus_message* signal, bool locked) {
  if (!sentBy(signal, owner_)) return;
  const char* path = sd_bus_message_get_path(signal);
  if (path == nullptr || sessions_.count(path) == 0) return;  // another user's session
  if (events_.lockChanged) events_.lockChanged(locked);
}

void LoginSessions::onPrepareForSleep(sd_bus_message* signal) {
  if (!sentBy(signal, owner_)) return;
  // sd-bus stores a "b" as a four-byte int; a bool would be too small for it.
  int sleeping = 0;
  if (sd_bus_message_read(signal, "b", &sleeping) < 0) {
    Log::warning("logind sent a PrepareForSleep without a boolean; ignored.");
    return;
  }
  if (events_.sleepChanged) events_.sleepChanged(sleeping != 0);
}

}  // namespace klaxo::platform::linux_adapter::dbus
