#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/logging/Logging.h"

namespace klaxo::testing {

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() { Logging::shared().setSinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_)}); }
  ~LogCapture() { Logging::shared().setSinks({}); }
  std::string text() {
    Logging::shared().flush();
    return lines_.str();
  }
  bool contains(const std::string& line) { return text().find(line) != std::string::npos; }

 private:
  std::ostringstream lines_;
};

}  // namespace klaxo::testing
