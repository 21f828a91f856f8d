/*
 * Produces readable text about the engine for the log and for the debug view of development mode.
 * buildDeveloperPresenceSummary decides how much there is to say and leaves the areas to
 * areasSummary, which collects the ids it needs, names them in one pass over the stored areas and
 * then puts the text together. The application state used by the permission and region code is
 * looked up here too. The methods read the engine's shared members and set none of them.
 */
#include <string_view>
#include <unordered_set>

#include "Klaxo/LocationProcessor.h"
#include "base/LogWrapper.h"
#include "base/Text.h"
#include "base/Time.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

// Without an application object the answer is Active, so createLocalNotification declines and
// rebuildPresence takes its delayed path.
platform::ApplicationState LocationProcessor::applicationState() const {
  auto application = env_.application;
  return application ? application->applicationState() : platform::ApplicationState::Active;
}

std::string LocationProcessor::defaultDate(platform::WallTime time) { return time::defaultDateText(time); }

std::string LocationProcessor::describe(const std::vector<platform::Location>& locations) {
  return "(" +
         text::join(locations, ", ",
                    [](const platform::Location& location) {
                      return "<" + text::shortestDecimal(location.latitude) + "," +
                             text::shortestDecimal(location.longitude) + "> +/- " +
                             text::shortestDecimal(location.horizontalAccuracy) + "m @ " +
                             defaultDate(location.timestamp);
                    }) +
         ")";
}

// An id whose area is named Office gives ["Office"]. The names are fetched from the store on each
// call, so the region callbacks test isVerboseEnabled before building such a message.
std::string LocationProcessor::bracketedNames(const std::string& identifier) {
  return "[" +
         text::join(nameAOIsFromIds({identifier}), ", ", [](const std::string& name) { return "\"" + name + "\""; }) +
         "]";
}

namespace {
const char* coreLocationStatusText(bool monitored) { return monitored ? "(CL: true)" : "(CL: false)"; }
}  // namespace

// An area without an id, or an engine without a manager, counts as not monitored. Each call walks
// all the regions, which suits a single area; areasSummary uses a set instead.
std::string LocationProcessor::aoiCoreLocationStatus(const AOI& area) {
  if (locationManager_ && area.id()) {
    for (const auto& region : locationManager_->monitoredRegions()) {
      if (region.identifier == *area.id()) return coreLocationStatusText(true);
    }
  }
  return coreLocationStatusText(false);
}

std::string LocationProcessor::buildDeveloperPresenceSummary() {
  std::string summary;
  const auto trackingEvents = preferences_.trackingEventIds().size();
  if (!isPresenceActive_) summary += "AOI/Presence tracking is not active on this device.\n";
  if (trackingEvents == 0) summary += "Response tracking is not needed on this device.\n\n";
  // Stops before the store is read when neither presence nor tracking has anything to show. With
  // presence inactive but two tracking events, the summary goes on and lists the areas as well.
  if (!isPresenceActive_ && trackingEvents == 0) return summary;
  const auto stored = fetchCurrentAOIs();
  summary += stored.empty() ? "Not monitoring any Areas of Interest.\n" : areasSummary(stored);
  summary += "\n\n" + std::to_string(trackingEvents) + " active tracking events.\n";
  if (trackingEvents > 0) {
    // Both startForegroundTracking and shutdownTrackingServices clear this time, so the text does
    // not carry over a send from an earlier tracking run.
    summary += sentTrackingUpdateAt_
                   ? "Last reported active tracking update at " + defaultDate(*sentTrackingUpdateAt_) + ".\n"
                   : "Have not sent any active tracking updates.\n";
  }
  return summary;
}

std::string LocationProcessor::areasSummary(const std::vector<AOI>& stored) {
  std::string block = "No location updates received.";
  if (lastUpdatedLocation_) {
    const auto& location = *lastUpdatedLocation_;
    // Four decimals of a degree of latitude are about 11 metres, enough to recognise a place in
    // the debug text.
    block = "Location status:\nLast reported Lat: " + text::fixed(location.latitude, 4) +
            ", Lng:" + text::fixed(location.longitude, 4) + ", Accuracy " +
            text::fixed(location.horizontalAccuracy, 2) + " meters.\n\nLast update: " + defaultDate(location.timestamp);
  }
  // One pass over the stored areas names the cached and reported ones and
  // says of each whether its region is monitored: with 100,000 areas a
  // lookup per line would take minutes.
  const auto cached = preferences_.currentAoIs();
  // Missing and empty cached text are treated alike: no ids here, and the line about no cached
  // areas further down.
  const auto cachedIds = cached && !cached->empty() ? text::split(*cached, ',') : std::vector<std::string>{};
  // These ids come from the last presence update that succeeded, so they can differ from
  // currentlyInsideAoIs_ until the next one does.
  const std::vector<std::string> reported(lastPresenceUpdateIncludedAoIs_.begin(),
                                          lastPresenceUpdateIncludedAoIs_.end());
  // The order matters: all wanted ids are registered before the loop shows each area to see, and
  // the names are read with of only after it.
  AreaNames names;
  names.want(cachedIds);
  names.want(reported);
  // The set below holds views into these identifiers, so this list must stay alive and unchanged
  // until the loop is done.
  const auto regions =
      locationManager_ ? locationManager_->monitoredRegions() : std::vector<platform::CircularRegion>{};
  std::unordered_set<std::string_view> monitored;
  monitored.reserve(regions.size());
  for (const auto& region : regions) monitored.insert(region.identifier);
  std::string monitoredLines;
  for (const auto& area : stored) {
    const auto id = area.id();
    const auto name = area.name().value_or("<nameless>");
    // An area without an id cannot be matched to a wanted one, but it still gets its own line
    // below, marked as not monitored.
    if (id) names.see(*id, name);
    if (!monitoredLines.empty()) monitoredLines += '\n';
    monitoredLines += name;
    monitoredLines += ' ';
    // Testing id first keeps an empty optional from being dereferenced. A monitored area named
    // Office ends up as the line "Office (CL: true)".
    monitoredLines += coreLocationStatusText(id && monitored.count(*id) != 0);
  }
  if (cached && !cached->empty()) {
    block += "\n\nCached Areas of Interest:\n(" + text::join(names.of(cachedIds), ",") + ")";
  } else {
    block += "\n\nNo cached AoIs";
  }
  block += "\n\nInside Areas of Interest:\n" + text::join(names.of(reported), "\n");
  block += "\n\nMonitored Areas of Interest:\n" + monitoredLines;
  return block;
}

}  // namespace klaxo
