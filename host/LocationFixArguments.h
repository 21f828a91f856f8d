#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/LocationManager.h"

namespace klaxo::host {

// `location set LAT LNG [--accuracy M] [--course DEG] [--speed MPS]`, read by
// the client (which refuses a wrong one itself) and by the host alike. Every
// value is a finite number in its range: LAT -90..90, LNG -180..180, M
// 0..kMaxAccuracy (default 5), DEG 0..360, MPS 0..kMaxSpeed. Not given: the
// course and speed are unknown (-1), as a device reports them.
inline constexpr double kMaxAccuracy = 100000;  // metres; a cell-tower fix is a few km
inline constexpr double kMaxSpeed = 1000;       // metres per second; faster than any traveller

// The fix the words describe (the time stamp left unset), or why they do not
// describe one (one line).
std::variant<platform::Location, std::string> parseLocationSet(const std::vector<std::string>& command);

}  // namespace klaxo::host
