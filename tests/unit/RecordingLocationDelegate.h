/*
 * Turns location callbacks into text lines in call order, so that a test can compare a whole
 * sequence at once. The overrides append to one shared list, which take() hands out and empties.
 * Delivered fixes also go to a second list that take() leaves alone, so they pile up over the
 * object's life.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/LocationManager.h"

namespace klaxo::testing {

// Writes every location callback down as a line ("enter home", "exit office",
// "state 1 home", "auth 3", "start home", "update 52.52,13.405") and keeps the
// delivered fixes.
class RecordingLocationDelegate : public platform::LocationManagerDelegate {
 public:
  std::vector<std::string> events;
  std::vector<platform::Location> updates;

  void didChangeAuthorizationStatus(platform::LocationManager&, platform::LocationAuthorizationStatus status) override {
    // The status is written as its enum number, so expected lines depend on the enumerators'
    // values.
    events.push_back("auth " + std::to_string(static_cast<int>(status)));
  }
  void didEnterRegion(platform::LocationManager&, const platform::CircularRegion& region) override {
    events.push_back("enter " + region.identifier);
  }
  void didExitRegion(platform::LocationManager&, const platform::CircularRegion& region) override {
    events.push_back("exit " + region.identifier);
  }
  void didDetermineState(platform::LocationManager&, platform::RegionState state,
                         const platform::CircularRegion& region) override {
    events.push_back("state " + std::to_string(static_cast<int>(state)) + " " + region.identifier);
  }
  void didStartMonitoringForRegion(platform::LocationManager&, const platform::CircularRegion& region) override {
    events.push_back("start " + region.identifier);
  }
  void didUpdateLocations(platform::LocationManager&, const std::vector<platform::Location>& locations) override {
    for (const auto& location : locations) updates.push_back(location);
    // One delivery adds one line, the bare word, however many fixes it carries.
    events.push_back("update");
  }

  // The events since the last call.
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

}  // namespace klaxo::testing
