/*
 * Passes each message on to the Log function of the same kind, unchanged.
 */
#include "base/LogWrapper.h"

namespace klaxo {

void LogWrapper::logError(const std::string& text) { Log::error(text); }
void LogWrapper::logInfo(const std::string& text) { Log::info(text); }
void LogWrapper::logVerbose(const std::string& text) { Log::verbose(text); }

}  // namespace klaxo
