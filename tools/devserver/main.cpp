// klaxo-devserver: a local reference server that speaks the client's REST
// API and token endpoint, with an admin interface for tests (see
// docs/devserver.md).
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "../cli/CommandLineParse.h"
#include "DevServer.h"
#include "HttpHelpers.h"

namespace {

using klaxo::devserver::DevServer;
using klaxo::devserver::DevServerOptions;
using klaxo::devserver::ServerContext;

// The initial values are what the server uses when an option is absent. CLI11 keeps references to
// the fields and writes them during parsing, so the object has to outlive the parse.
struct CommandLine {
  int port = 0;
  std::string usersFile;
  std::string areasFile;
  std::int64_t tokenLifetime = 3600;
  bool refuseRefresh = false;
  bool rotateRefreshTokens = false;
  std::int64_t refreshReuseSeconds = 0;
  std::string tlsCertificate;
  std::string tlsKey;
  bool verbose = false;
  std::size_t devicePageSize = 50;
  std::string deviceCursor = "text";
  std::size_t deviceLimit = 10;
};

// Without a users file the server knows one user, so the demo and quick
// manual checks need no set-up.
nlohmann::json defaultUsers() {
  // json::array makes the outer braces a list of one user, the same shape loadUsers returns, so
  // seedUsers can walk either without a special case.
  return nlohmann::json::array({{{"userId", "user-1"},
                                 {"name", "Dev User"},
                                 {"email", "dev.user@example.test"},
                                 {"features", nlohmann::json::array()}}});
}

// The users file: an array of users, or {"users": [...]}.
std::optional<nlohmann::json> loadUsers(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // With exceptions turned off, a syntax error gives a discarded value instead of throwing. That
  // value is not an object, so it skips the unwrapping and the check after it turns it into
  // nullopt.
  auto document = nlohmann::json::parse(file, nullptr, false);
  // The assignment takes its right side by value, so the inner list is copied before the object
  // holding it is replaced.
  if (document.is_object() && document.contains("users")) document = document["users"];
  if (document.is_discarded() || !document.is_array()) return std::nullopt;
  return document;
}

bool seedUsers(ServerContext& context, const CommandLine& options) {
  // An empty path picks the built-in user, wrapped in an optional so that both branches have one
  // type.
  const auto users = options.usersFile.empty() ? std::optional(defaultUsers()) : loadUsers(options.usersFile);
  if (!users) {
    std::fprintf(stderr, "klaxo-devserver: cannot read users from %s\n", options.usersFile.c_str());
    return false;
  }
  // Users are stored one by one, and the first refused one ends the start-up: main returns 2
  // before a port is bound.
  for (const auto& user : *users) {
    if (!context.auth.putUser(user)) {
      std::fprintf(stderr, "klaxo-devserver: a user without a text \"userId\" in %s\n", options.usersFile.c_str());
      return false;
    }
  }
  return true;
}

// The areas file: an array of area elements, or {"data": [...]}.
bool seedAreas(ServerContext& context, const CommandLine& options) {
  if (options.areasFile.empty()) return true;
  std::ifstream file(options.areasFile);
  // A file that does not open becomes a null document and a syntax error a discarded one. Both go
  // to listFrom, whose empty result is the single failure path for them.
  const auto document = file ? nlohmann::json::parse(file, nullptr, false) : nlohmann::json();
  const auto list = klaxo::devserver::AreaStore::listFrom(document);
  if (!list) {
    std::fprintf(stderr, "klaxo-devserver: cannot read areas from %s\n", options.areasFile.c_str());
    return false;
  }
  context.areas.replace(*list);
  return true;
}

// SIGINT and SIGTERM end the process at once: the server keeps nothing that
// needs saving, and waiting for kept-alive connections would only slow tests.
void exitOnSignals() {
  // The mask has to be set before other threads start, because a new thread inherits it. A thread
  // with these signals unblocked could take one and end the process by the default action,
  // bypassing the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The set is captured by value because the detached thread lives on after this function has
  // returned.
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(stdout);
    std::_Exit(0);
  }).detach();
}

}  // namespace

