#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Error.h"
#include "platform/Clock.h"

namespace klaxo::platform::sim {

// One track point of a GPX file.
struct GpxPoint {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> elevation;  // metres
  std::optional<WallTime> time;
};

// The points of the tracks of a GPX 1.1 file (every trk, every trkseg, in
// file order). Waypoints, routes and extensions are ignored. The parser never
// loads a DTD, substitutes entities or touches the network.
class GpxTrack {
 public:
  // Error domain of load and parse failures; the codes below.
  static constexpr const char* kErrorDomain = "klaxo.gpx";
  enum ErrorCode : int { Unreadable = 1, Malformed = 2, NoPoints = 3, InvalidPoint = 4, TooLarge = 5 };
  // load reads regular files of at most this size; anything else is an error.
  static constexpr std::uintmax_t kMaximumFileBytes = std::uintmax_t{16} << 20;

  using Result = std::variant<GpxTrack, Error>;
  static Result load(const std::filesystem::path& file);
  static Result parse(std::string_view xml);

  const std::vector<GpxPoint>& points() const { return points_; }

  // An ISO 8601 date-time as GPX writes it: "2024-05-01T12:34:56Z", with an
  // optional fraction and a "Z" or "+hh:mm" zone (none means UTC).
  static std::optional<WallTime> parseTime(std::string_view text);

 private:
  explicit GpxTrack(std::vector<GpxPoint> points) : points_(std::move(points)) {}
  std::vector<GpxPoint> points_;
};

}  // namespace klaxo::platform::sim
