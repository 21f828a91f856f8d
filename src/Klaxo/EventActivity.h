#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/Scheduler.h"

namespace klaxo {

class LocationProcessor;

// A unit of work that runs one tracking pass of the engine: for one event, or
// for all events when none is named; nothing once the engine is gone. It runs at most once, on the queue it is
// handed to (the main queue: the engine lives there), unless cancelled
// before. Made with std::make_shared.
class EventActivity : public std::enable_shared_from_this<EventActivity> {
 public:
  EventActivity(std::weak_ptr<LocationProcessor> engine, std::optional<std::string> eventId)
      : engine_(std::move(engine)), eventId_(std::move(eventId)) {}

  const std::optional<std::string>& eventId() const { return eventId_; }
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }

  // Posts main() to queue.
  void enqueue(platform::Queue& queue);
  // The pass, unless cancelled or already run.
  void main();

 private:
  const std::weak_ptr<LocationProcessor> engine_;
  const std::optional<std::string> eventId_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> started_{false};
};

}  // namespace klaxo
