#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace klaxo::platform {

class ApplicationDelegate;

// The application's state; the numbers are the platform's (background is 2).
enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

// One button of an alert; the handler runs on the main queue when the user
// presses it.
struct AlertAction {
  std::string title;
  std::function<void()> handler;
};

// An alert with a title, a message and its buttons in order.
struct Alert {
  std::string title;
  std::string message;
  std::vector<AlertAction> actions;
};

// The application object of the desktop: the icon badge, the state, alerts
// and URL opening. Thread safety: every method may be called from any thread;
// alerts are presented from the main queue.
class Application {
 public:
  virtual ~Application() = default;
  virtual long applicationIconBadgeNumber() const = 0;
  virtual void setApplicationIconBadgeNumber(long number) = 0;

  virtual ApplicationState applicationState() const { return ApplicationState::Active; }
  // Shows alert on the key window's topmost view. Without a key window (or a
  // root view) nothing is shown and false is returned.
  // By value: presenters keep the alert until it is answered.
  virtual bool presentAlert(Alert /*alert*/) { return false; }  // NOLINT(performance-unnecessary-value-param)
  // Hands url to whatever opens it; false when it cannot be opened.
  virtual bool openURL(const std::string& url) {
    (void)url;
    return false;
  }

  // Whether the platform has handed out a push token in this run.
  virtual bool isRegisteredForRemoteNotifications() const { return false; }
  // Asks the platform for a push token; it answers through the delegate.
  virtual void registerForRemoteNotifications() {}

  // The delegate the platform calls (the host sets it before launch); the
  // application keeps it for the life of the process.
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<ApplicationDelegate> delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
  }

 private:
  mutable std::mutex delegateMutex_;
  std::shared_ptr<ApplicationDelegate> delegate_;
};

// An application whose badge is a number kept in memory (what the desktop
// host shows in its status; tests read it back). It is active, has no key
// window (alerts are not shown) and opens no URL.
class BasicApplication : public Application {
 public:
  long applicationIconBadgeNumber() const override { return badge_.load(); }
  void setApplicationIconBadgeNumber(long number) override { badge_.store(number); }

 private:
  std::atomic<long> badge_{0};
};

}  // namespace klaxo::platform
