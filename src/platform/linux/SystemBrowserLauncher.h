#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/BrowserLauncher.h"

namespace klaxo::platform::linux_adapter {

// The desktop's browser: each command of $BROWSER in turn (a ":"-separated
// list; "%s" in a command stands for the URL, else the URL is its last
// argument), otherwise xdg-open. Commands are split into words at spaces and
// started with posix_spawnp as an argument vector, never through a shell, so
// nothing in the URL is interpreted. The browser's exit is collected in the
// background and only logged.
class SystemBrowserLauncher : public BrowserLauncher {
 public:
  // browserVariable: the value of $BROWSER, none when unset.
  explicit SystemBrowserLauncher(std::optional<std::string> browserVariable)
      : browserVariable_(std::move(browserVariable)) {}

  std::optional<Error> openUrl(const std::string& url) override;

  // The argument vectors tried in order for url.
  static std::vector<std::vector<std::string>> commandsFor(const std::optional<std::string>& browserVariable,
                                                           const std::string& url);

 private:
  std::optional<std::string> browserVariable_;
};

}  // namespace klaxo::platform::linux_adapter
