#pragma once

#include <string>

namespace klaxo::platform {

// The desktop plug-in's principal object: the two desktop-only operations.
// Messages it does not understand are no-ops.
class DesktopPlugin {
 public:
  virtual ~DesktopPlugin() = default;
  virtual void showDockIcon() = 0;
  virtual void hide() = 0;
  // "hidden" or "shown" as the plug-in last left the application; empty when
  // the plug-in does not say.
  virtual std::string state() const = 0;
};

}  // namespace klaxo::platform
