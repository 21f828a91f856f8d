#pragma once

#include <atomic>

namespace klaxo::platform {

// The application object of the desktop: for now the icon badge; the
// lifecycle, alerts, device facts and URL opening join it as the shell needs
// them. Thread safety: every method may be called from any thread.
class Application {
 public:
  virtual ~Application() = default;
  virtual long applicationIconBadgeNumber() const = 0;
  virtual void setApplicationIconBadgeNumber(long number) = 0;
};

// An application whose badge is a number kept in memory (what the desktop
// host shows in its status; tests read it back).
class BasicApplication : public Application {
 public:
  long applicationIconBadgeNumber() const override { return badge_.load(); }
  void setApplicationIconBadgeNumber(long number) override { badge_.store(number); }

 private:
  std::atomic<long> badge_{0};
};

}  // namespace klaxo::platform
