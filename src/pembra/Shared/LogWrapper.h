#pragma once

#include <string>

namespace klaxo {

// The narrow logging interface of the engines and the log-bundle builder.
class LogWrapper {
 public:
  LogWrapper() = delete;
  // Written synchronously.
  static void logError(const std::string& text);
  static void logInfo(const std::string& text);
  // Below the fixed info level: writes nothing.
  static void logVerbose(const std::string& text);
};

}  // namespace klaxo
