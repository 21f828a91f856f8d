#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Klaxo/Atomic.h"
#include "Klaxo/EngineServer.h"
#include "base/Error.h"
#include "platform/Application.h"
#include "platform/ApplicationDelegate.h"
#include "platform/HttpClient.h"
#include "platform/LocationManager.h"
#include "platform/Scheduler.h"
#include "platform/script/ScriptMethod.h"
#include "preferences/AppPreferences.h"
#include "records/AOI.h"
#include "records/AreaChecksum.h"
#include "records/TransientAOI.h"

namespace klaxo {

namespace platform {
class Env;
}  // namespace platform

// The answer of a silent-push handler; the numbers are the platform's.
using BackgroundFetchResult = platform::BackgroundFetchResult;

// The location engine: one process-wide instance that owns the location
// manager and holds the state of presence in areas of interest and of event
// tracking. It is the location manager's delegate.
// Thread safety: main queue only, except the Atomic flags, which completions
// on other threads may touch, and updateAOIsWithCompletionHandler, which may
// be started from any queue (its answer is handled on the main queue).
class LocationProcessor : public platform::LocationManagerDelegate,
                          public std::enable_shared_from_this<LocationProcessor> {
 public:
  using AOIsCompletion = std::function<void(std::vector<AOI> aois)>;
  using PushCompletion = std::function<void(BackgroundFetchResult result)>;

  static constexpr double DISTANCE_TOLERANCE = 0.00005;
  // Delay of the debounced presence update and of the delayed region-state request.
  static constexpr double kPresenceUpdateDelaySeconds = 3.0;
  // Delay of the tracking catch-up after location was authorized.
  static constexpr double kTrackingCatchUpDelaySeconds = 5.0;
  // A gap between location updates longer than this refreshes the areas.
  static constexpr double kStaleLocationSeconds = 28800;

  // Sets every property to its initial value; reads "CurrentAoIs" and
  // "LastReportedAoIs". Makes no platform call. env: the services the engine
  // uses, read at each use (a test may replace one); the destructor uses none.
  // servers: its way to the server, each present.
  LocationProcessor(platform::Env& env, EngineServers servers);
  ~LocationProcessor() override;
  LocationProcessor(const LocationProcessor&) = delete;
  LocationProcessor& operator=(const LocationProcessor&) = delete;

  // Properties.
  const std::shared_ptr<platform::LocationManager>& locationManager() const { return locationManager_; }
  void setLocationManager(std::shared_ptr<platform::LocationManager> manager) { locationManager_ = std::move(manager); }
  std::uint64_t aoiBackgroundTask() const { return aoiBackgroundTask_; }
  void setAoiBackgroundTask(std::uint64_t task) { aoiBackgroundTask_ = task; }
  double aggressiveForegroundFilter() const { return aggressiveForegroundFilter_; }
  void setAggressiveForegroundFilter(double metres) { aggressiveForegroundFilter_ = metres; }
  double aggressiveBackgroundFilter() const { return aggressiveBackgroundFilter_; }
  const std::optional<platform::DelayedTask>& trackingTimer() const { return trackingTimer_; }
  void setTrackingTimer(std::optional<platform::DelayedTask> timer) { trackingTimer_ = std::move(timer); }
  double trackingDelay() const { return trackingDelay_; }
  void setTrackingDelay(double seconds) { trackingDelay_ = seconds; }
  bool isPresenceActive() const { return isPresenceActive_; }
  void setIsPresenceActive(bool active) { isPresenceActive_ = active; }
  const std::set<std::string>& currentlyInsideAoIs() const { return currentlyInsideAoIs_; }
  void setCurrentlyInsideAoIs(std::set<std::string> ids) { currentlyInsideAoIs_ = std::move(ids); }
  const std::set<std::string>& lastPresenceUpdateIncludedAoIs() const { return lastPresenceUpdateIncludedAoIs_; }
  void setLastPresenceUpdateIncludedAoIs(std::set<std::string> ids) {
    lastPresenceUpdateIncludedAoIs_ = std::move(ids);
  }
  const std::optional<platform::Location>& lastUpdatedLocation() const { return lastUpdatedLocation_; }
  void setLastUpdatedLocation(const std::optional<platform::Location>& location) { lastUpdatedLocation_ = location; }
  const std::optional<platform::WallTime>& sentTrackingUpdateAt() const { return sentTrackingUpdateAt_; }
  void setSentTrackingUpdateAt(std::optional<platform::WallTime> date) { sentTrackingUpdateAt_ = date; }
  double trackingUpdateMinimumGap() const { return trackingUpdateMinimumGap_; }
  bool updatingStaleAreasOfInterest() const { return updatingStaleAreasOfInterest_; }
  void setUpdatingStaleAreasOfInterest(bool updating) { updatingStaleAreasOfInterest_ = updating; }
  const std::set<std::string>& knownEvents() const { return knownEvents_; }
  void setKnownEvents(std::set<std::string> events) { knownEvents_ = std::move(events); }
  const std::set<std::string>& deniedEvents() const { return deniedEvents_; }
  void setDeniedEvents(std::set<std::string> events) { deniedEvents_ = std::move(events); }
  const std::optional<std::string>& currEventType() const { return currEventType_; }
  void setCurrEventType(std::optional<std::string> type) { currEventType_ = std::move(type); }
  bool askingForPermission() const { return askingForPermission_; }
  void setAskingForPermission(bool asking) { askingForPermission_ = asking; }
  bool hasDeniedPermission() const { return hasDeniedPermission_; }
  void setHasDeniedPermission(bool denied) { hasDeniedPermission_ = denied; }

  // Authorization and enabling (LocationProcessorAuthorization.cpp).
  std::shared_ptr<platform::LocationManager> createLocationManagerIfNeeded();
  // status: the platform's authorization number (0 to 4). True when presence
  // became active.
  bool enableLocationBasedOnAuthorizationStatus(std::int32_t status);
  bool enableLocationIfPossible();
  // True when the background notification asking for location was scheduled.
  bool createLocalNotification();
  void promptToEnableLocationServices();
  virtual void shutdownLocationServices();

  // Areas of interest (LocationProcessorAreas.cpp).
  std::optional<AOI> fetchAOIById(const std::string& identifier);
  // Sorted by id in byte order.
  std::vector<AOI> fetchCurrentAOIs();
  // Returns the stored areas after the update, as fetchCurrentAOIs lists them.
  virtual std::vector<AOI> updateCoreDataWithAOIs(const std::vector<TransientAOI>& aois);
  // pushData: the "aois" text of an "aoi-update" push.
  void updateAOIsWithPushData(const std::optional<std::string>& pushData, const PushCompletion& completionHandler);
  void updateAOIsWithCompletionHandler(AOIsCompletion completionHandler);
  // One name per identifier, for log lines; each is fetched on its own.
  std::vector<std::string> nameAOIsFromIds(const std::vector<std::string>& identifiers);
  // nameAOIsFromIds for many ids at once: the ids wanted, then one pass that
  // sees every stored area, then the names as nameAOIsFromIds gives them.
  class AreaNames {
   public:
    void want(const std::vector<std::string>& identifiers);
    void see(const std::string& identifier, const std::string& name);
    std::vector<std::string> of(const std::vector<std::string>& identifiers) const;

   private:
    struct Entry {
      std::size_t areas = 0;  // stored areas with the id
      std::string name;
    };
    std::unordered_map<std::string, Entry> entries_;
  };

  // Regions and location updates (LocationProcessorRegions.cpp).
  void updateLocationServicesAndRebuildPresence();
  // Asks the location manager for the state of every monitored region again
  // (after the machine woke from sleep, where it may have moved).
  void requestStateForMonitoredRegions();

  // Presence updates (LocationProcessorPresence.cpp).
  // What the device reports of itself: the areas it is inside, the accuracy
  // of its last fix and the checksum of the stored areas; none while
  // presence is not active.
  std::optional<nlohmann::json> buildPresenceObject();
  // The same with accuracy and checksum 0 (numbers).
  std::optional<nlohmann::json> buildStalePresenceObject();
  // Sends the presence now, or marks that one more update is needed when one
  // is in flight (that one follows 3 s after the answer).
  virtual void sendPresenceUpdate();
  // Hands the server this device's presence at once, outside the debounce; a
  // stale checksum in the answer refreshes the areas.
  void sendPresenceToServer(PresenceServer::Completion completion);
  // Cancels any pending scheduled sendPresenceUpdate and schedules it after seconds.
  void sendPresenceUpdateAfterDelay(std::int64_t seconds);
  // Sign-out: drops the scheduled update and the follow-up of one in flight,
  // so nothing reports presence for a user who has gone.
  void cancelPresenceUpdates();

  // Status summary (LocationProcessorStatus.cpp).
  std::string buildDeveloperPresenceSummary();
  // "(CL: true)" when the location manager monitors the area's region.
  std::string aoiCoreLocationStatus(const AOI& area);

  // Event tracking (LocationProcessorTracking.cpp): the update document and
  // the submission pass.
  bool isTrackingNeeded();
  // The document posted for eventId: state, position and polling interval.
  nlohmann::json buildTrackingUpdateWithEventId(const std::string& eventId,
                                                const std::optional<std::string>& stateOverride = std::nullopt);
  // One pass: a per-event pass with an id, else a pass for all listed events.
  void sendTrackingUpdateWithEventId(const std::optional<std::string>& eventId,
                                     const std::optional<std::string>& eventType, bool skipWaitPeriod, bool logout);
  void sendTrackingUpdateWithEventId(const std::optional<std::string>& eventId,
                                     const std::optional<std::string>& eventType);
  virtual void sendAllTrackingUpdates();
  // true: every listed event is reported as signed out.
  void sendAllTrackingUpdatesWithLogout(bool logout);
  // The alert telling the user that the event they answered has ended.
  void warnUserTheEventHasEnded();

  // Foreground tracking (LocationProcessorForeground.cpp).
  virtual void startForegroundTracking();
  void stopForegroundTracking();
  virtual void shutdownTrackingServices();
  bool isTrackingActive() { return trackingActive_.get(); }

  // Current-location reports (LocationProcessorReports.cpp): a presence
  // update, then a per-event pass (resolves whether it could start) or, with
  // an empty eventId, the device's position {"lat", "lng"}.
  void reportCurrentLocationWithEventId(const std::string& eventId, const std::string& eventType,
                                        const platform::Resolve& resolve, const platform::Reject& reject);

  // Location manager delegate.
  void didChangeAuthorizationStatus(platform::LocationManager& manager,
                                    platform::LocationAuthorizationStatus status) override;
  void didEnterRegion(platform::LocationManager& manager, const platform::CircularRegion& region) override;
  void didExitRegion(platform::LocationManager& manager, const platform::CircularRegion& region) override;
  void didDetermineState(platform::LocationManager& manager, platform::RegionState state,
                         const platform::CircularRegion& region) override;
  void didStartMonitoringForRegion(platform::LocationManager& manager, const platform::CircularRegion& region) override;
  void didUpdateLocations(platform::LocationManager& manager,
                          const std::vector<platform::Location>& locations) override;

 protected:
  // Flags that completions on other threads touch (presence updates, tracking).
  Atomic<bool> trackingActive_{false};
  Atomic<bool> trackingStarting_{false};
  Atomic<bool> anotherTrackingUpdateNeeded_{false};
  Atomic<bool> alreadySendingPresenceUpdate_{false};
  Atomic<bool> anotherPresenceUpdateNeeded_{false};

 private:
  enum class AreaRequestKind { Explicit, Initial, Stale };

  // LocationProcessorAuthorization.cpp
  void showAlert(platform::Alert alert);

  // LocationProcessorAreas.cpp
  void requestAreasOfInterest(AreaRequestKind kind, AOIsCompletion completion);
  void handleAreasAnswer(AreaRequestKind kind, const AOIsCompletion& completion, const std::optional<std::string>& data,
                         const std::optional<Error>& error);
  // Logs text and ends the request with no areas.
  void failAreaRequest(AreaRequestKind kind, const AOIsCompletion& completion, const std::string& text);
  void finishAreaRequest(AreaRequestKind kind, const AOIsCompletion& completion, std::vector<AOI> aois);

  // LocationProcessorRegions.cpp
  void regionEntered(platform::LocationManager& manager, const platform::CircularRegion& region, bool inside);
  // The rebuild for areas already fetched (sorted by id).
  void rebuildPresence(const std::vector<AOI>& areas);

  // LocationProcessorPresence.cpp
  void writeCurrentAoIs();
  // sentFor: the user signed in when the update was sent.
  void presenceUpdateCompleted(const std::optional<Error>& error, const std::optional<std::string>& sentFor);
  void schedulePresenceUpdate(double seconds);
  // Hands the summary to the debug helper while development mode is on.
  void refreshDebugInformation();

  // LocationProcessorTracking.cpp
  // Lists the event of a per-event pass; false when the pass ends there.
  bool admitEvent(const std::string& eventId, const std::optional<std::string>& eventType);
  // Finds a fix for the pass; false when the pass ends there.
  bool locateForTracking();
  void postTrackingUpdate(const std::string& eventId, bool logout);

  // LocationProcessorTrackingAnswers.cpp
  void handleTrackingAnswer(const std::string& eventId, const std::string& url, const std::optional<std::string>& data,
                            const std::optional<platform::HttpResponse>& response, const std::optional<Error>& error);
  void trackingEventEnded(const std::string& eventId, int status);
  void trackingUpdateAccepted(const std::string& eventId, const std::optional<std::string>& data);

  // LocationProcessorForeground.cpp
  void startTrackingStream();

  // LocationProcessorReports.cpp
  void finishLocationReport(const std::string& eventId, const std::string& eventType, bool presenceFailed,
                            const platform::Resolve& resolve, const platform::Reject& reject);

  // LocationProcessorStatus.cpp: what the log lines and the prompts read.
  platform::ApplicationState applicationState() const;
  // The platform's default date form: "2024-05-01 12:34:56 +0000".
  static std::string defaultDate(platform::WallTime time);
  static std::string describe(const std::vector<platform::Location>& locations);
  std::string bracketedNames(const std::string& identifier);
  // The summary's block about the stored areas.
  std::string areasSummary(const std::vector<AOI>& stored);

  platform::Env& env_;
  AppPreferences preferences_{env_};
  EngineServers servers_;
  std::shared_ptr<platform::LocationManager> locationManager_;
  std::uint64_t aoiBackgroundTask_;
  double aggressiveForegroundFilter_;
  const double aggressiveBackgroundFilter_;
  std::optional<platform::DelayedTask> trackingTimer_;
  double trackingDelay_;
  bool isPresenceActive_;
  std::set<std::string> currentlyInsideAoIs_;
  std::set<std::string> lastPresenceUpdateIncludedAoIs_;
  std::optional<platform::Location> lastUpdatedLocation_;
  std::optional<platform::WallTime> sentTrackingUpdateAt_;
  const double trackingUpdateMinimumGap_;
  bool updatingStaleAreasOfInterest_;
  std::set<std::string> knownEvents_;
  std::set<std::string> deniedEvents_;
  std::optional<std::string> currEventType_;
  bool askingForPermission_;
  bool hasDeniedPermission_;

  // The pending debounced sendPresenceUpdate.
  platform::DelayedTask scheduledPresenceUpdate_;
  AreaChecksumCache areasChecksum_;
};

// The platform's invalid background task identifier.
inline constexpr std::uint64_t kInvalidBackgroundTask = 0;

}  // namespace klaxo
