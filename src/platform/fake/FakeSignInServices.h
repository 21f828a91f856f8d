#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ApplicationDelegate.h"
#include "platform/BrowserLauncher.h"
#include "platform/LoopbackListener.h"

namespace klaxo::platform::fake {

// A browser that records the URLs it was asked to open, or fails to start
// when told so.
class RecordingBrowserLauncher : public BrowserLauncher {
 public:
  std::optional<Error> openUrl(const std::string& url) override;
  void failWith(std::optional<Error> error) { failure_ = std::move(error); }
  std::vector<std::string> openedUrls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<Error> failure_;
};

// Loopback listeners that take no socket: the test delivers the browser's
// request and reads the answer back. Ports are handed out from 50000 on
// when 0 is asked for.
class ManualLoopbackListeners : public LoopbackListenerFactory {
 public:
  std::variant<std::shared_ptr<LoopbackListener>, Error> listen(int port, Queue& queue,
                                                                LoopbackHandler handler) override;
  void failWith(std::optional<Error> error) { failure_ = std::move(error); }

  // Hands request to the newest listener's handler (on its queue); false
  // when that listener is closed.
  bool deliver(LoopbackRequest request);
  bool deliverTarget(const std::string& target) { return deliver({.method = "GET", .target = target}); }
  // The answer given to the last delivered request, once given.
  std::optional<LoopbackAnswer> answer() const;
  std::size_t listenCount() const;
  // Whether the newest listener is still open.
  bool isOpen() const;
  int port() const;

 private:
  struct Listener;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::optional<Error> failure_;
  int nextPort_ = 50000;
};

// An application delegate that is also the flow manager, as the host's is:
// it hands an opened URL to the registered flow.
class TestFlowManagerDelegate : public ApplicationDelegate, public AuthorizationFlowManager {
 public:
  bool willFinishLaunchingWithOptions(Application&, const LaunchOptions&) override { return true; }
  bool openURL(Application&, const std::string& url) override;
  void setAuthorizationFlowManagerDelegate(std::weak_ptr<ExternalUserAgentFlow> delegate) override;
  std::shared_ptr<ExternalUserAgentFlow> authorizationFlowManagerDelegate() const override;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<ExternalUserAgentFlow> flow_;
};

}  // namespace klaxo::platform::fake
