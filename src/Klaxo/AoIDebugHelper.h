#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/TextView.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace platform {
class Env;
}  // namespace platform

// Holds the location engine's latest status summary while development mode
// is on, and shows it in a text view when one is set. One shared instance.
// Thread safety: any thread; the view is touched on the main queue only.
class AoIDebugHelper : public std::enable_shared_from_this<AoIDebugHelper> {
 public:
  static constexpr const char* kInitialText = "Not monitoring locations.";

  // The composition root's, or made on first use from the installed Env (tests).
  static std::shared_ptr<AoIDebugHelper> sharedHelper();
  static void setSharedHelper(std::shared_ptr<AoIDebugHelper> helper);

  // env outlives the helper.
  explicit AoIDebugHelper(platform::Env& env) : env_(env) {}

  // Stores text and shows it; nothing happens while development mode is off.
  void updateDebugInformation(const std::string& text);

  std::string aoiDebugInformation() const;
  void setAoiDebugInformation(std::string text);
  std::shared_ptr<platform::TextView> aoiDebugView() const;
  void setAoiDebugView(std::shared_ptr<platform::TextView> view);

 private:
  platform::Env& env_;
  AppPreferences preferences_{env_};
  mutable std::mutex mutex_;
  std::string aoiDebugInformation_ = kInitialText;
  std::shared_ptr<platform::TextView> aoiDebugView_;
};

}  // namespace klaxo
