/*
 * Plays a recorded track back by turning one point at a time into a fix and scheduling the next.
 * start posts the first step; each deliverNext then hands over a fix and arms one delayed task for
 * its successor, until the points run out or the replay is cancelled. All progress lives in a
 * shared State that queued tasks reach only through weak pointers, so a task that fires after the
 * replayer is gone does nothing.
 */
#include "platform/sim/RouteReplayer.h"

#include <algorithm>

#include "base/Time.h"
#include "platform/geofence/Sphere.h"

namespace klaxo::platform::sim {

struct RouteReplayer::State {
  State(Queue& queue, const Clock& clock, SoftwareLocationManager& manager, GpxTrack track,
        RouteReplaySettings settings)
      : queue(queue), clock(clock), manager(manager), track(std::move(track)), settings(settings) {}
  Queue& queue;
  const Clock& clock;
  SoftwareLocationManager& manager;
  GpxTrack track;
  RouteReplaySettings settings;
  std::function<void()> onFinished;
  std::size_t next = 0;
  bool cancelled = false;
  DelayedTask pending;
};

namespace {

using geofence::haversineMetres;
using geofence::initialBearingDegrees;

// Recorded seconds between two points, when both carry a time in order.
std::optional<double> recordedSeconds(const GpxPoint& from, const GpxPoint& to) {
  if (!from.time || !to.time || *to.time < *from.time) return std::nullopt;
  // In double: the integer difference of times centuries apart overflows.
  return time::secondsSince1970(*to.time) - time::secondsSince1970(*from.time);
}

}  // namespace

RouteReplayer::RouteReplayer(Queue& queue, const Clock& clock, SoftwareLocationManager& manager, GpxTrack track,
                             RouteReplaySettings settings)
    : state_(std::make_shared<State>(queue, clock, manager, std::move(track), settings)) {
  auto& factor = state_->settings.speedFactor;
  // Written as a negation so that NaN is caught too; clamp would pass NaN through, and would turn
  // 0 or a negative into the minimum instead of 1. After both steps 0 becomes 1, 0.001 becomes
  // 0.01 and 20000 becomes 10000, so delayBefore can divide by the stored factor.
  if (!(factor > 0)) factor = 1.0;
  factor = std::clamp(factor, RouteReplaySettings::kMinimumSpeedFactor, RouteReplaySettings::kMaximumSpeedFactor);
}

RouteReplayer::~RouteReplayer() { cancel(); }

void RouteReplayer::start(std::function<void()> onFinished) {
  state_->onFinished = std::move(onFinished);
  std::weak_ptr<State> weak = state_;
  state_->queue.post([weak] {
    if (auto state = weak.lock()) deliverNext(state);
  });
}

void RouteReplayer::cancel() {
  // The flag stops the first step, which start posts without a handle to cancel. It is not reset,
  // so a later start delivers nothing.
  state_->cancelled = true;
  state_->pending.cancel();
}

std::size_t RouteReplayer::deliveredCount() const { return state_->next; }
std::size_t RouteReplayer::pointCount() const { return state_->track.points().size(); }
bool RouteReplayer::isFinished() const { return state_->next >= pointCount(); }

void RouteReplayer::deliverNext(const std::shared_ptr<State>& state) {
  if (state->cancelled || state->next >= state->track.points().size()) return;
  // Advanced before the fix goes out, so code called from deliverFix already sees this point
  // counted.
  const std::size_t index = state->next++;
  state->manager.deliverFix(fixAt(state->track, index, state->settings, state->clock.now()));
  if (state->next >= state->track.points().size()) {
    // Runs inside the last delivery. The caller's strong reference keeps the state alive even if
    // the callback destroys the replayer.
    if (state->onFinished) state->onFinished();
    return;
  }
  std::weak_ptr<State> weak = state;
  state->pending = state->queue.postDelayed(delayBefore(state->track, state->next, state->settings), [weak] {
    if (auto locked = weak.lock()) deliverNext(locked);
  });
}

Seconds RouteReplayer::delayBefore(const GpxTrack& track, std::size_t index, const RouteReplaySettings& settings) {
  const auto& points = track.points();
  if (index == 0 || index >= points.size()) return Seconds(0);
  const auto recorded = recordedSeconds(points[index - 1], points[index]);
  const double seconds = recorded ? *recorded : settings.untimedInterval.count();
  const double delay = seconds / settings.speedFactor;
  if (!(delay > 0)) return Seconds(0);
  // One hour at factor 0.01 would be 360000 s and is cut to 86400 s; 10 s at factor 2 waits 5 s.
  return std::min(Seconds(delay), RouteReplaySettings::kMaximumDelay);
}

Location RouteReplayer::fixAt(const GpxTrack& track, std::size_t index, const RouteReplaySettings& settings,
                              WallTime now) {
  const auto& points = track.points();
  const GpxPoint& point = points.at(index);
  Location fix{point.latitude, point.longitude, settings.horizontalAccuracy, -1, -1, now};
  // Course and speed of the leg that ends here (the first point: the leg that
  // starts here); a single point has neither.
  if (points.size() < 2) return fix;
  // Index 3 uses the leg from 2 to 3; index 0 uses the leg from 0 to 1.
  const std::size_t from = index == 0 ? 0 : index - 1;
  const GpxPoint& a = points[from];
  const GpxPoint& b = points[from + 1];
  const double metres = haversineMetres(a.latitude, a.longitude, b.latitude, b.longitude);
  const double seconds = recordedSeconds(a, b).value_or(settings.untimedInterval.count());
  // The speed factor is left out on purpose of the division: 100 m recorded over 10 s gives 10 m/s
  // at any replay rate. Two points with the same time would divide by zero, so the speed then
  // stays unset.
  if (seconds > 0) fix.speed = metres / seconds;
  // Standing still has no direction.
  if (metres >= 0.5) fix.course = initialBearingDegrees(a.latitude, a.longitude, b.latitude, b.longitude);
  return fix;
}

}  // namespace klaxo::platform::sim
