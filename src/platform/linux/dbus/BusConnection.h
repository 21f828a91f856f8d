#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace asio {
class io_context;
}

namespace klaxo::platform {
class Queue;
}

namespace klaxo::platform::linux_adapter::dbus {

// The error a call ended with: its D-Bus name ("org.freedesktop.DBus.Error.NoReply"
// for a timeout) and its text.
struct BusError {
  std::string name;
  std::string message;
};

// Where a method call goes.
struct MethodTarget {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
};

// A signal to listen for; an empty path matches every path. The sender is not
// part of the match: a well-known name's owner changes, so handlers compare
// the sender with the owner they follow (see BusConnection::watchOwner).
struct SignalMatch {
  std::string path;
  std::string interface;
  std::string member;
};

// Ends a subscription when dropped.
class BusSubscription {
 public:
  BusSubscription() = default;
  explicit BusSubscription(sd_bus_slot* slot) : slot_(slot) {}
  bool isActive() const { return slot_ != nullptr; }

 private:
  struct Unref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };
  std::unique_ptr<sd_bus_slot, Unref> slot_;
};

// One connection to a message bus, driven by the main queue's Asio loop: the
// bus's descriptor and its next timeout are watched there, so nothing runs on
// a thread of its own and an idle connection wakes nobody. Every handler runs
// on the main queue (marked as its task); every method is for the main queue
// only. Every call has a timeout: a peer that never answers costs that long
// and ends in a BusError, never a stuck queue.
class BusConnection {
 public:
  using Microseconds = std::chrono::microseconds;
  // Adds the call's arguments; a negative errno when they do not fit.
  using Arguments = std::function<int(sd_bus_message* message)>;
  // The reply (read it before returning), or the error with no reply.
  using ReplyHandler = std::function<void(sd_bus_message* reply, const std::optional<BusError>& error)>;
  using SignalHandler = std::function<void(sd_bus_message* signal)>;
  // The name's owner (a unique name), or empty when it has none.
  using OwnerHandler = std::function<void(const std::string& owner)>;

  // The session bus: the one DBUS_SESSION_BUS_ADDRESS names, else the user's.
  // With an address, that bus. The connection, or why there is none.
  static std::variant<std::unique_ptr<BusConnection>, std::string> openSession(
      asio::io_context& context, const Queue& mainQueue, const std::string& description,
      const std::optional<std::string>& address = std::nullopt);
  // The system bus: the one DBUS_SYSTEM_BUS_ADDRESS names, else the machine's.
  static std::variant<std::unique_ptr<BusConnection>, std::string> openSystem(asio::io_context& context,
                                                                              const Queue& mainQueue,
                                                                              const std::string& description);

  struct State;
  // Made by openSession.
  explicit BusConnection(std::shared_ptr<State> state);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Sends a method call; handler runs once, with the reply or the error.
  void call(const MethodTarget& target, const Arguments& arguments, Microseconds timeout, ReplyHandler handler);
  // Calls handler for each matching signal until the subscription is dropped.
  BusSubscription subscribe(const SignalMatch& match, SignalHandler handler);
  // Calls handler with the name's current owner, and again at every change.
  BusSubscription watchOwner(const std::string& name, OwnerHandler handler);
  // Claims a well-known name for this connection, without queueing for it.
  // None once owned, else why not (another connection owns it, say).
  std::optional<std::string> requestName(const std::string& name, Microseconds timeout);
  // Serves an interface's methods on path (see sd_bus_add_object_vtable).
  BusSubscription serve(const std::string& path, const std::string& interface, const sd_bus_vtable* table,
                        void* context);

  std::string uniqueName() const;
  // False once the bus has hung up; calls then fail at once.
  bool isConnected() const;

  sd_bus* raw() const;

 private:
  std::shared_ptr<State> state_;
};

// The error of a failed sd-bus step, as a BusError.
BusError errnoError(int negativeErrno, const std::string& what);

// Whether message comes from owner (a unique name a client follows with
// watchOwner); false while there is none. Anyone on a bus can send a signal
// with a well-known service's path and interface.
bool sentBy(sd_bus_message* message, const std::string& owner);

// Reads a variant holding one basic value of type ("u", "d", "b", "s") into
// value; false, with the variant skipped, when it holds something else.
template <typename Value>
bool readVariant(sd_bus_message* message, const char* type, Value& value) {
  if (sd_bus_message_enter_container(message, 'v', type) <= 0) {
    sd_bus_message_skip(message, "v");
    return false;
  }
  const bool read = sd_bus_message_read_basic(message, type[0], &value) > 0;
  return sd_bus_message_exit_container(message) >= 0 && read;
}

}  // namespace klaxo::platform::linux_adapter::dbus
