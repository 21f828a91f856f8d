#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/LocationManager.h"

namespace klaxo::platform::linux_adapter::gpsd {

// gpsd's JSON protocol, one object per line. What a line says:
struct Version {
  int protocolMajor = 0;
  int protocolMinor = 0;
  std::string release;
};
struct Fix {
  Location location;
  bool timeFromGpsd = false;  // false: gpsd gave no time; it is the arrival's
};
struct NoFix {};    // a TPV report without a usable 2D or 3D position
struct Ignored {};  // another class (SKY, DEVICES, WATCH, ...)
struct Invalid {    // not a report we can trust
  std::string reason;
};
using Message = std::variant<Version, Fix, NoFix, Ignored, Invalid>;

// The command that starts the stream of JSON reports.
inline constexpr std::string_view kWatchCommand = "?WATCH={\"enable\":true,\"json\":true};\n";
// The protocol major version this client speaks.
inline constexpr int kProtocolMajor = 3;

// Reads one line (without its newline) received at now. A fix has a mode of 2
// or 3 and a finite position on the Earth; its accuracy is eph, else the
// larger of epx and epy, else unknown (-1); its speed and course are unknown
// (-1) where gpsd says nothing or something out of range. A time more than
// 60 s ahead of now or more than 10 minutes behind it is Invalid: the
// receiver's clock is wrong or the report is stale.
Message parseLine(std::string_view line, WallTime now);

}  // namespace klaxo::platform::linux_adapter::gpsd
