#include <ctime>

#include "Klaxo/LocationProcessor.h"
#include "base/Text.h"
#include "pembra/Shared/LogWrapper.h"
#include "platform/Env.h"

namespace klaxo {

platform::ApplicationState LocationProcessor::applicationState() const {
  auto application = env_.application;
  return application ? application->applicationState() : platform::ApplicationState::Active;
}

std::string LocationProcessor::defaultDate(platform::WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return buffer;
}

std::string LocationProcessor::describe(const std::vector<platform::Location>& locations) {
  return "(" +
         text::join(locations, ", ",
                    [](const platform::Location& location) {
                      return "<" + text::shortestDecimal(location.latitude) + "," +
                             text::shortestDecimal(location.longitude) + "> +/- " +
                             text::shortestDecimal(location.horizontalAccuracy) + "m @ " +
                             defaultDate(location.timestamp);
                    }) +
         ")";
}

std::string LocationProcessor::bracketedNames(const std::string& identifier) {
  return "[" +
         text::join(nameAOIsFromIds({identifier}), ", ", [](const std::string& name) { return "\"" + name + "\""; }) +
         "]";
}

void LocationProcessor::logNotAvailable(const char* entryPoint) {
  LogWrapper::logInfo(std::string(entryPoint) + " is not available in this build yet.");
}

}  // namespace klaxo
