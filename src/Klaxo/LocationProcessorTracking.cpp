#include "Klaxo/LocationProcessor.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

bool LocationProcessor::isTrackingNeeded() { return !AppPreferences::trackingEventIds().empty(); }

void LocationProcessor::sendAllTrackingUpdates() { logNotAvailable("sendAllTrackingUpdates"); }

void LocationProcessor::startForegroundTracking() { logNotAvailable("startForegroundTracking"); }

void LocationProcessor::shutdownTrackingServices() { logNotAvailable("shutdownTrackingServices"); }

}  // namespace klaxo
