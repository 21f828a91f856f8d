/*
 * Runs an sd-bus connection on an asio loop, so that replies and signals reach their handlers from
 * there. State holds the bus, its descriptor and one timer: arm() asks sd-bus what it waits for, a
 * wake-up leads to process(), and process() drains the bus and arms again. Calls and subscriptions
 * hand a heap-allocated handler to an sd-bus slot, which frees it. Code that makes sd-bus read or
 * queue something outside process() has to follow with arm() or processSoon(), or the loop may not
 * notice. A failure in sd-bus ends the cycle through hangUp(), for good.
 */
#include "platform/linux/dbus/BusConnection.h"

#include <poll.h>
#include <time.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cstring>

#include "platform/QueueTracking.h"
#include "platform/Scheduler.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter::dbus {
namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// sd_bus_get_timeout() reports an absolute CLOCK_MONOTONIC time in microseconds, so the current
// time must come from the same clock and unit.
std::uint64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

// A handler handed to sd-bus as a slot's userdata; the slot frees it.
template <typename Handler>
void freeHandler(void* userdata) {
  std::unique_ptr<Handler> owned(static_cast<Handler*>(userdata));
}

// Call only once registration has succeeded: before that the unique_ptr must stay the owner, so
// that a failed registration still frees the handler. The callback is set before release(),
// leaving no moment without an owner.
template <typename Handler>
void attach(sd_bus_slot* slot, std::unique_ptr<Handler> handler) {
  sd_bus_slot_set_destroy_callback(slot, &freeHandler<Handler>);
  [[maybe_unused]] Handler* released = handler.release();  // now the slot's
}

std::optional<BusError> errorOf(sd_bus_message* reply) {
  if (sd_bus_message_is_method_error(reply, nullptr) == 0) return std::nullopt;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  BusError failure{"org.freedesktop.DBus.Error.Failed", "the call failed"};
  if (error != nullptr && error->name != nullptr) failure.name = error->name;
  if (error != nullptr && error->message != nullptr) failure.message = error->message;
  return failure;
}

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
  auto& handler = *static_cast<BusConnection::ReplyHandler*>(userdata);
  auto failure = errorOf(reply);
  // A handler gets either a reply or an error; on failure the message pointer is null.
  handler(failure ? nullptr : reply, failure);
  return 0;
}

int onSignal(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
  (*static_cast<BusConnection::SignalHandler*>(userdata))(signal);
  return 0;
}

// An owner handler, shared with the first answer so that the answer finds
// it gone once the subscription is dropped.
struct OwnerWatch {
  std::shared_ptr<BusConnection::OwnerHandler> handler;
};

int onOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  // An unreadable signal is dropped. In a good one, after is empty when the name has lost its
  // owner.
  if (sd_bus_message_read(signal, "sss", &name, &before, &after) < 0) return 0;
  (*static_cast<OwnerWatch*>(userdata)->handler)(after);
  return 0;
}

}  // namespace

bool sentBy(sd_bus_message* message, const std::string& owner) {
  const char* sender = sd_bus_message_get_sender(message);
  // An empty owner matches no message, so a service without an owner has no accepted sender.
  return !owner.empty() && sender != nullptr && owner == sender;
}

BusError errnoError(int negativeErrno, const std::string& what) {
  return BusError{"org.freedesktop.DBus.Error.Failed", what + ": " + std::strerror(-negativeErrno)};
}

