#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"

namespace klaxo::host {

// Why text cannot be the default API base URL (an http or https URL with a
// host, nothing else), or none when it can.
std::optional<std::string> apiUrlDefaultProblem(const std::string& text);
// Why text cannot be the host of the built-in default API URL (a DNS name or
// address, optionally with :PORT), or none when it can.
std::optional<std::string> apiHostDefaultProblem(const std::string& text);

// The preferences store the default base URL on its first read, and from then
// on the stored value is what every request uses: a default that changed
// between runs would never be seen. The host notes the default of each run in
// noteFile; a stored "API_URL" equal to the noted default (nobody chose it)
// is replaced by this run's default, and so is one that no request could use
// (no http or https URL with a host). A URL the script chose stays.
// Where a data directory keeps the note (beside the preferences file).
std::filesystem::path defaultApiUrlNote(const std::filesystem::path& dataDirectory);

void adoptDefaultApiUrl(platform::UserDefaults& defaults, const std::filesystem::path& noteFile,
                        const std::string& defaultUrl);

}  // namespace klaxo::host
