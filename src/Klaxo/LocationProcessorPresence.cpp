#include "Klaxo/LocationProcessor.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

void LocationProcessor::sendPresenceUpdate() { logNotAvailable("sendPresenceUpdate"); }

void LocationProcessor::sendPresenceUpdateAfterDelay(std::int64_t seconds) {
  scheduledPresenceUpdate_.cancel();
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  scheduledPresenceUpdate_ =
      env_.scheduler->mainQueue().postDelayed(platform::Seconds(static_cast<double>(seconds)), [weak] {
        if (auto self = weak.lock()) self->sendPresenceUpdate();
      });
}

void LocationProcessor::writeCurrentAoIs() { AppPreferences::setCurrentAoIs(text::join(currentlyInsideAoIs_, ",")); }

}  // namespace klaxo
