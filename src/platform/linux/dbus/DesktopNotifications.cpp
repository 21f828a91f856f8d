/*
 * Shows notifications on the desktop and keeps them in step with a notification server that may be
 * absent, restart or answer late. A notification is stored in shown_ under its key and goes out in
 * a Notify call once the server's capabilities are known; the reply brings the id by which later
 * replacements, closings and incoming signals are matched. A change of owner starts over: it bumps
 * generation_, so that replies to earlier calls are ignored, and resets the ids. order_ holds the
 * keys from oldest to newest and decides what is sent first and what is forgotten first.
 */
#include "platform/linux/dbus/DesktopNotifications.h"

#include <algorithm>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter::dbus {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::uint32_t kClosedBecauseExpired = 1;

MethodTarget method(const char* member) { return MethodTarget{kService, kPath, kInterface, member}; }

// Body markup is a capability: a server that has it reads <, > and & as
// markup, so a text from the server would otherwise bring links and tags.
std::string escapedMarkup(const std::string& text) {
  // Each source character is looked at once, so the & of an entity just added is not escaped a
  // second time.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Adds one {key: variant} entry to the open a{sv} array. The first negative result skips the
// remaining steps and is returned. Value has to be what sd-bus reads for type: an int for "b", a
// const char* for "s".
template <typename Value>
int appendHint(sd_bus_message* message, const char* key, const char* type, Value value) {
  int result = sd_bus_message_open_container(message, 'e', "sv");
  if (result >= 0) result = sd_bus_message_append(message, "s", key);
  if (result >= 0) result = sd_bus_message_open_container(message, 'v', type);
  if (result >= 0) result = sd_bus_message_append(message, type, value);
  if (result >= 0) result = sd_bus_message_close_container(message);
  if (result >= 0) result = sd_bus_message_close_container(message);
  return result;
}

// The texts of an "as" reply; none when it is something else.
std::optional<std::vector<std::string>> readTexts(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, 'a', "s") < 0) return std::nullopt;
  std::vector<std::string> texts;
  const char* text = nullptr;
  // Zero ends the loop at the end of the array, while a negative value means a malformed reply and
  // discards what was read. Each text is copied, because the pointer belongs to the message.
  int read = 0;
  while ((read = sd_bus_message_read(reply, "s", &text)) > 0) texts.emplace_back(text);
  if (read < 0 || sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  return texts;
}

}  // namespace

DesktopNotifications::DesktopNotifications(BusConnection& bus, ActionHandler onAction,
                                           DesktopNotificationsOptions options)
    : bus_(bus), onAction_(std::move(onAction)), options_(std::move(options)) {
  // Both signal subscriptions exist before an owner is known; until then owner_ is empty and
  // sentBy turns their signals away.
  actionInvoked_ = bus_.subscribe(SignalMatch{kPath, kInterface, "ActionInvoked"},
                                  [this](sd_bus_message* signal) { onActionInvoked(signal); });
  closed_ = bus_.subscribe(SignalMatch{kPath, kInterface, "NotificationClosed"},
                           [this](sd_bus_message* signal) { onClosed(signal); });
  ownerWatch_ = bus_.watchOwner(kService, [this](const std::string& owner) { ownerChanged(owner); });
}

// Replies still due hold a weak_ptr to alive_ and test it before touching this object; it expires
// as the members are destroyed. The signal and owner handlers hold a bare this and rely on their
// subscriptions, which are members and end here too.
DesktopNotifications::~DesktopNotifications() { *alive_ = false; }