// Kept in a shared_ptr so that pending asio callbacks can hold it weakly and find it gone, while
// process() can hold it strongly for the length of a run.
struct BusConnection::State : std::enable_shared_from_this<State> {
  State(asio::io_context& context, const Queue& mainQueue, sd_bus* connection)
      : descriptor(context), timer(context), main(mainQueue), bus(connection) {}
  ~State() {
    // The descriptor is the bus's own: it closes it.
    if (descriptor.is_open()) descriptor.release();
    sd_bus_flush_close_unref(bus);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Waits for what the bus wants next: input, room to write, its timeout.
  void arm() {
    if (!connected) return;
    const int events = sd_bus_get_events(bus);
    if (events < 0) return hangUp(events);
    std::weak_ptr<State> weak = weak_from_this();
    // The flags keep one wait per direction outstanding, however often arm() runs before it
    // completes.
    if ((events & POLLIN) != 0 && !waitingToRead) {
      waitingToRead = true;
      descriptor.async_wait(asio::posix::descriptor_base::wait_read, [weak](const std::error_code& error) {
        if (auto self = weak.lock()) self->woken(self->waitingToRead, error);
      });
    }
    if ((events & POLLOUT) != 0 && !waitingToWrite) {
      waitingToWrite = true;
      descriptor.async_wait(asio::posix::descriptor_base::wait_write, [weak](const std::error_code& error) {
        if (auto self = weak.lock()) self->woken(self->waitingToWrite, error);
      });
    }
    std::uint64_t deadline = UINT64_MAX;
    if (sd_bus_get_timeout(bus, &deadline) < 0) deadline = UINT64_MAX;
    // The timer already stands at this deadline, so it is left running.
    if (deadline == timerDeadline) return;
    timerDeadline = deadline;
    timer.cancel();
    if (deadline == UINT64_MAX) return;  // nothing pending: no wake-up
    const std::uint64_t now = monotonicMicroseconds();
    // A deadline already past gives a zero wait, so expiry comes through the loop at once; the
    // plain unsigned difference would wrap round to a huge one.
    timer.expires_after(std::chrono::microseconds(deadline > now ? deadline - now : 0));
    timer.async_wait([weak](const std::error_code& error) {
      // Cancelling the timer for a new deadline ends the old wait with an error, which must not
      // touch timerDeadline.
      if (error) return;
      if (auto self = weak.lock()) {
        // Cleared so that arm() sets the timer again even if sd-bus reports the same deadline.
        self->timerDeadline = UINT64_MAX;
        self->process();
      }
    });
  }

  void woken(bool& waiting, const std::error_code& error) {
    // Cleared even on error, and before process(), whose arm() would otherwise skip the new wait.
    waiting = false;
    if (error) return;
    process();
  }

  // Handles everything the bus has for us, then waits again.
  void process() {
    CurrentQueueScope scope(&main);
    auto keep = shared_from_this();  // a handler may drop the connection's owner
    for (;;) {
      // One call handles at most one message, hence the loop until 0 says that nothing is left.
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) return hangUp(processed);
      if (processed == 0) break;
    }
    arm();
  }

  void hangUp(int negativeErrno) {
    // Logs and cancels once; with connected false, arm() starts no further waits.
    if (!connected) return;
    connected = false;
    Log::warning("The message bus connection ended: " + std::string(std::strerror(-negativeErrno)));
    timer.cancel();
    descriptor.cancel();
  }

  // Runs process() soon on the loop (after sd-bus read or queued on its own).
  void processSoon() {
    std::weak_ptr<State> weak = weak_from_this();
    asio::post(descriptor.get_executor(), [weak] {
      if (auto self = weak.lock()) self->process();
    });
  }

  asio::posix::stream_descriptor descriptor;
  asio::steady_timer timer;
  const Queue& main;
  sd_bus* bus;
  bool waitingToRead = false;
  bool waitingToWrite = false;
  std::uint64_t timerDeadline = UINT64_MAX;
  bool connected = true;
};

namespace {

// The opened bus on the loop, or why there is none.
std::variant<std::unique_ptr<BusConnection>, std::string> onLoop(asio::io_context& context, const Queue& mainQueue,
                                                                 sd_bus* bus, int opened, const char* which) {
  if (opened < 0) {
    // bus may still be null here, which sd_bus_unref() accepts.
    sd_bus_unref(bus);
    return std::string("no ") + which + ": " + std::strerror(-opened);
  }
  const int descriptor = sd_bus_get_fd(bus);
  if (descriptor < 0) {
    sd_bus_unref(bus);
    return std::string("no ") + which + ": " + std::strerror(-descriptor);
  }
  auto state = std::make_shared<BusConnection::State>(context, mainQueue, bus);
  std::error_code error;
  state->descriptor.assign(descriptor, error);
  // The bus now belongs to state, whose destructor closes it on this return; no separate unref is
  // due.
  if (error) return std::string("no ") + which + ": " + error.message();
  // Starts the cycle: the first process() advances the connection's start-up and arms the waits.
  state->processSoon();
  return std::make_unique<BusConnection>(std::move(state));
}

}  // namespace

