#pragma once

namespace klaxo::platform {

class Queue;

// Marks the calling thread as running a task of queue for the lifetime of the
// guard, so Queue::isCurrent can answer without thread ids.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const Queue* queue);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

  static bool isRunning(const Queue* queue);

 private:
  const Queue* previous_;
};

}  // namespace klaxo::platform
