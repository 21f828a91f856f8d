#pragma once

#include <string>

namespace klaxo::platform::linux_adapter {

// Reports a problem the user has to hear about (data that could not be used
// or was kept from being removed): one error line in the log and one line
// "klaxo: <text>" on stderr, so it shows even when nobody reads the log.
void reportProblem(const std::string& text);

}  // namespace klaxo::platform::linux_adapter
