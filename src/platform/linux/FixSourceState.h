#pragma once

namespace klaxo::platform::linux_adapter {

// How a source of fixes (gpsd, GeoClue2) is doing.
enum class FixSourceState {
  Connecting,   // not set up yet, or setting up again after a loss
  Waiting,      // set up, no fix so far
  Fixing,       // fixes arrive
  NoFix,        // set up, but no fix for a while: no position is known
  Paused,       // the user switched location off for us
  Unavailable,  // no service, or one that refused or never answered; retried
};

inline const char* nameOf(FixSourceState state) {
  switch (state) {
    case FixSourceState::Connecting: return "connecting";
    case FixSourceState::Waiting: return "waiting";
    case FixSourceState::Fixing: return "fixing";
    case FixSourceState::NoFix: return "noFix";
    case FixSourceState::Paused: return "paused";
    case FixSourceState::Unavailable: return "unavailable";
  }
  return "unavailable";
}

}  // namespace klaxo::platform::linux_adapter
