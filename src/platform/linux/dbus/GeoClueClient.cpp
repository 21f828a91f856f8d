/*
 * Gets position fixes from GeoClue2 over the system bus and reports them, along with the state of
 * the source, through events_. Set-up is a chain in which each reply starts the next step:
 * GetClient, the client's properties one by one, then Start. After that a LocationUpdated signal
 * names a location object, whose properties are fetched and turned into a fix. A failed step leads
 * to fail(), which schedules a new set-up after a growing delay, and a restart of the service
 * begins one at once. Each set-up bumps generation_, so replies that belong to an earlier one are
 * dropped.
 */
#include "platform/linux/dbus/GeoClueClient.h"

#include <cmath>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter::dbus {
namespace {

constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr auto kCallTimeout = std::chrono::seconds(10);

// Why a call failed, as a person reads it.
std::string reasonOf(const BusError& error) {
  if (error.name == "org.freedesktop.DBus.Error.ServiceUnknown") return "GeoClue2 is not installed";
  if (error.name == "org.freedesktop.DBus.Error.NoReply" || error.name == "org.freedesktop.DBus.Error.Timeout") {
    return "GeoClue2 did not answer (no location agent runs for this user)";
  }
  return "GeoClue2 refused: " + error.message;
}

// The location properties of an a{sv}; none when a position is missing or
// off the Earth. Speed and heading are unknown (-1) where GeoClue says so.
std::optional<Location> readLocation(sd_bus_message* properties) {
  if (sd_bus_message_enter_container(properties, 'a', "{sv}") <= 0) return std::nullopt;
  // Optional, because 0 is a valid latitude and longitude and could not mark a missing value.
  std::optional<double> latitude;
  std::optional<double> longitude;
  Location fix;
  fix.timestamp = std::chrono::system_clock::now();
  while (sd_bus_message_enter_container(properties, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(properties, "s", &name) < 0) return std::nullopt;
    const std::string key = name;
    double value = 0;
    // The time is the arrival's: GeoClue's own may be old or go backwards.
    // A value of another type is skipped, as if it were not there.
    if (key == "Latitude" || key == "Longitude" || key == "Accuracy" || key == "Speed" || key == "Heading") {
      // readVariant has to run for each of these keys, whatever the value is worth: it moves past
      // the variant, without which leaving the entry below would fail.
      const bool finite = readVariant(properties, "d", value) && std::isfinite(value);
      if (key == "Latitude" && finite) latitude = value;
      if (key == "Longitude" && finite) longitude = value;
      // Values out of range leave the field as it was: a speed of -1 is not taken over, nor is a
      // heading of 360, while 0 and 359.9 are.
      if (key == "Accuracy" && finite && value >= 0) fix.horizontalAccuracy = value;
      if (key == "Speed" && finite && value >= 0) fix.speed = value;
      if (key == "Heading" && finite && value >= 0 && value < 360) fix.course = value;
    } else if (sd_bus_message_skip(properties, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(properties) < 0) return std::nullopt;
  }
  // The limits themselves are valid: latitude 90 with longitude -180 passes, latitude 90.1 does
  // not.
  if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180) return std::nullopt;
  fix.latitude = *latitude;
  fix.longitude = *longitude;
  return fix;
}

}  // namespace

GeoClueClient::GeoClueClient(BusConnection& systemBus, Queue& mainQueue, Events events, GeoClueOptions options)
    : bus_(systemBus),
      mainQueue_(mainQueue),
      events_(std::move(events)),
      options_(std::move(options)),
      retryDelay_(options_.firstRetry) {}

GeoClueClient::~GeoClueClient() {
  *alive_ = false;
  retry_.cancel();
  // Without a client path or a running service there is nothing to stop.
  if (clientPath_.empty() || owner_.empty()) return;
  // Best effort: GeoClue drops the client with our connection anyway.
  const std::string path = clientPath_;
  // These handlers capture nothing of this object, so their replies may arrive after it is gone.
  bus_.call(MethodTarget{kGeoClue, path, kClient, "Stop"}, {}, kCallTimeout, [](sd_bus_message*, const auto&) {});
  bus_.call(
      MethodTarget{kGeoClue, kManagerPath, kManager, "DeleteClient"},
      [path](sd_bus_message* message) { return sd_bus_message_append(message, "o", path.c_str()); }, kCallTimeout,
      [](sd_bus_message*, const auto&) {});
}

