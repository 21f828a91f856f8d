/*
 * Writes the same text to the log first, then to stderr, which it flushes before returning.
 */
#include "platform/linux/ProblemReport.h"

#include <cstdio>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {

void reportProblem(const std::string& text) {
  Log::error(text);
  std::fprintf(stderr, "klaxo: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace klaxo::platform::linux_adapter
