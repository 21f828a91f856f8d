#pragma once

#include <memory>
#include <thread>

#include "platform/Scheduler.h"

namespace asio {
class io_context;
}

namespace klaxo::platform::linux_adapter {

// Queues on standalone Asio: the main queue is an io_context run by the thread
// that calls runMainLoop(); serial queues are strands on a thread pool;
// background queues post to the pool directly.
class AsioScheduler : public Scheduler {
 public:
  explicit AsioScheduler(unsigned poolThreads = 4);
  ~AsioScheduler() override;

  Queue& mainQueue() override;
  Queue& backgroundQueue(QueuePriority priority) override;
  std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;
  // The second task on a thread of its own, the first on the caller's.
  void runConcurrently(const Task& first, const Task& second) override;

  // Runs the main queue on the calling thread until stopMainLoop().
  void runMainLoop();
  // Safe from any thread, including a main-queue task.
  void stopMainLoop();
  // The main queue's loop, for adapters that watch a descriptor there (the
  // message bus): what they run is a main-queue task.
  asio::io_context& mainContext();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace klaxo::platform::linux_adapter