void GeoClueClient::start() {
  ownerWatch_ = bus_.watchOwner(kGeoClue, [this](const std::string& owner) { ownerChanged(owner); });
  // Set-up does not wait for an owner to appear, because the GetClient call can itself make the
  // bus start the service.
  setUp();
}

void GeoClueClient::ownerChanged(const std::string& owner) {
  const bool hadClient = !clientPath_.empty();
  // True also when the name lost its owner, as owner is then empty. The first owner seen is not a
  // restart, and neither is one that setUp() has already taken from the GetClient reply.
  const bool restarted = !owner_.empty() && owner != owner_;
  owner_ = owner;
  if (hadClient && restarted) {
    // A new (or no) GeoClue knows nothing of our client: set up again; the
    // call starts GeoClue where the bus can start it.
    Log::info("GeoClue2 went away; setting up a new client.");
    return setUp();
  }
  // GeoClue appeared while the source waits for its next attempt.
  if (!owner.empty() && !hadClient && state_ == FixSourceState::Unavailable) setUp();
}

void GeoClueClient::setUp() {
  // Comes first, so that replies from the previous set-up no longer match. The old client's path
  // and subscriptions go with it.
  ++generation_;
  clientPath_.clear();
  locationUpdated_ = {};
  clientChanged_ = {};
  // Set-up can also be started by ownerChanged() while a retry is pending; that timer would
  // otherwise start another one later and throw away the client made here.
  retry_.cancel();
  setState(FixSourceState::Connecting, "");
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(MethodTarget{kGeoClue, kManagerPath, kManager, "GetClient"}, {}, options_.setUpTimeout,
            [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
              if (alive.expired() || generation != generation_) return;
              const char* path = nullptr;
              if (error) return fail(reasonOf(*error));
              if (sd_bus_message_read(reply, "o", &path) < 0) return fail("GeoClue2 answered GetClient oddly");
              const char* sender = sd_bus_message_get_sender(reply);
              // The signal handlers compare senders with owner_. Taking it from the reply makes it
              // right even if the owner watch has not reported this service yet.
              if (sender != nullptr) owner_ = sender;
              clientPath_ = path;
              // Both subscriptions are made before Start is called, so that the first location or
              // a change of Active is not missed.
              locationUpdated_ = bus_.subscribe(SignalMatch{clientPath_, kClient, "LocationUpdated"},
                                                [this](sd_bus_message* signal) { onLocationUpdated(signal); });
              clientChanged_ = bus_.subscribe(SignalMatch{clientPath_, kProperties, "PropertiesChanged"},
                                              [this](sd_bus_message* signal) { onClientChanged(signal); });
              configure(0);
            });
}

// Sets the client's properties one after the other (the desktop id first:
// GeoClue refuses to start a client without it), then starts it.
void GeoClueClient::configure(std::size_t step) {
  struct Setting {
    const char* name;
    char type;
  };
  // This table and numbers below are matched by position, so a new setting needs an entry in both.
  // The 0 in numbers only fills the place of DesktopId, which is sent as text.
  static constexpr Setting kSettings[] = {
      {"DesktopId", 's'}, {"RequestedAccuracyLevel", 'u'}, {"DistanceThreshold", 'u'}, {"TimeThreshold", 'u'}};
  // With four settings, the reply to step 3 calls configure(4), which matches the size and goes on
  // to Start.
  if (step == std::size(kSettings)) return startClient();
  const Setting setting = kSettings[step];
  const std::uint32_t numbers[] = {0, options_.accuracyLevel, options_.distanceThreshold, options_.timeThreshold};
  const std::uint32_t number = numbers[step];
  const std::string text = options_.desktopId;
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(
      MethodTarget{kGeoClue, clientPath_, kProperties, "Set"},
      [setting, number, text](sd_bus_message* message) {
        // Set takes the interface, the property name and a variant; for the variant sd-bus expects
        // its type string first and then the value.
        if (setting.type == 's') return sd_bus_message_append(message, "ssv", kClient, setting.name, "s", text.c_str());
        return sd_bus_message_append(message, "ssv", kClient, setting.name, "u", number);
      },
      kCallTimeout,
      [this, alive, generation, step, setting](sd_bus_message* /*reply*/, const std::optional<BusError>& error) {
        if (alive.expired() || generation != generation_) return;
        if (error)
          return fail("GeoClue2 did not take the client's " + std::string(setting.name) + ": " + error->message);
        configure(step + 1);
      });
}