void DesktopNotifications::ownerChanged(const std::string& owner) {
  // A repeat of the same owner changes nothing once its capabilities are known. If they are not
  // known yet, the steps below run again and ask anew.
  if (owner == owner_ && (ready_ || owner.empty())) return;
  ++generation_;
  owner_ = owner;
  ready_ = false;
  capabilities_.clear();
  information_ = nullptr;
  // The old server's notifications went with it: what is urgent, and an
  // alert still waiting for its answer, is shown again; the rest is
  // forgotten; what waited still waits.
  for (auto it = shown_.begin(); it != shown_.end();) {
    Shown& entry = it->second;
    // An id other than 0 means the old server had shown it. Such an entry survives only if it is
    // urgent or resident; one without an id was never confirmed and is kept, unless it was
    // withdrawn in the meantime.
    const bool delivered = entry.id != 0;
    entry.id = 0;
    entry.sending = false;
    entry.resend = false;
    if ((delivered && !entry.notification.urgent && !entry.notification.resident) || entry.withdrawn) {
      std::erase(order_, it->first);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  if (owner.empty()) {
    Log::info("No desktop notification server; notifications wait for one.");
    return;
  }
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(method("GetCapabilities"), {}, options_.callTimeout,
            [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
              // The weak_ptr is tested first, since generation_ can only be read while the object
              // lives. A different generation means that the owner has changed since the call.
              if (alive.expired() || generation != generation_) return;
              std::optional<std::vector<std::string>> capabilities;
              if (!error) capabilities = readTexts(reply);
              if (!capabilities) {
                Log::warning("The notification server did not tell its capabilities (" +
                             (error ? error->message : std::string("not a list of texts")) +
                             "); showing notifications without buttons.");
                // An empty list counts as an answer: the server becomes ready, with plain text
                // bodies and no buttons, and the waiting notifications are not held back.
                capabilities.emplace();
              }
              serverReady(std::move(*capabilities));
            });
}

void DesktopNotifications::serverReady(std::vector<std::string> capabilities) {
  capabilities_ = std::move(capabilities);
  // From here on show() sends at once. It has to wait for the capabilities because they decide the
  // body's escaping and whether actions are sent.
  ready_ = true;
  information_ =
      nlohmann::json{{"capabilities", capabilities_}, {"name", nullptr}, {"vendor", nullptr}, {"version", nullptr}};
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(method("GetServerInformation"), {}, options_.callTimeout,
            [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
              // On an error the name, vendor and version stay null; the notifications do not
              // depend on this answer.
              if (alive.expired() || generation != generation_ || error) return;
              const char* name = nullptr;
              const char* vendor = nullptr;
              const char* version = nullptr;
              const char* protocolVersion = nullptr;
              if (sd_bus_message_read(reply, "ssss", &name, &vendor, &version, &protocolVersion) < 0) return;
              information_["name"] = name;
              information_["vendor"] = vendor;
              information_["version"] = version;
              Log::info(std::string("Desktop notifications go to ") + name + " " + version + ".");
            });
  // The loop runs over a copy of the keys, so a change to order_ cannot invalidate it; send()
  // ignores a key that has gone from shown_.
  std::vector<std::string> waiting(order_.begin(), order_.end());
  for (const auto& key : waiting) send(key);
}

void DesktopNotifications::show(DesktopNotification notification) {
  const std::string key = notification.key;
  // An existing entry keeps its id and its sending flag, which lets the new content replace what
  // is on screen. Clearing withdrawn revives a key that was withdrawn while its Notify was on its
  // way.
  auto& entry = shown_[key];
  entry.notification = std::move(notification);
  entry.withdrawn = false;
  // Removing the key first keeps it in order_ once and moves a notification shown again to the
  // newest place. With maximumKept at 32, a 33rd key pushes out the front one.
  std::erase(order_, key);
  order_.push_back(key);
  while (order_.size() > options_.maximumKept) {
    Log::warning("Too many notifications kept; forgetting " + order_.front() + ".");
    shown_.erase(order_.front());
    order_.pop_front();
  }
  if (ready_) send(key);
}

void DesktopNotifications::send(const std::string& key) {
  auto found = shown_.find(key);
  if (found == shown_.end()) return;
  Shown& entry = found->second;
  // Only one Notify per key is under way at a time. Until the first reply brings the id, a second
  // call could not name what it replaces and would open another notification; the reply handler
  // sends the latest content instead.
  if (entry.sending) {
    entry.resend = true;
    return;
  }
  entry.sending = true;
  const DesktopNotification& notification = entry.notification;
  const bool withActions = offersActions();
  const std::string body = visibleBody(notification);
  // With 0 the server opens a new notification; another id replaces the one already shown.
  const std::uint32_t replaces = entry.id;
  // This captures locals by reference, so it must have run before send() returns. The reply
  // handler below runs later and therefore copies its key and generation.
  auto arguments = [&](sd_bus_message* message) {
    int result = sd_bus_message_append(message, "susss", options_.applicationName.c_str(), replaces,
                                       notification.urgent ? "dialog-warning" : options_.desktopEntry.c_str(),
                                       notification.title.c_str(), body.c_str());
    if (result >= 0) result = sd_bus_message_open_container(message, 'a', "s");
    for (const auto& action : notification.actions) {
      // Without action support the array stays empty, but it is still opened and closed because
      // Notify's signature requires it. Actions go in as a flat list: key, label, key, label.
      if (!withActions || result < 0) break;
      result = sd_bus_message_append(message, "ss", action.key.c_str(), action.label.c_str());
    }
    if (result >= 0) result = sd_bus_message_close_container(message);
    if (result >= 0) result = sd_bus_message_open_container(message, 'a', "{sv}");
    const std::uint8_t urgency = notification.urgent ? 2 : 1;
    if (result >= 0) result = appendHint(message, "urgency", "y", urgency);
    if (result >= 0) result = appendHint(message, "desktop-entry", "s", options_.desktopEntry.c_str());
    if (result >= 0 && notification.urgent) result = appendHint(message, "category", "s", "x-klaxo.alert");
    if (result >= 0 && notification.resident) result = appendHint(message, "resident", "b", 1);
    if (result >= 0) result = sd_bus_message_close_container(message);
    const std::int32_t expiry = notification.urgent ? 0 : -1;  // 0: never, -1: the server's choice
    if (result >= 0) result = sd_bus_message_append(message, "i", expiry);
    return result;
  };
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(method("Notify"), arguments, options_.callTimeout,
            [this, alive, generation, key](sd_bus_message* reply, const std::optional<BusError>& error) {
              if (alive.expired() || generation != generation_) return;
              auto found = shown_.find(key);
              if (found == shown_.end()) return;
              Shown& entry = found->second;
              entry.sending = false;
              std::uint32_t id = 0;
              // An id of 0 counts as a failure, since 0 in Shown::id means that the server has not
              // shown the entry.
              const bool answered = !error && sd_bus_message_read(reply, "u", &id) >= 0 && id != 0;
              if (!answered && entry.withdrawn) {
                shown_.erase(found);
                return;
              }
              if (!answered) {
                // Kept: shown when the next server appears.
                Log::warning("The notification server did not show " + key + ": " +
                             (error ? error->message : std::string("it answered without an id")));
                return;
              }
              // The id is stored before the resend, so that the second Notify replaces the first.
              // If show() changed a key during the call and the reply brings id 7, send() goes out
              // again with 7 as the id to replace.
              entry.id = id;
              // A withdrawal that came during the call is carried out now, and takes precedence
              // over a resend.
              if (entry.withdrawn) {
                shown_.erase(found);
                close(key, id);
              } else if (entry.resend) {
                entry.resend = false;
                send(key);
              }
            });
}

void DesktopNotifications::withdraw(const std::string& key) {
  auto found = shown_.find(key);
  if (found == shown_.end()) return;
  // The key leaves order_ at once, while an entry whose Notify is under way stays in shown_ until
  // the reply. shown_ can thus hold a key that order_ lacks.
  std::erase(order_, key);
  if (found->second.sending) {
    found->second.withdrawn = true;  // closed once the server tells its id
    return;
  }
  const std::uint32_t id = found->second.id;
  // Erasing the entry before the server confirms means that the NotificationClosed which follows
  // finds no key and is ignored.
  shown_.erase(found);
  if (id != 0 && ready_) close(key, id);
}

void DesktopNotifications::close(const std::string& key, std::uint32_t id) {
  bus_.call(
      method("CloseNotification"), [id](sd_bus_message* message) { return sd_bus_message_append(message, "u", id); },
      options_.callTimeout,
      [key](sd_bus_message* /*reply*/, const std::optional<BusError>& error) {
        if (error) Log::warning("The notification server did not close " + key + ": " + error->message);
      });
}

std::optional<std::string> DesktopNotifications::keyOf(std::uint32_t id) const {
  // Entries still waiting have id 0 too, so without this test a signal with id 0 would match one
  // of them.
  if (id == 0) return std::nullopt;
  for (const auto& [key, entry] : shown_) {
    if (entry.id == id && !entry.withdrawn) return key;
  }
  return std::nullopt;
}

void DesktopNotifications::onActionInvoked(sd_bus_message* signal) {
  if (!sentBy(signal, owner_)) return;
  std::uint32_t id = 0;
  const char* action = nullptr;
  if (sd_bus_message_read(signal, "us", &id, &action) < 0) {
    Log::warning("The notification server sent an ActionInvoked that is not (id, action); ignored.");
    return;
  }
  auto key = keyOf(id);
  if (!key) return;  // another application's notification
  const auto& actions = shown_.at(*key).notification.actions;
  const bool offered = std::any_of(actions.begin(), actions.end(), [&](const auto& a) { return a.key == action; });
  if (!offered) {
    Log::warning("The notification server reported an action " + std::string(action) + " that " + *key +
                 " does not offer; ignored.");
    return;
  }
  // key is a copy and shown_ is not used after this call, so the handler may show or withdraw
  // notifications, this one included. The entry stays until the server reports it closed.
  onAction_(*key, action);
}

void DesktopNotifications::onClosed(sd_bus_message* signal) {
  if (!sentBy(signal, owner_)) return;
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(signal, "uu", &id, &reason) < 0) {
    Log::warning("The notification server sent a NotificationClosed that is not (id, reason); ignored.");
    return;
  }
  auto key = keyOf(id);
  if (!key) return;
  Shown& entry = shown_.at(*key);
  if (reason == kClosedBecauseExpired && entry.notification.urgent) {
    // An urgent notification stays until the person closes it.
    entry.id = 0;
    send(*key);
    return;
  }
  shown_.erase(*key);
  std::erase(order_, *key);
}

std::string DesktopNotifications::visibleBody(const DesktopNotification& notification) const {
  const bool markup = std::find(capabilities_.begin(), capabilities_.end(), "body-markup") != capabilities_.end();
  std::string body = notification.body;
  // The hint is added before escaping, so it is escaped along with the body. A blank line
  // separates the two, unless the body is empty.
  if (!offersActions() && !notification.withoutActions.empty()) {
    body += (body.empty() ? "" : "\n\n") + notification.withoutActions;
  }
  return markup ? escapedMarkup(body) : body;
}

bool DesktopNotifications::offersActions() const {
  // False as well while no server is ready, because ownerChanged() empties capabilities_.
  return std::find(capabilities_.begin(), capabilities_.end(), "actions") != capabilities_.end();
}

// Between readiness and the answer to GetServerInformation, the capabilities are filled in while
// the name, vendor and version are null.
nlohmann::json DesktopNotifications::serverStatus() const { return ready_ ? information_ : nlohmann::json(nullptr); }

}  // namespace klaxo::platform::linux_adapter::dbus
