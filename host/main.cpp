// klaxo: the desktop host of the Klaxo core.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "ControlCommands.h"
#include "ControlServer.h"
#include "DefaultApiUrl.h"
#include "InstallLayout.h"
#include "InstanceLock.h"
#include "LocationFixArguments.h"
#include "RunCommand.h"
#include "base/FileDescriptor.h"
#include "platform/linux/DirectoryFileSystem.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/linux/LogSinks.h"
#include "platform/linux/ResourceBundle.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"
#include "preferences/VersionHelper.h"
#include "tools/cli/CommandLineParse.h"

namespace {

using namespace klaxo;
namespace linux_adapter = klaxo::platform::linux_adapter;

struct CommonOptions {
  std::string dataDirectory;
  std::string resourcesDirectory;
  std::string apiHostDefault;
};

// Turns a problem finder into a CLI11 check: an empty text is a pass.
CLI::Validator checkedBy(std::optional<std::string> (*problem)(const std::string&)) {
  return CLI::Validator([problem](const std::string& text) { return problem(text).value_or(std::string()); }, "");
}

// A command line that does not parse, and a control command the host does
// not know, end with the usage on stderr and this status.
constexpr int kUsageStatus = cli::kUsageStatus;

std::filesystem::path dataDirectoryOf(const CommonOptions& options) {
  return options.dataDirectory.empty() ? linux_adapter::DirectoryFileSystem::defaultDataDirectory()
                                       : std::filesystem::path(options.dataDirectory);
}

std::filesystem::path resourcesDirectoryOf(const CommonOptions& options) {
  return options.resourcesDirectory.empty() ? host::defaultResourcesDirectory()
                                            : std::filesystem::path(options.resourcesDirectory);
}

linux_adapter::LinuxEnv startEnv(const CommonOptions& options) {
  linux_adapter::LinuxEnvOptions envOptions;
  envOptions.dataDirectory = dataDirectoryOf(options);
  envOptions.resourcesDirectory = resourcesDirectoryOf(options);
  if (!options.apiHostDefault.empty()) envOptions.settings.defaultApiHost = options.apiHostDefault;
  auto made = linux_adapter::makeLinuxEnv(envOptions);
  host::adoptDefaultApiUrl(*made.env->userDefaults, host::defaultApiUrlNote(envOptions.dataDirectory),
                           envOptions.settings.defaultApiUrl());
  platform::Env::install(made.env);
  linux_adapter::setUpLogging(*made.env);
  return made;
}

// The version comes from the resources alone; the data directory, which a
// running host may be writing, is left untouched.
int printVersion(const CommonOptions& options) {
  Logging::shared().setSinks({linux_adapter::makeOsLogSink()});
  auto env = std::make_shared<platform::Env>();
  env->bundle = std::make_shared<linux_adapter::ResourceBundle>(resourcesDirectoryOf(options));
  // Without the resources there is no version to print.
  if (!env->bundle->infoString("CFBundleShortVersionString") || !env->bundle->infoString("CFBundleVersion")) {
    std::cerr << "klaxo: no version in " << (resourcesDirectoryOf(options) / "Info.plist").string()
              << " (see --resources)\n";
    return kUsageStatus;
  }
  platform::Env::install(env);
  std::cout << "version " << VersionHelper::versionBuild(*env->bundle) << "\nclient header "
            << VersionHelper::clientHeaderVersion(*env->bundle) << "\n";
  Logging::shared().flush();
  platform::Env::install(nullptr);
  return 0;
}

int loadSession(platform::Env& env, const std::string& file) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "klaxo: cannot read session document " << file << "\n";
    return 2;
  }
  auto session = nlohmann::json::parse(in, nullptr, false);
  if (session.is_discarded()) {
    std::cerr << "klaxo: " << file << " is not JSON\n";
    return 2;
  }
  try {
    bool stored = AppPreferences(env).loadFromSessionJSON(session);
    Log::info(stored ? "Session loaded into preferences." : "Session rejected: user id, name or e-mail missing.");
    std::cout << (stored ? "session stored" : "session rejected: user id, name or e-mail missing") << "\n";
    return stored ? 0 : 1;
  } catch (const SessionFormatError& error) {
    std::cerr << "klaxo: " << error.what() << "\n";
    return 1;
  }
}

