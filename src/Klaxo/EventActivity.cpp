/*
 * Queues one tracking pass; the posted task owns the activity, so the caller may drop it before
 * the queue runs.
 */
#include "Klaxo/EventActivity.h"

#include "Klaxo/LocationProcessor.h"

namespace klaxo {

void EventActivity::enqueue(platform::Queue& queue) {
  queue.post([self = shared_from_this()] { self->main(); });
}

void EventActivity::main() {
  if (cancelled_ || started_.exchange(true)) return;
  if (auto engine = engine_.lock()) engine->sendTrackingUpdateWithEventId(eventId_, std::nullopt, false, false);
}

}  // namespace klaxo