std::variant<std::unique_ptr<BusConnection>, std::string> BusConnection::openSession(
    asio::io_context& context, const Queue& mainQueue, const std::string& description,
    const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  int opened = 0;
  if (address) {
    // Each step runs only if the earlier ones succeeded, and the settings have to precede
    // sd_bus_start().
    opened = sd_bus_new(&bus);
    if (opened >= 0) opened = sd_bus_set_address(bus, address->c_str());
    if (opened >= 0) opened = sd_bus_set_bus_client(bus, 1);
    if (opened >= 0) opened = sd_bus_set_description(bus, description.c_str());
    if (opened >= 0) opened = sd_bus_start(bus);
  } else {
    opened = sd_bus_open_user_with_description(&bus, description.c_str());
  }
  return onLoop(context, mainQueue, bus, opened, "session bus");
}

std::variant<std::unique_ptr<BusConnection>, std::string> BusConnection::openSystem(asio::io_context& context,
                                                                                    const Queue& mainQueue,
                                                                                    const std::string& description) {
  sd_bus* bus = nullptr;
  const int opened = sd_bus_open_system_with_description(&bus, description.c_str());
  return onLoop(context, mainQueue, bus, opened, "system bus");
}

BusConnection::BusConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

BusConnection::~BusConnection() = default;

// Ownership of the handler passes to the slot only after sending succeeds. An earlier failure,
// including a negative result from arguments, reaches the handler through a posted task instead.
void BusConnection::call(const MethodTarget& target, const Arguments& arguments, Microseconds timeout,
                         ReplyHandler handler) {
  sd_bus_message* message = nullptr;
  int result = sd_bus_message_new_method_call(state_->bus, &message, target.destination.c_str(), target.path.c_str(),
                                              target.interface.c_str(), target.member.c_str());
  if (result >= 0 && arguments) result = arguments(message);
  sd_bus_slot* slot = nullptr;
  auto owned = std::make_unique<ReplyHandler>(std::move(handler));
  if (result >= 0) {
    // At least a microsecond: zero would mean the bus's default of 25 s.
    const auto usec = static_cast<std::uint64_t>(std::max<Microseconds::rep>(timeout.count(), 1));
    result = sd_bus_call_async(state_->bus, &slot, message, &onReply, owned.get(), usec);
  }
  // Drops this function's reference; a queued message is kept by sd-bus's own.
  sd_bus_message_unref(message);
  if (result < 0) {
    // Never on the caller's stack: the caller may still be setting up.
    auto failed = std::shared_ptr<ReplyHandler>(std::move(owned));
    auto error = errnoError(result, "the call " + target.interface + "." + target.member + " could not be sent");
    asio::post(state_->descriptor.get_executor(), [failed, error, &main = state_->main] {
      CurrentQueueScope scope(&main);
      (*failed)(nullptr, error);
    });
    return;
  }
  attach(slot, std::move(owned));
  // Floating ties the slot's life to the bus, so the reference can be dropped and the call still
  // completes.
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
  // The new call may need room to write, and its timeout may come before the one the timer is set
  // to.
  state_->arm();
}

BusSubscription BusConnection::subscribe(const SignalMatch& match, SignalHandler handler) {
  auto owned = std::make_unique<SignalHandler>(std::move(handler));
  sd_bus_slot* slot = nullptr;
  // An empty path matches signals from any object. The null sender matches any sender too, so a
  // handler that cares can check with sentBy().
  const int result =
      sd_bus_match_signal_async(state_->bus, &slot, nullptr, match.path.empty() ? nullptr : match.path.c_str(),
                                match.interface.c_str(), match.member.c_str(), &onSignal, nullptr, owned.get());
  if (result < 0) {
    Log::error("Unable to listen for " + match.interface + "." + match.member + ": " + std::strerror(-result));
    return {};
  }
  attach(slot, std::move(owned));
  state_->arm();
  return BusSubscription(slot);
}