int dumpPreferences(platform::Env& env) {
  // Reading the base URL repairs a missing one, as every reader does.
  AppPreferences preferences(env);
  preferences.apiUrl();
  preferences.savePreferences();
  std::cout << env.userDefaults->dictionary().dump(2) << "\n";
  return 0;
}

// The log levels a person may ask for, by name, most quiet first.
constexpr std::pair<const char*, unsigned> kLogLevels[] = {{"error", LogLevel::Error},
                                                           {"warning", LogLevel::Warning},
                                                           {"info", LogLevel::Info},
                                                           {"debug", LogLevel::Debug},
                                                           {"verbose", LogLevel::Verbose}};

std::optional<unsigned> logLevelNamed(const std::string& name) {
  for (const auto& [known, mask] : kLogLevels) {
    if (name == known) return mask;
  }
  return std::nullopt;
}

// The level of the core's log lines: --log-level, else KLAXO_LOG_LEVEL, else
// info. False (with the reason on stderr) for a name that is no level.
bool applyLogLevel(const std::string& option) {
  const char* environment = std::getenv("KLAXO_LOG_LEVEL");
  std::string name = !option.empty() ? option : (environment != nullptr ? environment : "");
  if (name.empty()) return true;
  auto level = logLevelNamed(name);
  if (!level) {
    std::cerr << "klaxo: KLAXO_LOG_LEVEL must be error, warning, info, debug or verbose, not " << name << "\n";
    return false;
  }
  Log::setLevel(*level);
  return true;
}

// The help of `ctl`, named as on the command line (klaxo ctl).
std::string controlHelp(const CLI::App& ctl) { return ctl.help(ctl.get_parent()->get_name()); }

bool asksForHelp(const std::vector<std::string>& command) {
  return std::any_of(command.begin(), command.end(),
                     [](const std::string& word) { return word == "--help" || word == "-h"; });
}

// The document a push or notification-response names (a file, or - for
// standard input), read here: the host may run in another directory and
// cannot read this process's standard input. Bounded: the host refuses more.
// Only a regular file is read, opened without waiting: a FIFO with no writer
// or a device would otherwise hold the client for ever.
constexpr std::size_t kMaxDocumentBytes = std::size_t{32} * 1024;

std::optional<std::string> readBounded(int fd, const std::string& name, std::string& problem) {
  std::string text(kMaxDocumentBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    auto read = ::read(fd, text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      problem = "cannot read " + name + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got > kMaxDocumentBytes) {
    problem = name + " has more than " + std::to_string(kMaxDocumentBytes) + " bytes";
    return std::nullopt;
  }
  text.resize(got);
  return text;
}

std::optional<std::string> readDocumentArgument(const std::string& name, std::string& problem) {
  if (name == "-") return readBounded(STDIN_FILENO, "standard input", problem);
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    problem = "cannot read " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = name + " is not a regular file (give - to read standard input)";
    return std::nullopt;
  }
  return readBounded(file.get(), name, problem);
}

// The client checks the command word only; the host checks the rest and
// answers an error for wrong arguments (status 1).
int sendControl(const CLI::App& ctl, const std::string& controlSocket, std::vector<std::string> command) {
  if (asksForHelp(command)) {
    std::cout << controlHelp(ctl);
    return 0;
  }
  if (command.empty() || !host::isControlCommand(command[0])) {
    std::cerr << (command.empty() ? std::string("klaxo ctl: name a command")
                                  : "klaxo ctl: unknown command " + command[0])
              << "\n\n"
              << controlHelp(ctl);
    return kUsageStatus;
  }
  // A route file is read by the host, which may run in another directory.
  if (command.size() >= 3 && command[0] == "location" && command[1] == "route") {
    command[2] = std::filesystem::absolute(command[2]).string();
  }
  // A fix the host would refuse is refused here, like a wrong word.
  if (command.size() >= 2 && command[0] == "location" && command[1] == "set") {
    auto fix = host::parseLocationSet(command);
    if (auto* problem = std::get_if<std::string>(&fix)) {
      std::cerr << "klaxo ctl: " << *problem << "\n";
      return kUsageStatus;
    }
  }
  if (command.size() == 2 && (command[0] == "push" || command[0] == "notification-response")) {
    std::string problem;
    auto document = readDocumentArgument(command[1], problem);
    if (!document) {
      std::cerr << "klaxo ctl: " << problem << "\n";
      return 1;
    }
    command[1] = std::move(*document);
  }
  auto answer = host::sendControlCommand(
      controlSocket.empty() ? host::ControlServer::defaultPath() : std::filesystem::path(controlSocket), command);
  bool ok = answer.value("ok", false);
  if (ok) {
    answer.erase("ok");
    std::cout << answer.dump(2) << "\n";
  } else {
    std::cerr << "klaxo ctl: " << answer.value("error", std::string("failed")) << "\n";
  }
  return ok ? 0 : 1;
}

