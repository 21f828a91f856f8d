#pragma once

#include <optional>
#include <string>

#include "base/Error.h"

namespace klaxo::platform {

// Opens a URL in the user's own web browser (never one inside the
// application), for sign-ins the browser completes by redirecting back.
// Thread safety: openUrl may be called from any thread.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Starts the browser on url and returns without waiting for it; the error
  // when no browser could be started.
  virtual std::optional<Error> openUrl(const std::string& url) = 0;
};

}  // namespace klaxo::platform
