#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Simulator.h"

namespace klaxo::host {

struct RunOptions {
  std::filesystem::path dataDirectory;
  std::filesystem::path resourcesDirectory;
  std::filesystem::path bundle;  // empty: the resources' main.jsbundle
  std::filesystem::path controlSocket;
  std::string apiUrlDefault;
  std::string apiHostDefault;  // the host of the default URL when apiUrlDefault is empty
  std::string node = "node";
  std::string caFile;
  // Empty: KLAXO_SUPPORT_STORAGE_URL, then the Info.plist key, then the build setting.
  std::string supportStorageUrl;
  SimulatorOptions simulator;
  // Where fixes come from: "sim" (the simulator: `ctl location`, routes),
  // "gpsd" (at gpsdEndpoint, "ADDRESS:PORT") or "geoclue" (GeoClue2).
  std::string locationSource = "sim";
  std::string gpsdEndpoint = "127.0.0.1:2947";
  // The words after `klaxo run`'s options, as the process was launched with
  // them; the start-at-login entries pass "LaunchAgent".
  std::vector<std::string> launchArguments;
};

// `klaxo run`: sets up logging, restores the authorization, sets up the REST
// client, starts the script host and runs the main queue until the script
// host process ends; returns its exit status. SIGINT and SIGTERM end the run
// cleanly (preferences saved, logs flushed) with 128 + the signal number,
// whatever the main queue is busy with: when the orderly stop has not
// finished kStopDeadline after the signal, the log says so and the process
// ends with that status anyway. A second signal ends it at once.
int runHost(const RunOptions& options);
inline constexpr std::chrono::seconds kStopDeadline{10};

// The support storage endpoint of a run: the option, else the environment
// variable KLAXO_SUPPORT_STORAGE_URL, else the Info.plist entry
// "KLXSupportStorageURL", else the build setting (empty values do not count).
std::string supportStorageUrl(const std::string& option, const char* environment,
                              const std::optional<std::string>& infoEntry, const std::string& buildSetting);

// The name of the setting supportStorageUrl took its value from, for messages.
std::string supportStorageSettingName(const std::string& option, const char* environment,
                                      const std::optional<std::string>& infoEntry);

// The script host runtime (host.js). It belongs to the program, not to the
// resources: it lies at the same place relative to the executable in the build
// tree and in an installed tree (bin/klaxo, share/klaxo/runtime/host.js).
std::filesystem::path runtimeScriptPath();

}  // namespace klaxo::host
