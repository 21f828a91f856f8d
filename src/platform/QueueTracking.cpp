/*
 * Keeps a per-thread pointer to the running queue; each guard saves the previous pointer and
 * restores it, so guards nest.
 */
#include "platform/QueueTracking.h"

namespace klaxo::platform {
namespace {
thread_local const Queue* runningQueue = nullptr;
}

CurrentQueueScope::CurrentQueueScope(const Queue* queue) : previous_(runningQueue) { runningQueue = queue; }
CurrentQueueScope::~CurrentQueueScope() { runningQueue = previous_; }
bool CurrentQueueScope::isRunning(const Queue* queue) { return runningQueue == queue; }

}  // namespace klaxo::platform
