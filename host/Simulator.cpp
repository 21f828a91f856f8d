/*
 * Stands in for the phone features a desktop has no counterpart for, by building simulated
 * services and placing them in the shared Env. Construction comes first, since it replaces Env
 * entries that the rest of the program reads; configure then applies start options, start begins a
 * route, and handle serves control commands by their first word. Options and commands end in the
 * same setters on the same objects, so a later command overrides what an option set. Alerts and
 * notifications also travel to the desktop when one is given, and clicks come back through
 * desktopAction.
 */
#include "Simulator.h"

#include <charconv>
#include <cmath>

#include "LocationFixArguments.h"
#include "platform/linux/DesktopUserNotificationCenter.h"
#include "platform/logging/Logging.h"
#include "platform/memory/FixedDevice.h"

namespace klaxo::host {
namespace {

using platform::sim::SimulatedApplication;
using platform::sim::SoftwareLocationManager;

// The error shape of the control answers: start reads "ok" and "error" back out of it when a route
// cannot be replayed.
nlohmann::json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Accepts the text only if all of it is one finite number. "2.5" gives 2.5, while "2.5x" stops
// early and is refused, as is empty text. from_chars also parses "inf" and "nan", which is why
// isfinite is checked.
std::optional<double> number(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The alert answers by name, and the localized title of each one's button.
struct AlertButton {
  // The word typed in a command or option, compared exactly and with case.
  const char* answer;
  // Looked up in the bundle on each use, because alerts are answered by the title shown and that
  // depends on the localization.
  const char* titleKey;
};
constexpr AlertButton kAlertButtons[] = {
    {"cancel", "global.cancel"}, {"settings", "global.settings"}, {"ok", "global.ok"}};
// Shown in error messages and in the desktop notification's hint. It repeats the answers of
// kAlertButtons by hand, so a new answer has to be added in both places.
constexpr const char* kAlertAnswers = "cancel, settings or ok";
// The desktop notification that mirrors the pending alert, and its actions.
constexpr const char* kAlertKey = "alert";
// Followed by the button's zero-based index, which desktopAction parses back out.
constexpr const char* kAlertButtonPrefix = "button-";
// Used both for text that is not a number and for a number out of range. The limits are written
// out here, so they must follow RouteReplaySettings when those change.
constexpr const char* kSpeedFactorRange = "--speed-factor takes a number from 0.01 to 10000";

// The title of the button an alert answer names; none for another name.
std::optional<std::string> buttonTitle(const platform::Env& env, const std::string& answer) {
  for (const auto& button : kAlertButtons) {
    if (answer == button.answer) return env.bundle->localizedString(button.titleKey);
  }
  return std::nullopt;
}

// A level as JSON: the float's nearest short decimal (0.15, not 0.150000006).
double shownLevel(float level) { return std::round(static_cast<double>(level) * 1e6) / 1e6; }

std::shared_ptr<platform::Device> systemDevice(const platform::Env& env) {
  if (env.device) return env.device;
  return std::make_shared<platform::FixedDevice>("localhost", "Linux");
}

}  // namespace

// Keeps a reference to env and captures the desktop pointer in callbacks, so both must outlive
// their use here. The order matters: the notification center is built from the desktop center and
// the application, so those two exist first.
Simulator::Simulator(platform::Env& env, platform::linux_adapter::dbus::DesktopNotifications* desktop) : env_(env) {
  application_ = std::make_shared<SimulatedApplication>(env.scheduler->mainQueue(), *env.notificationCenter);
  env.application = application_;
  platform::linux_adapter::DesktopUserNotificationCenter::Show show;
  if (desktop != nullptr) {
    show = [desktop](platform::linux_adapter::dbus::DesktopNotification notification) {
      desktop->show(std::move(notification));
    };
  }
  // Without a desktop, show is still empty here.
  desktopCenter_ = std::make_shared<platform::linux_adapter::DesktopUserNotificationCenter>(*env.scheduler, show);
  notificationCenter_ = std::make_shared<platform::sim::SimulatedNotificationCenter>(
      desktopCenter_, *application_, env.scheduler->mainQueue(),
      platform::sim::SimulatedNotificationCenter::PromptButtons{.deny = env.bundle->localizedString("global.cancel"),
                                                                .allow = env.bundle->localizedString("global.ok")});
  env.userNotificationCenter = notificationCenter_;
  // Captures a raw pointer rather than a shared one, so the responder must not be called once the
  // notification center is gone.
  desktopCenter_->setResponder([center = notificationCenter_.get()](const platform::NotificationResponse& response) {
    if (!center->deliverResponse(response, [] {})) Log::info("A notification was opened; nothing takes it yet.");
  });
  if (desktop != nullptr) mirrorAlertsOn(*desktop);
  location_ = std::make_shared<SoftwareLocationManager>(env.scheduler->mainQueue());
  // The factory captures its own shared pointer instead of this, so it does not depend on the
  // Simulator's lifetime. Every call hands out the same manager, which is how a fix set by command
  // reaches whoever asked for a manager.
  auto location = location_;
  env.locationManagerFactory = [location] { return location; };
  // systemDevice reads env.device before the next line overwrites it. In the other order the
  // simulated device would not wrap the system's.
  device_ = std::make_shared<platform::sim::SimulatedDevice>(systemDevice(env));
  env.device = device_;
}

// An alert's buttons are the desktop notification's actions "button-N"; a
// desktop without buttons gets the command that answers it.
void Simulator::mirrorAlertsOn(platform::linux_adapter::dbus::DesktopNotifications& desktop) {
  // Both callbacks hold the desktop by reference, so it must live as long as the application may
  // call them. They share one key, which lets the answered callback withdraw what the shown
  // callback put up.
  application_->setAlertMirror(platform::sim::SimulatedApplication::AlertMirror{
      .shown =
          [&desktop](const platform::Alert& alert) {
            platform::linux_adapter::dbus::DesktopNotification notification{
                .key = kAlertKey,
                .title = alert.title,
                .body = alert.message,
                .actions = {},
                .withoutActions = std::string("Answer it with: klaxo ctl alert ") + kAlertAnswers,
                .urgent = false,
                .resident = true};
            // The position in alert.actions becomes the action name: the second button is
            // "button-1", and a click on it answers index 1.
            for (std::size_t i = 0; i < alert.actions.size(); ++i) {
              notification.actions.push_back({kAlertButtonPrefix + std::to_string(i), alert.actions[i].title});
            }
            desktop.show(std::move(notification));
          },
      .answered = [&desktop] { desktop.withdraw(kAlertKey); }});
}

// The key decides who gets the click: "alert" belongs to the alert mirror, and any other key goes
// to the desktop center. No ordinary notification may therefore use that key.
void Simulator::desktopAction(const std::string& key, const std::string& action) {
  if (key != kAlertKey) return desktopCenter_->respond(key, action);
  const std::string prefix = kAlertButtonPrefix;
  if (action.rfind(prefix, 0) != 0) return;  // a click on the alert's text answers nothing
  std::size_t index = 0;
  const auto* begin = action.data() + prefix.size();
  const auto* end = action.data() + action.size();
  auto [last, error] = std::from_chars(begin, end, index);
  // Requires digits up to the end of the action, so "button-1" answers index 1 while "button-" and
  // "button-1x" are ignored.
  if (error == std::errc() && last == end) application_->answerAlert(index);
}

// Empty options leave the current setting alone. The first bad option ends the call with its error
// text, and the options before it stay applied.
std::optional<std::string> Simulator::configure(const SimulatorOptions& options) {
  if (!options.locationAuthorization.empty()) {
    auto status = SoftwareLocationManager::parseAuthorization(options.locationAuthorization);
    if (!status) return "--location-authorization takes notDetermined, restricted, denied, always or whenInUse";
    location_->setAuthorizationStatus(*status);
  }
  if (!options.alertAnswer.empty()) {
    // The application matches an answer by button title, so the answer word is translated to its
    // localized title first.
    auto title = buttonTitle(env_, options.alertAnswer);
    if (!title) return std::string("--alert-answer takes ") + kAlertAnswers;
    application_->setAutomaticAlertAnswer(*title);
  }
  if (!options.battery.empty()) {
    auto level = platform::sim::SimulatedDevice::parseLevel(options.battery);
    if (!level) return "--battery takes a level from 0 to 1, or -1 for an unknown level";
    device_->setSimulatedLevel(level);
  }
  if (!options.notifications.empty()) {
    auto policy = platform::sim::SimulatedNotificationCenter::parsePolicy(options.notifications);
    if (!policy) return "--notifications takes allow, deny or ask";
    notificationCenter_->setPolicy(*policy);
  }
  if (!options.pushToken.empty()) {
    if (auto problem = checkedPushToken(options.pushToken)) return "--push-token: " + *problem;
    application_->deliverPushToken(options.pushToken);
  }
  return std::nullopt;
}

// Goes through the same replay as the control command, then reduces its JSON answer to error text
// or none.
std::optional<std::string> Simulator::start(const SimulatorOptions& options) {
  if (options.route.empty()) return std::nullopt;
  auto answer = replay(options.route, options.routeSpeedFactor);
  if (!answer.value("ok", false)) return answer.value("error", std::string("cannot replay the route"));
  return std::nullopt;
}

nlohmann::json Simulator::handle(const std::vector<std::string>& command) {
  if (command.empty()) return failure("no command");
  if (command[0] == "app") return app(command);
  if (command[0] == "location") return location(command);
  if (command[0] == "alert") return alert(command);
  if (command[0] == "battery") return battery(command);
  if (command[0] == "push") return push(command);
  if (command[0] == "push-token") return pushToken(command);
  if (command[0] == "push-error") return pushError(command);
  if (command[0] == "notification-response") return notificationResponse(command);
  if (command[0] == "notifications") return notifications(command);
  if (command[0] == "open-url") return openUrl(command);
  if (command[0] == "memory-warning") return memoryWarning(command);
  // Takes no arguments: "status" followed by another word falls through to the unknown command
  // error, which repeats the words joined by spaces.
  if (command[0] == "status" && command.size() == 1) return status();
  std::string joined;
  for (const auto& part : command) joined += (joined.empty() ? "" : " ") + part;
  return failure("unknown command: " + joined);
}

nlohmann::json Simulator::app(const std::vector<std::string>& command) {
  SimulatedApplication::State state;
  // The size check comes first, so command[1] is read only when it exists; state is used only
  // after parse has filled it.
  if (command.size() != 2 || !SimulatedApplication::parse(command[1], state)) {
    return failure("app takes active, inactive or background");
  }
  application_->setState(state);
  return {{"ok", true}, {"appState", command[1]}};
}

nlohmann::json Simulator::location(const std::vector<std::string>& command) {
  const std::string usage =
      "location takes: set LAT LNG [--accuracy M] [--course DEG] [--speed MPS] | route FILE.gpx [--speed-factor X] | "
      "authorization notDetermined|restricted|denied|always|whenInUse | services on|off";
  if (command.size() < 2) return failure(usage);
  const auto& verb = command[1];
  // Checked before the verbs are handled, so an outside fix source blocks only set and route.
  // Authorization and services can still be changed.
  if (!fixSource_.empty() && (verb == "set" || verb == "route")) {
    return failure("the fixes come from " + fixSource_ + " (--location-source); location " + verb +
                   " works with the simulator's source only");
  }
  if (verb == "set") return setFix(command);
  // Three words are a route with its file, five add the flag and its value. Four, a flag without a
  // value, fall through to the usage text.
  if (verb == "route" && (command.size() == 3 || command.size() == 5)) {
    double speedFactor = 1.0;
    if (command.size() == 5) {
      auto factor = command[3] == "--speed-factor" ? number(command[4]) : std::nullopt;
      if (!factor) return failure(kSpeedFactorRange);
      speedFactor = *factor;
    }
    return replay(command[2], speedFactor);
  }
  if (verb == "authorization" && command.size() == 3) {
    auto status = SoftwareLocationManager::parseAuthorization(command[2]);
    if (!status) return failure(usage);
    location_->setAuthorizationStatus(*status);
    return {{"ok", true}, {"authorization", command[2]}};
  }
  if (verb == "services" && command.size() == 3 && (command[2] == "on" || command[2] == "off")) {
    location_->setLocationServicesEnabled(command[2] == "on");
    return {{"ok", true}, {"services", command[2]}};
  }
  return failure(usage);
}

nlohmann::json Simulator::setFix(const std::vector<std::string>& command) {
  auto parsed = parseLocationSet(command);
  if (auto* problem = std::get_if<std::string>(&parsed)) return failure(*problem);
  auto fix = std::get<platform::Location>(parsed);
  // The fix is stamped with the Env clock at the moment of the command, replacing whatever
  // timestamp parsing left.
  fix.timestamp = env_.clock->now();
  bool taken = location_->deliverFix(fix);
  // "ok" means the command was understood; whether the manager took the fix is told separately by
  // "delivered".
  return {{"ok", true}, {"delivered", taken}};
}

nlohmann::json Simulator::replay(const std::string& file, double speedFactor) {
  // Refused rather than clamped: the user asked for a speed the replay cannot keep.
  if (!(speedFactor >= platform::sim::RouteReplaySettings::kMinimumSpeedFactor &&
        speedFactor <= platform::sim::RouteReplaySettings::kMaximumSpeedFactor)) {
    return failure(kSpeedFactorRange);
  }
  // Loading comes before the running replayer is touched, so a file that cannot be read leaves the
  // current route playing.
  auto loaded = platform::sim::GpxTrack::load(file);
  if (auto* error = std::get_if<Error>(&loaded)) return failure("cannot replay " + file + ": " + error->description);
  platform::sim::RouteReplaySettings settings;
  settings.speedFactor = speedFactor;
  auto& track = std::get<platform::sim::GpxTrack>(loaded);
  // Counted now because the track is moved into the replayer below.
  auto points = track.points().size();
  // Destroys the old replayer before the new one is built; assignment alone would let both exist
  // for a moment on the same location manager.
  replayer_.reset();  // a new route replaces the one running
  replayer_ = std::make_unique<platform::sim::RouteReplayer>(env_.scheduler->mainQueue(), *env_.clock, *location_,
                                                             std::move(track), settings);
  replayer_->start([file] { Log::info("Route " + file + " replayed."); });
  return {{"ok", true}, {"route", file}, {"points", points}};
}

nlohmann::json Simulator::alert(const std::vector<std::string>& command) {
  auto title = command.size() == 2 ? buttonTitle(env_, command[1]) : std::nullopt;
  if (!title) return failure(std::string("alert takes ") + kAlertAnswers);
  // Checked after the word itself, so a misspelled answer is reported as such even when no alert
  // is pending.
  if (!application_->pendingAlert()) return failure("no alert is on screen");
  if (!application_->answerAlert(*title)) return failure("the alert has no such button");
  return {{"ok", true}, {"answered", command[1]}};
}

nlohmann::json Simulator::battery(const std::vector<std::string>& command) {
  const char* usage = "battery takes a level from 0 to 1, -1 for an unknown level, or system";
  if (command.size() != 2) return failure(usage);
  if (command[1] == "system") {
    // An empty level removes the simulation and lets the wrapped device's level through, unlike
    // -1, which simulates an unknown level.
    device_->setSimulatedLevel(std::nullopt);
  } else {
    auto level = platform::sim::SimulatedDevice::parseLevel(command[1]);
    if (!level) return failure(usage);
    device_->setSimulatedLevel(level);
  }
  return {{"ok", true}, {"battery", batteryStatus()}};
}

// What the core reads now (-1 while monitoring is off) and the simulated
// level, if any.
nlohmann::json Simulator::batteryStatus() const {
  const auto simulated = device_->simulatedLevel();
  // "simulated" is null when no level is set, which keeps that case apart from a simulated -1.
  return {{"monitoring", device_->isBatteryMonitoringEnabled()},
          {"level", shownLevel(device_->batteryLevel())},
          {"simulated", simulated ? nlohmann::json(shownLevel(*simulated)) : nlohmann::json(nullptr)}};
}

nlohmann::json Simulator::notificationStatus() const {
  // lastFetchResult_ is a shared string, read at the time of the request, so the answer shows its
  // text at that moment.
  return {{"authorization", notificationCenter_->authorizationStatus()},
          {"registeredForPushes", application_->isRegisteredForRemoteNotifications()},
          {"pushesDelivered", pushesDelivered_},
          {"lastFetchResult", *lastFetchResult_}};
}

nlohmann::json Simulator::status() const {
  nlohmann::json status = {{"appState", SimulatedApplication::name(application_->state())},
                           {"badge", application_->applicationIconBadgeNumber()},
                           {"location", location_->statusSummary()},
                           {"battery", batteryStatus()},
                           {"notifications", notificationStatus()}};
  // The "alert" key is present either way, with null for no pending alert, so a reader need not
  // test for a missing key.
  if (auto pending = application_->pendingAlert()) {
    status["alert"] = {{"title", pending->title}, {"message", pending->message}};
  } else {
    status["alert"] = nullptr;
  }
  return status;
}

}  // namespace klaxo::host