// Combines two sources: the signal gives later changes and GetNameOwner gives the present state.
// The handler gets an empty string when there is no owner.
BusSubscription BusConnection::watchOwner(const std::string& name, OwnerHandler handler) {
  auto shared = std::make_shared<OwnerHandler>(std::move(handler));
  auto owned = std::make_unique<OwnerWatch>(OwnerWatch{shared});
  const std::string rule = "type='signal',sender='" + std::string(kBusService) + "',path='" + kBusPath +
                           "',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + name + "'";
  sd_bus_slot* slot = nullptr;
  const int result = sd_bus_add_match_async(state_->bus, &slot, rule.c_str(), &onOwnerChanged, nullptr, owned.get());
  if (result < 0) {
    Log::error("Unable to follow the owner of " + name + ": " + std::strerror(-result));
    return {};
  }
  attach(slot, std::move(owned));
  BusSubscription subscription(slot);
  // Asked after the match is sent, so no change falls between the two.
  std::weak_ptr<OwnerHandler> weak = shared;
  // Leaves the slot's OwnerWatch as the only strong owner, so dropping the subscription makes the
  // weak pointer expire.
  shared.reset();
  call(
      MethodTarget{kBusService, kBusPath, "org.freedesktop.DBus", "GetNameOwner"},
      [name](sd_bus_message* message) { return sd_bus_message_append(message, "s", name.c_str()); },
      std::chrono::seconds(5),
      [weak](sd_bus_message* reply, const std::optional<BusError>& error) {
        auto handler = weak.lock();
        if (!handler) return;
        const char* owner = nullptr;
        // A name without an owner is answered with an error, so errors, a timeout among them, and
        // unreadable replies all count as no owner.
        if (error || sd_bus_message_read(reply, "s", &owner) < 0) owner = "";
        (*handler)(owner);
      });
  return subscription;
}

// Blocks the calling thread until the answer or the timeout; a result of none means the name is
// held.
std::optional<std::string> BusConnection::requestName(const std::string& name, Microseconds timeout) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  sd_bus_message* message = nullptr;
  int result = sd_bus_message_new_method_call(state_->bus, &message, kBusService, kBusPath, "org.freedesktop.DBus",
                                              "RequestName");
  constexpr std::uint32_t kDoNotQueue = 4;
  if (result >= 0) result = sd_bus_message_append(message, "su", name.c_str(), kDoNotQueue);
  if (result >= 0) {
    result = sd_bus_call(state_->bus, message,
                         static_cast<std::uint64_t>(std::max<Microseconds::rep>(timeout.count(), 1)), &error, &reply);
  }
  sd_bus_message_unref(message);
  std::optional<std::string> problem;
  std::uint32_t answer = 0;
  if (result < 0) {
    problem = std::string("the bus did not give the name ") + name + ": " +
              (error.message != nullptr ? error.message : std::strerror(-result));
  } else if (sd_bus_message_read(reply, "u", &answer) < 0) {
    problem = "the bus answered the request for " + name + " with something else than a number";
  } else if (answer != 1 && answer != 4) {  // 1: now the owner, 4: already was
    problem = "another program owns the bus name " + name;
  }
  // Freed only now, since the problem text above is copied out of error.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  state_->processSoon();  // what the blocking call read meanwhile
  return problem;
}

// sd-bus keeps the table and context pointers without copying what they point to, so both must
// outlive the returned subscription.
BusSubscription BusConnection::serve(const std::string& path, const std::string& interface, const sd_bus_vtable* table,
                                     void* context) {
  sd_bus_slot* slot = nullptr;
  const int result = sd_bus_add_object_vtable(state_->bus, &slot, path.c_str(), interface.c_str(), table, context);
  if (result < 0) {
    Log::error("Unable to serve " + interface + " on " + path + ": " + std::strerror(-result));
    return {};
  }
  return BusSubscription(slot);
}

// Gives an empty string when no name is available, which sentBy() then treats as matching nobody.
std::string BusConnection::uniqueName() const {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(state_->bus, &unique) < 0 || unique == nullptr) return {};
  return unique;
}

// connected covers an end noticed by process() or arm(); the second test asks sd-bus itself, with
// negative results counted as closed.
bool BusConnection::isConnected() const { return state_->connected && sd_bus_is_open(state_->bus) > 0; }

sd_bus* BusConnection::raw() const { return state_->bus; }

}  // namespace klaxo::platform::linux_adapter::dbus
