#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Scheduler.h"
#include "platform/sim/GpxTrack.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace klaxo::platform::sim {

struct RouteReplaySettings {
  // The speed factors a replay accepts; a factor outside is brought to the
  // nearer end.
  static constexpr double kMinimumSpeedFactor = 0.01;
  static constexpr double kMaximumSpeedFactor = 10000;
  // The longest wait between two points, after the speed factor: points
  // recorded years apart do not stall the replay for years.
  static constexpr Seconds kMaximumDelay{24 * 60 * 60};

  // 2 replays twice as fast as recorded.
  double speedFactor = 1.0;
  // The horizontal accuracy given to every fix, metres.
  double horizontalAccuracy = 10.0;
  // Time between two points when either has no time (or time runs backwards
  // between them), before the speed factor.
  Seconds untimedInterval{1.0};
};

// Feeds a track into a location manager as the device would have moved:
// the first point at once, each next one after the recorded time between
// them divided by the speed factor. Fixes carry the replay's current clock
// time (so the engine sees fresh fixes) and a course and speed derived from
// neighbouring points.
//
// Thread safety: start and cancel on the queue the replay runs on (the main
// queue); the clock and the manager must outlive the replay. Destroying the replayer
// cancels it.
class RouteReplayer {
 public:
  RouteReplayer(Queue& queue, const Clock& clock, SoftwareLocationManager& manager, GpxTrack track,
                RouteReplaySettings settings = {});
  ~RouteReplayer();
  RouteReplayer(const RouteReplayer&) = delete;
  RouteReplayer& operator=(const RouteReplayer&) = delete;

  // Posts the first point; later ones follow by themselves. onFinished runs
  // after the last point (not after a cancel).
  void start(std::function<void()> onFinished = {});
  void cancel();

  std::size_t deliveredCount() const;
  std::size_t pointCount() const;
  bool isFinished() const;

  // The fix for point `index` of the track, stamped with `now`.
  static Location fixAt(const GpxTrack& track, std::size_t index, const RouteReplaySettings& settings, WallTime now);
  // The wait between point index - 1 and point index, at most kMaximumDelay.
  static Seconds delayBefore(const GpxTrack& track, std::size_t index, const RouteReplaySettings& settings);

 private:
  struct State;
  static void deliverNext(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace klaxo::platform::sim
