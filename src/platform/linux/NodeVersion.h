#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace klaxo::platform::linux_adapter {

// The oldest Node.js major version the script host runtime runs on.
constexpr int kMinimumNodeMajorVersion = 18;

// Asks executable for its version (`executable --version`, at most limit
// long) and says why it cannot run the script host: not Node.js (no
// "vMAJOR.MINOR.PATCH" answer, a failure, no answer in time) or older than
// kMinimumNodeMajorVersion. None when it can. shownName names it in the text.
std::optional<std::string> nodeVersionProblem(const std::string& executable, const std::string& shownName,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10));

// The major version of a `node --version` answer ("v20.11.1\n"), or none.
std::optional<int> nodeMajorVersion(const std::string& answer);

}  // namespace klaxo::platform::linux_adapter
