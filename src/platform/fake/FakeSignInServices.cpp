/*
 * In-memory doubles for opening a URL, receiving a loopback request and passing a URL to an
 * authorization flow. A test drives the loopback part by hand: listen stores a handler and its
 * queue, deliver posts the request to that queue, and the handler's reply lands in a slot that
 * answer reads. Nothing reaches the handler until the queue runs its task, so answer stays empty
 * between the two steps.
 */
#include "platform/fake/FakeSignInServices.h"

namespace klaxo::platform::fake {

std::optional<Error> RecordingBrowserLauncher::openUrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  // A set failure returns before the URL is recorded, so openedUrls lists the successful opens
  // only.
  if (failure_) return failure_;
  opened_.push_back(url);
  return std::nullopt;
}

std::vector<std::string> RecordingBrowserLauncher::openedUrls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

struct ManualLoopbackListeners::Listener : LoopbackListener {
  int boundPort = 0;
  Queue* queue = nullptr;
  LoopbackHandler handler;
  bool open = true;
  std::shared_ptr<std::optional<LoopbackAnswer>> answer = std::make_shared<std::optional<LoopbackAnswer>>();

  int port() const override { return boundPort; }
  void close() override { open = false; }
};

std::variant<std::shared_ptr<LoopbackListener>, Error> ManualLoopbackListeners::listen(int port, Queue& queue,
                                                                                       LoopbackHandler handler) {
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  auto listener = std::make_shared<Listener>();
  // An explicit port is taken as given and leaves the counter alone: asking for 0, 8080 and 0
  // gives 50000, 8080 and 50001.
  listener->boundPort = port == 0 ? nextPort_++ : port;
  listener->queue = &queue;
  listener->handler = std::move(handler);
  listeners_.push_back(listener);
  return std::static_pointer_cast<LoopbackListener>(listener);
}

bool ManualLoopbackListeners::deliver(LoopbackRequest request) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    if (listeners_.empty()) return false;
    listener = listeners_.back();
    if (!listener->open) return false;
    // Each request has its answer; answer() reads the newest one's.
    listener->answer = std::make_shared<std::optional<LoopbackAnswer>>();
  }
  // Held weakly, so that the next deliver, which replaces listener->answer, drops the last owner
  // of this slot and a late reply to the earlier request goes nowhere.
  std::weak_ptr<std::optional<LoopbackAnswer>> slot = listener->answer;
  // The task owns the listener, which keeps the handler alive until it has run. The open flag was
  // tested before posting, so closing the listener afterwards does not withdraw a request already
  // queued.
  listener->queue->post([listener, request = std::move(request), slot] {
    listener->handler(request, [slot](LoopbackAnswer answer) {
      // The first reply wins; a second one for the same request is ignored.
      if (auto kept = slot.lock(); kept && !kept->has_value()) *kept = std::move(answer);
    });
  });
  return true;
}

std::optional<LoopbackAnswer> ManualLoopbackListeners::answer() const {
  std::lock_guard lock(mutex_);
  if (listeners_.empty()) return std::nullopt;
  return *listeners_.back()->answer;
}

std::size_t ManualLoopbackListeners::listenCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

bool ManualLoopbackListeners::isOpen() const {
  std::lock_guard lock(mutex_);
  return !listeners_.empty() && listeners_.back()->open;
}

int ManualLoopbackListeners::port() const {
  std::lock_guard lock(mutex_);
  return listeners_.empty() ? 0 : listeners_.back()->boundPort;
}

bool TestFlowManagerDelegate::openURL(Application&, const std::string& url) {
  // The getter returns an owning pointer and has released the mutex by then, so the flow outlives
  // the call and may register or clear a delegate while it resumes. An expired or unset flow
  // yields false.
  auto flow = authorizationFlowManagerDelegate();
  return flow && flow->resumeExternalUserAgentFlowWithURL(url);
}

void TestFlowManagerDelegate::setAuthorizationFlowManagerDelegate(std::weak_ptr<ExternalUserAgentFlow> delegate) {
  std::lock_guard lock(mutex_);
  flow_ = std::move(delegate);
}

std::shared_ptr<ExternalUserAgentFlow> TestFlowManagerDelegate::authorizationFlowManagerDelegate() const {
  std::lock_guard lock(mutex_);
  return flow_.lock();
}

}  // namespace klaxo::platform::fake
