/*
 * Tells the server which areas the device is inside and keeps the scheduled updates from
 * overlapping. Calls are first gathered into one delayed task; when it runs, it either sends or,
 * if an update is still on its way, leaves a mark that brings a follow-up after the answer.
 * Answers are moved to the main queue, where the engine's state lives. A successful one records
 * the reported set, which the region callbacks later compare with the current one.
 */
#include <cmath>
#include <limits>

#include "Klaxo/AoIDebugHelper.h"
#include "Klaxo/LocationProcessor.h"
#include "base/LogWrapper.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

// Truncated toward zero; a finite value beyond 64 bits is held at the edge
// instead of overflowing the conversion.
long long wholeMetres(double accuracy) {
  // Slightly below the largest 64-bit value, so the cast stays in range: 12.9 becomes 12, -3.7
  // becomes -3 and 1e30 becomes 9200000000000000000. NaN would pass through clamp unchanged, so
  // the caller has to test isfinite first.
  constexpr double kEdge = 9.2e18;
  return static_cast<long long>(std::trunc(std::clamp(accuracy, -kEdge, kEdge)));
}

}  // namespace

// Gives nothing while presence is inactive. The accuracy stays 0 when there is no location yet or
// its accuracy is not finite.
std::optional<nlohmann::json> LocationProcessor::buildPresenceObject() {
  if (!isPresenceActive_) return std::nullopt;
  long long accuracy = 0;
  if (lastUpdatedLocation_ && std::isfinite(lastUpdatedLocation_->horizontalAccuracy)) {
    accuracy = wholeMetres(lastUpdatedLocation_->horizontalAccuracy);
    LogWrapper::logVerbose("Using recent accuracy of " + std::to_string(accuracy) + " meters");
  }
  return nlohmann::json{{"areaOfInterestIds", currentlyInsideAoIs_},
                        {"accuracyInM", accuracy},
                        {"areasOfInterestChecksum", areasChecksum_.checksum(env_.objectStore)}};
}

void LocationProcessor::sendPresenceToServer(PresenceServer::Completion completion) {
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  // Handed to the presence server along with the object; running it fetches the areas again. It
  // holds the engine weakly, so a pending request does not keep it alive.
  auto areasStale = [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->updateAOIsWithCompletionHandler([](const std::vector<AOI>&) {
      LogWrapper::logInfo("Areas of Interest update due to stale AoI checksum completed.");
    });
  };
  // An inactive presence is still sent, as a JSON null.
  servers_.presence->sendPresence(buildPresenceObject().value_or(nullptr), std::move(areasStale),
                                  std::move(completion));
}

std::optional<nlohmann::json> LocationProcessor::buildStalePresenceObject() {
  if (!isPresenceActive_) return std::nullopt;
  return nlohmann::json{
      {"areaOfInterestIds", currentlyInsideAoIs_}, {"accuracyInM", 0}, {"areasOfInterestChecksum", 0}};
}

void LocationProcessor::sendPresenceUpdate() {
  // The update is dropped, not remembered. rebuildPresence schedules a new one whenever it runs
  // with presence active and a manager at hand.
  if (updatingStaleAreasOfInterest_) {
    LogWrapper::logInfo("Discarding presence update because we are in the middle of an AoI refresh.");
    return;
  }
  // True means an update is on its way. However many calls arrive until its answer, they leave one
  // mark and so cause one follow-up.
  if (alreadySendingPresenceUpdate_.exchange(true)) {
    anotherPresenceUpdateNeeded_.set(true);
  } else {
    std::weak_ptr<LocationProcessor> weak = weak_from_this();
    // Taken at sending time, so that presenceUpdateCompleted can tell whether the answer still
    // belongs to the signed-in user.
    auto sentFor = preferences_.userId();
    sendPresenceToServer([weak, sentFor, &main = env_.scheduler->mainQueue()](std::optional<Error> error) {
      // The engine's state lives on the main queue; the answer may come on another.
      auto finish = [weak, sentFor, error = std::move(error)] {
        if (auto self = weak.lock()) self->presenceUpdateCompleted(error, sentFor);
      };
      if (main.isCurrent()) {
        finish();
      } else {
        main.post(std::move(finish));
      }
    });
  }
  refreshDebugInformation();
}

// Every path through here must clear alreadySendingPresenceUpdate_; if it stayed set, later calls
// to sendPresenceUpdate would only leave a mark and send nothing.
void LocationProcessor::presenceUpdateCompleted(const std::optional<Error>& error,
                                                const std::optional<std::string>& sentFor) {
  if (preferences_.userId() != sentFor) {
    // The user signed out (or another signed in) while the update was on its
    // way: its answer must not write that user's state back.
    // A follow-up asked for meanwhile is the new user's (sign-out cancels
    // the old user's), so it still goes out.
    LogWrapper::logInfo("Ignoring the answer to a presence update sent before sign-out.");
    alreadySendingPresenceUpdate_.set(false);
    if (anotherPresenceUpdateNeeded_.readAndClear()) schedulePresenceUpdate(kPresenceUpdateDelaySeconds);
    return;
  }
  if (error) {
    LogWrapper::logError("Device create or update failed: " + error->description);
  } else {
    // Set only on success. After a failure the old set remains, so regionEntered still sees a
    // difference and schedules another update at the next region event.
    lastPresenceUpdateIncludedAoIs_ = currentlyInsideAoIs_;
    preferences_.setLastReportedAoIs(text::join(lastPresenceUpdateIncludedAoIs_, ","));
    // With the mark cleared, enableLocationIfPossible may prompt again if location services are
    // switched off later.
    preferences_.setLocationServicesRequested(false);
    preferences_.savePreferences();
    LogWrapper::logVerbose("Presence update successful.");
    refreshDebugInformation();
  }
  alreadySendingPresenceUpdate_.set(false);
  if (anotherPresenceUpdateNeeded_.readAndClear()) schedulePresenceUpdate(kPresenceUpdateDelaySeconds);
}

void LocationProcessor::sendPresenceUpdateAfterDelay(std::int64_t seconds) {
  schedulePresenceUpdate(static_cast<double>(seconds));
}

// Does not stop an update that is already on its way; its answer is ignored if the user has
// changed by then.
void LocationProcessor::cancelPresenceUpdates() {
  scheduledPresenceUpdate_.cancel();
  anotherPresenceUpdateNeeded_.set(false);
}

void LocationProcessor::schedulePresenceUpdate(double seconds) {
  // Cancelling the waiting task makes the last call win: with a delay of 5 seconds, calls at 0 and
  // 2 seconds lead to one send at 7 seconds.
  scheduledPresenceUpdate_.cancel();
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  scheduledPresenceUpdate_ = env_.scheduler->mainQueue().postDelayed(platform::Seconds(seconds), [weak] {
    if (auto self = weak.lock()) self->sendPresenceUpdate();
  });
}

void LocationProcessor::refreshDebugInformation() {
  // The check comes first because building the summary can read all the stored areas.
  if (preferences_.isDevelopmentModeEnabled()) {
    AoIDebugHelper::sharedHelper()->updateDebugInformation(buildDeveloperPresenceSummary());
  }
}

void LocationProcessor::writeCurrentAoIs() { preferences_.setCurrentAoIs(text::join(currentlyInsideAoIs_, ",")); }

}  // namespace klaxo