void GeoClueClient::startClient() {
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(MethodTarget{kGeoClue, clientPath_, kClient, "Start"}, {}, options_.setUpTimeout,
            [this, alive, generation](sd_bus_message* /*reply*/, const std::optional<BusError>& error) {
              if (alive.expired() || generation != generation_) return;
              if (error) return fail(reasonOf(*error));
              // The delay is reset only after Start has succeeded. A service that answers
              // GetClient but keeps failing later in the set-up is therefore still asked less and
              // less often.
              retryDelay_ = options_.firstRetry;
              setState(FixSourceState::Waiting, "");
            });
}

void GeoClueClient::onLocationUpdated(sd_bus_message* signal) {
  if (!sentBy(signal, owner_)) return;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(signal, "oo", &before, &after) < 0) {
    Log::warning("GeoClue2 sent a LocationUpdated that is not (old, new); ignored.");
    return;
  }
  readLocation(after);
}

// Location objects are replaced at every update: read the new one at once.
void GeoClueClient::readLocation(const std::string& path) {
  // This path stands for no location, so there is nothing to fetch.
  if (path == "/") return;
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(
      MethodTarget{kGeoClue, path, kProperties, "GetAll"},
      [](sd_bus_message* message) { return sd_bus_message_append(message, "s", kLocation); }, kCallTimeout,
      [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
        // An error here loses this one fix only: the client stays set up, the state is unchanged
        // and no retry is scheduled.
        if (alive.expired() || generation != generation_ || error) return;
        auto fix = dbus::readLocation(reply);
        if (!fix) {
          Log::warning("GeoClue2 sent a location without a usable position; ignored.");
          return;
        }
        // The state is reported before the fix. For the fixes that follow, setState() finds it
        // unchanged and stays silent.
        setState(FixSourceState::Fixing, "");
        if (events_.fix) events_.fix(*fix);
      });
}

void GeoClueClient::onClientChanged(sd_bus_message* signal) {
  if (!sentBy(signal, owner_)) return;
  const char* interface = nullptr;
  // The same signal serves other interfaces on this path, so those are filtered out by the name it
  // begins with.
  if (sd_bus_message_read(signal, "s", &interface) < 0 || std::string(interface) != kClient) return;
  if (sd_bus_message_enter_container(signal, 'a', "{sv}") <= 0) return;
  while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(signal, "s", &name) < 0) return;
    // An int and not a bool, because sd-bus writes a "b" value as an int.
    int active = 0;
    if (std::string(name) != "Active") {
      // Other properties have to be skipped explicitly, or the entry could not be left and the
      // loop would stop short of Active.
      if (sd_bus_message_skip(signal, "v") < 0) return;
    } else if (readVariant(signal, "b", active)) {
      if (active == 0) setState(FixSourceState::Paused, "location is switched off for Klaxo");
      // Only a paused source goes back to Waiting. Active also turns true in normal running, and
      // that must not undo Fixing.
      if (active != 0 && state_ == FixSourceState::Paused) setState(FixSourceState::Waiting, "");
    }
    if (sd_bus_message_exit_container(signal) < 0) return;
  }
}

void GeoClueClient::fail(const std::string& why) {
  setState(FixSourceState::Unavailable, why);
  // The delay is taken before it is doubled. With a first retry of 5 s and a longest of 60 s, the
  // waits are 5, 10, 20, 40, 60 and then 60 again.
  const auto delay = retryDelay_;
  retryDelay_ = std::min(retryDelay_ * 2, options_.longestRetry);
  std::weak_ptr<bool> alive = alive_;
  // Kept in retry_ so that setUp() and the destructor can cancel it. Meanwhile the Unavailable
  // state lets ownerChanged() cut the wait short when the service appears.
  retry_ = mainQueue_.postDelayed(Seconds(std::chrono::duration<double>(delay).count()), [this, alive] {
    if (!alive.expired()) setUp();
  });
}

void GeoClueClient::setState(FixSourceState state, const std::string& why) {
  // A repeated state passes only if it carries a reason, so a second Unavailable is logged and
  // reported again with its own cause.
  if (state == state_ && why.empty()) return;
  state_ = state;
  if (!why.empty()) Log::info("GeoClue2: " + why + ".");
  if (events_.state) events_.state(state, why);
}

}  // namespace klaxo::platform::linux_adapter::dbus
