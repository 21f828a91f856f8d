#pragma once

#include <string>

#include "base/Log.h"

namespace klaxo {

// The narrow logging interface of the engines and the log-bundle builder.
class LogWrapper {
 public:
  LogWrapper() = delete;
  // Written synchronously.
  static void logError(const std::string& text);
  static void logInfo(const std::string& text);
  // Below the default info level: writes nothing unless asked for (Log::setLevel).
  static void logVerbose(const std::string& text);
  // Whether logVerbose writes anything; callers check it first so that texts
  // costing lookups or formatting are not built only to be dropped.
  static bool isVerboseEnabled() { return Log::isVerboseEnabled(); }
};

}  // namespace klaxo