// Exit status: 2 when the options, users, areas or TLS files cannot be used, 1 when the port
// cannot be bound or listen reports failure, 0 when listen succeeds. parseCommandLine supplies its
// own status when it ends the program.
int main(int argc, char** argv) {
  CommandLine options;
  CLI::App app{"klaxo-devserver: local reference server for the Klaxo client"};
  app.set_version_flag("--version", "klaxo-devserver " KLAXO_PROGRAM_VERSION, "print the program's version and end");
  app.add_option("--port", options.port, "port on 127.0.0.1 (0: any free port)")->check(CLI::Range(0, 65535));
  app.add_option("--users", options.usersFile, "JSON file with the users to know")->check(CLI::ExistingFile);
  app.add_option("--areas", options.areasFile, "JSON file with the areas of interest to serve")
      ->check(CLI::ExistingFile);
  app.add_option("--token-lifetime", options.tokenLifetime, "lifetime of access tokens in seconds");
  app.add_flag("--refuse-refresh", options.refuseRefresh, "answer every refresh with invalid_grant");
  app.add_flag("--rotate-refresh-tokens", options.rotateRefreshTokens, "hand out a new refresh token on refresh");
  app.add_option("--refresh-reuse-seconds", options.refreshReuseSeconds,
                 "with --rotate-refresh-tokens: how long a retired refresh token still works (default 0)")
      ->check(CLI::Range(0, 3600));
  app.add_option("--tls-cert", options.tlsCertificate, "PEM certificate chain: serve HTTPS")->check(CLI::ExistingFile);
  app.add_option("--tls-key", options.tlsKey, "PEM private key of --tls-cert")->check(CLI::ExistingFile);
  app.add_flag("--verbose", options.verbose, "one line per request on stderr");
  app.add_option("--device-page-size", options.devicePageSize, "devices per page of a device list")
      ->check(CLI::Range(1, 1000));
  app.add_option("--device-cursor", options.deviceCursor, "cursors of the device list: text or number")
      ->check(CLI::IsMember({"text", "number"}));
  app.add_option("--device-limit", options.deviceLimit, "devices a user may create")->check(CLI::Range(0, 100000));
  if (auto status = klaxo::cli::parseCommandLine(app, "klaxo-devserver", argc, argv)) return *status;
  // The two tests differ when exactly one path is given; both or neither pass.
  if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
    std::fprintf(stderr, "klaxo-devserver: --tls-cert and --tls-key go together\n");
    return 2;
  }

  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  exitOnSignals();

  klaxo::devserver::TokenConfig tokenConfig;
  tokenConfig.tokenLifetimeSeconds = options.tokenLifetime;
  tokenConfig.refuseRefresh = options.refuseRefresh;
  tokenConfig.rotateRefreshTokens = options.rotateRefreshTokens;
  tokenConfig.refreshReuseSeconds = options.refreshReuseSeconds;
  klaxo::devserver::DeviceConfig deviceConfig;
  deviceConfig.pageSize = options.devicePageSize;
  // The IsMember check lets through just "text" and "number", so the other branch stands for
  // "text".
  deviceConfig.cursorStyle =
      options.deviceCursor == "number" ? klaxo::devserver::CursorStyle::Number : klaxo::devserver::CursorStyle::Text;
  deviceConfig.deviceLimit = options.deviceLimit;
  ServerContext context(tokenConfig, deviceConfig);
  // Seeding comes before bind, so a client that can connect finds the users and areas in place.
  if (!seedUsers(context, options)) return 2;
  if (!seedAreas(context, options)) return 2;

  DevServerOptions serverOptions;
  if (!options.tlsCertificate.empty()) {
    serverOptions.tlsCertificate = options.tlsCertificate;
    serverOptions.tlsKey = options.tlsKey;
  }
  serverOptions.verbose = options.verbose;
  DevServer server(context, serverOptions);
  if (!server.isValid()) {
    std::fprintf(stderr, "klaxo-devserver: cannot load the TLS certificate or key\n");
    return 2;
  }
  // With --port 0 the result is the free port that was picked, so the line printed below uses it
  // and not the option.
  const int port = server.bind(options.port);
  if (port < 0) {
    std::fprintf(stderr, "klaxo-devserver: cannot listen on 127.0.0.1:%d (is another server using the port?)\n",
                 options.port);
    return 1;
  }
  std::printf("klaxo-devserver listening on %s://127.0.0.1:%d\n", server.scheme(), port);
  // Output to a pipe is buffered in blocks, so without the flush a test waiting for this line
  // would not see it while the server runs.
  std::fflush(stdout);
  return server.listen() ? 0 : 1;
}
