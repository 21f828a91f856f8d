/*
 * Builds the engine's starting state, restoring the two sets of area identifiers from the
 * preferences, and cancels the scheduled presence update on destruction.
 */
#include "Klaxo/LocationProcessor.h"

#include "base/Text.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace {

// A stored identifier list: blank (white space and line breaks only) is the
// empty set; otherwise the untrimmed text split at every ",".
std::set<std::string> identifierSet(const OptionalText& text) {
  const std::string stored = text.value_or("");
  if (text::containsOnly(stored, " \t\n\r\v\f")) return {};
  auto pieces = text::split(stored, ',');
  // Duplicates collapse and spaces stay: "a, b,a" gives {"a", " b"}.
  return {std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end())};
}

}  // namespace

// preferences_ is declared before the two identifier sets in the class, so it is already
// constructed when their initializers read it. Members initialize in declaration order, so moving
// it below them would break this.
LocationProcessor::LocationProcessor(platform::Env& env, EngineServers servers)
    : env_(env),
      servers_(std::move(servers)),
      aoiBackgroundTask_(kInvalidBackgroundTask),
      aggressiveForegroundFilter_(50.0),
      aggressiveBackgroundFilter_(100.0),
      trackingDelay_(60.0),
      isPresenceActive_(false),
      currentlyInsideAoIs_(identifierSet(preferences_.currentAoIs())),
      lastPresenceUpdateIncludedAoIs_(identifierSet(preferences_.lastReportedAoIs())),
      trackingUpdateMinimumGap_(50.0),
      updatingStaleAreasOfInterest_(false),
      knownEvents_{"uuids"},
      deniedEvents_{"uuids"},
      askingForPermission_(false),
      hasDeniedPermission_(false) {}

LocationProcessor::~LocationProcessor() { scheduledPresenceUpdate_.cancel(); }

}  // namespace klaxo