// The longest URL handed on: a redirect's code and state are far shorter,
// and the host refuses longer control requests anyway.
constexpr std::size_t kMaxOpenedUrlBytes = std::size_t{8} * 1024;

// `klaxo open-url URL`: what the desktop runs for a URL of the application's
// scheme (the sign-in's redirect). The running host gets it through the
// control socket and hands it to the application delegate.
int openUrl(const std::string& controlSocket, const std::string& url) {
  const bool printable = std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (url.empty() || url.size() > kMaxOpenedUrlBytes || !printable || url.find(':') == std::string::npos) {
    std::cerr << "klaxo open-url: not a URL (or longer than " << kMaxOpenedUrlBytes << " bytes)\n";
    return kUsageStatus;
  }
  auto answer = host::sendControlCommand(
      controlSocket.empty() ? host::ControlServer::defaultPath() : std::filesystem::path(controlSocket),
      {"open-url", url});
  if (!answer.value("ok", false)) {
    std::cerr << "klaxo open-url: " << answer.value("error", std::string("failed")) << "\n";
    return 1;
  }
  if (!answer.value("opened", false)) {
    std::cerr << "klaxo open-url: the running host had no use for the URL (no sign-in waiting for it)\n";
    return 1;
  }
  std::cout << "opened\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"klaxo: the desktop host of the Klaxo core"};
  // At most one command; none is refused after parsing, so that a wrong word
  // is named as such rather than as a missing command.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", "klaxo " KLAXO_PROGRAM_VERSION, "print the program's version and end");
  app.footer("`klaxo COMMAND --help` lists a command's options; `klaxo ctl --help` the control commands.");
  CommonOptions options;
  app.add_option("--data-dir", options.dataDirectory, "data directory (default $XDG_DATA_HOME/klaxo)")
      ->type_name("DIR");
  app.add_option("--resources", options.resourcesDirectory,
                 "resources directory (default $KLAXO_RESOURCES_DIR, else the installed or the build tree's)")
      ->type_name("DIR");
  app.add_option("--api-host-default", options.apiHostDefault, "host of the built-in default API URL")
      ->type_name("HOST")
      ->check(checkedBy(host::apiHostDefaultProblem));

  auto* version = app.add_subcommand("version", "print the version texts");
  auto* prefs = app.add_subcommand("prefs", "print the preferences");
  auto* session = app.add_subcommand("session", "load a session document into the preferences");
  std::string sessionFile;
  session->add_option("FILE", sessionFile, "session document (JSON)")->required()->type_name("FILE.json");

  auto* run = app.add_subcommand("run", "run the host: the script bundle in Node.js, the core and the simulator");
  host::RunOptions runOptions;
  std::string bundle, controlSocket;
  run->add_option("--bundle", bundle, "script bundle (default: the resources' main.jsbundle)")->type_name("FILE");
  run->add_option("--api-url-default", runOptions.apiUrlDefault, "built-in default API base URL (http or https)")
      ->type_name("URL")
      ->check(checkedBy(host::apiUrlDefaultProblem));
  run->add_option("--control-socket", controlSocket,
                  "control socket path (default $XDG_RUNTIME_DIR/klaxo/control.sock)")
      ->type_name("PATH");
  std::string logLevel;
  run->add_option("--log-level", logLevel,
                  "log lines written: error, warning, info (default), debug or verbose "
                  "(default $KLAXO_LOG_LEVEL); debug and verbose also show the script's debug lines")
      ->type_name("LEVEL")
      ->check(CLI::IsMember({"error", "warning", "info", "debug", "verbose"}));
  run->add_option("--node", runOptions.node, "Node.js executable (default node)")->type_name("NODE");
  run->add_option("--ca-file", runOptions.caFile, "certificates to trust for TLS (tests)")->type_name("PEM");
  run->add_option("--support-storage-url", runOptions.supportStorageUrl,
                  "where support log bundles are uploaded (HTTPS, or HTTP on loopback)")
      ->type_name("URL");
  run->add_option("--location-authorization", runOptions.simulator.locationAuthorization,
                  "what the simulated user allows from the start")
      ->type_name("notDetermined|restricted|denied|always|whenInUse");
  run->add_option("--location-source", runOptions.locationSource,
                  "where fixes come from: sim (the simulator, default), gpsd or geoclue (GeoClue2)")
      ->type_name("sim|gpsd|geoclue")
      ->check(CLI::IsMember({"sim", "gpsd", "geoclue"}));
  run->add_option("--gpsd", runOptions.gpsdEndpoint, "gpsd's address and port (default 127.0.0.1:2947)")
      ->type_name("ADDRESS:PORT");
  run->add_option("--alert-answer", runOptions.simulator.alertAnswer, "answer every alert at once with that button")
      ->type_name("cancel|settings|ok");
  run->add_option("--battery", runOptions.simulator.battery,
                  "simulated battery level: 0 to 1, or -1 for unknown (default: the system's)")
      ->type_name("LEVEL");
  run->add_option("--route", runOptions.simulator.route, "replay a GPX track from the start")->type_name("FILE.gpx");
  run->add_option("--speed-factor", runOptions.simulator.routeSpeedFactor, "replay speed of --route (default 1)")
      ->type_name("X");
  run->add_option("--push-token", runOptions.simulator.pushToken,
                  "the push token the platform hands out when the application asks for one")
      ->type_name("TOKEN");
  run->add_option("--notifications", runOptions.simulator.notifications,
                  "the notification permission (default allow; ask: the first request shows a prompt)")
      ->type_name("allow|deny|ask");
  // `klaxo run LaunchAgent`: how the start-at-login entries start the host.
  run->add_option("ARGUMENTS", runOptions.launchArguments,
                  "launch arguments kept for the script's bridge (LaunchAgent: started at login)")
      ->type_name("");

  auto* ctl = app.add_subcommand(
      "ctl", "send a command to a running host: app, location, push, notifications, open-url, alert, battery, status");
  ctl->add_option("--control-socket", controlSocket, "control socket path (before the command)")->type_name("PATH");
  // Everything from the command on is the command's own, options included.
  ctl->prefix_command();
  ctl->footer(host::controlCommandsHelp());

  auto* openUrlCommand =
      app.add_subcommand("open-url", "hand a URL of the application's scheme (a sign-in redirect) to the running host");
  std::string openedUrl;
  openUrlCommand->add_option("--control-socket", controlSocket, "control socket path")->type_name("PATH");
  openUrlCommand->add_option("URL", openedUrl, "the URL the desktop opened")->required()->type_name("URL");

  if (auto status = cli::parseCommandLine(app, "klaxo", argc, argv)) return *status;
  if (app.get_subcommands().empty()) {
    std::cerr << "klaxo: name a command\n\n" << app.help();
    return kUsageStatus;
  }

  if (!applyLogLevel(logLevel)) return kUsageStatus;
  if (ctl->parsed()) return sendControl(*ctl, controlSocket, ctl->remaining());
  if (openUrlCommand->parsed()) return openUrl(controlSocket, openedUrl);
  if (run->parsed()) {
    runOptions.dataDirectory = dataDirectoryOf(options);
    runOptions.resourcesDirectory = resourcesDirectoryOf(options);
    runOptions.bundle = bundle;
    runOptions.apiHostDefault = options.apiHostDefault;
    runOptions.controlSocket = controlSocket;
    return host::runHost(runOptions);
  }

  if (version->parsed()) return printVersion(options);

  // prefs saves a repaired base URL and session stores a user: a host running
  // on the directory would overwrite both, so they refuse to run beside one.
  host::InstanceLock lock;
  if (auto problem = lock.acquire(dataDirectoryOf(options))) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }
  int status = 0;
  {
    auto env = startEnv(options);
    if (prefs->parsed()) status = dumpPreferences(*env.env);
    if (session->parsed()) status = loadSession(*env.env, sessionFile);
    Logging::shared().flush();
    platform::Env::install(nullptr);
  }
  return status;
}
