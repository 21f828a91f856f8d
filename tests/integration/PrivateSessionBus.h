#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "platform/linux/AsioScheduler.h"

namespace klaxo::integration {

// A session bus of the test's own (dbus-daemon on a socket in directory), the
// services the test starts on it, and busctl to look at them. Everything it
// started ends with it. Nothing is activated on demand: a service is there
// only when the test starts it.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(std::filesystem::path directory) : directory_(std::move(directory)) {
    const auto socket = directory_ / "bus";
    address_ = "unix:path=" + socket.string();
    // The system's session configuration, listening here and without the
    // directories of services to activate.
    auto configuration = ProgramRun::readFile("/usr/share/dbus-1/session.conf");
    configuration =
        std::regex_replace(configuration, std::regex("<listen>[^<]*</listen>"), "<listen>" + address_ + "</listen>");
    configuration = std::regex_replace(configuration, std::regex("<standard_session_servicedirs */>"), "");
    const auto configurationFile = directory_ / "bus.conf";
    std::ofstream(configurationFile) << configuration;
    daemon_ = start({"/usr/bin/dbus-daemon", "--config-file=" + configurationFile.string(), "--nofork", "--nopidfile"},
                    "dbus-daemon");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateSessionBus() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) end(*it);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  const std::string& address() const { return address_; }
  std::string environmentEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  // Starts a program on this bus with extra NAME=VALUE variables, its input
  // from input when given; its output goes to directory/logName.log.
  pid_t start(const std::vector<std::string>& arguments, const std::string& logName,
              const std::vector<std::string>& variables = {}, const std::filesystem::path& input = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    const auto log = directory_ / (logName + ".log");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back(environmentEntry());
    for (const auto& variable : variables) {
      std::erase_if(environment, [&](const std::string& entry) {
        return entry.substr(0, entry.find('=')) == variable.substr(0, variable.find('='));
      });
      environment.push_back(variable);
    }
    const pid_t child = spawnProgram(arguments, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (child > 0) children_.push_back(child);
    return child;
  }

  // A python3-dbusmock service on this bus standing for the system bus, from
  // a template (a name or a file), with its parameters (JSON) when given.
  pid_t startSystemMock(const std::string& templateName, const std::string& logName,
                        const std::string& parameters = {}) {
    std::vector<std::string> arguments{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", templateName};
    if (!parameters.empty()) arguments.insert(arguments.end(), {"-p", parameters});
    return start(arguments, logName, {"DBUS_SYSTEM_BUS_ADDRESS=" + address_});
  }

  // Calls a control method of a dbusmock service (org.freedesktop.DBus.Mock
  // on path): {"EmitSignal", "sssav", ...}; false when the call failed.
  bool mockCall(const std::string& service, const std::string& path, std::vector<std::string> call) const {
    call.insert(call.begin(), {"call", service, path, "org.freedesktop.DBus.Mock"});
    return !busctl(std::move(call)).is_null();
  }

  // The arguments of every call of method a dbusmock service recorded, oldest first.
  nlohmann::json mockCalls(const std::string& service, const std::string& path, const std::string& method) const {
    auto calls = busctl({"call", service, path, "org.freedesktop.DBus.Mock", "GetMethodCalls", "s", method});
    nlohmann::json arguments = nlohmann::json::array();
    if (calls.is_object() && calls.contains("data")) {
      for (const auto& call : calls["data"][0]) arguments.push_back(call[1]);
    }
    return arguments;
  }

  // A python3-dbusmock service from a template, with its parameters (JSON).
  pid_t startMock(const std::string& templateName, const std::string& parameters, const std::string& logName) {
    return start({"/usr/bin/python3", "-m", "dbusmock", "--template", templateName, "-p", parameters}, logName);
  }

  void end(pid_t child) {
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::erase(children_, child);
  }

  // busctl on this bus with --json=short; the parsed answer ({} for a call
  // that returns nothing), null on failure.
  nlohmann::json busctl(std::vector<std::string> arguments) const {
    // "--": values like -1 are not options.
    arguments.insert(arguments.begin(), {"busctl", "--address=" + address_, "--json=short", "--"});
    ProgramRun run;
    run.limit = std::chrono::seconds(20);
    auto result = run.run(withPath(arguments), directory_, "busctl");
    if (result.status != 0) return nullptr;
    if (result.out.find_first_not_of(" \n") == std::string::npos) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(result.out, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
  }

  static constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

  // gnome-keyring as the Secret Service, its login keyring made and unlocked
  // with a password, in a home of its own; true once the keyring is open.
  bool startKeyring() {
    const auto home = directory_ / "keyring-home";
    const auto runtime = directory_ / "keyring-runtime";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto password = directory_ / "keyring-password";
    std::ofstream(password) << "test-password";
    start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "keyring",
          {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()}, password);
    if (!waitForName("org.freedesktop.secrets")) return false;
    // The login collection is made from the password shortly after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto alias = busctl({"call", "org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service", "ReadAlias", "s", "default"});
      if (alias.is_object() && alias["data"] == nlohmann::json::array({kLoginCollection})) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // True once name has an owner on this bus (within limit).
  bool waitForName(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto owner = busctl(
          {"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s", name});
      if (owner.is_object() && owner["data"] == nlohmann::json::array({true})) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static std::vector<std::string> withPath(std::vector<std::string> arguments) {
    arguments[0] = "/usr/bin/" + arguments[0];
    return arguments;
  }

  std::filesystem::path directory_;
  std::string address_;
  pid_t daemon_ = -1;
  std::vector<pid_t> children_;
};

// Runs the main loop of scheduler until done() holds or limit passes; done()'s
// last answer.
inline bool runLoopUntil(platform::linux_adapter::AsioScheduler& scheduler, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto& loop = scheduler.mainContext();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.restart();
    loop.run_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace klaxo::integration
