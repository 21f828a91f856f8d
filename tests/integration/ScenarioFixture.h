#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"

namespace klaxo::integration {

// A scenario bundle signed in against the devserver under `klaxo run`. The
// bundle waits between its phases for the files the test creates with
// signal() (KLAXO_TEST_SIGNAL_DIR); a test that ends early signals every
// phase so that the host ends too.
class ScenarioTest : public ::testing::Test {
 protected:
  explicit ScenarioTest(std::vector<std::string> phases) : phases_(std::move(phases)) {}
  void SetUp() override { ASSERT_TRUE(server.isRunning()); }
  void TearDown() override {
    if (started.pid <= 0) return;
    for (const auto& phase : phases_) signal(phase);
    KlaxoRun::wait(started, std::chrono::seconds(20));
  }

  // Starts the bundle signed in as user-1 with extra host arguments.
  void startScenario(const std::string& bundle, std::vector<std::string> hostArguments,
                     std::map<std::string, std::string> environment = {}) {
    auto issued = server.issueTokens("user-1", 3600);
    nlohmann::json tokens = {
        {"accessToken", issued.accessToken}, {"refreshToken", issued.refreshToken}, {"expiresAt", issued.expiresAt}};
    environment["KLAXO_TEST_TOKENS"] = tokens.dump();
    environment["KLAXO_TEST_SIGNAL_DIR"] = klaxo.dataDirectory().string();
    environment["KLAXO_TEST_DONE_FILE"] = (klaxo.dataDirectory() / "done").string();
    started = klaxo.start(bundle, server.baseUrl(), std::move(environment), std::move(hostArguments));
  }
  // The device id the bundle printed as "REGISTERED <id>", or "" after 20 s.
  std::string registeredDeviceId() {
    if (!KlaxoRun::waitForOutput(started, "REGISTERED ")) return "";
    // The whole line: the id may still be on its way.
    std::string text;
    waitUntil([&] {
      text = output();
      return text.find('\n', text.find("REGISTERED ")) != std::string::npos;
    });
    const auto at = text.find("REGISTERED ") + 11;
    return text.substr(at, text.find('\n', at) - at);
  }
  void signal(const std::string& name) { std::ofstream(klaxo.dataDirectory() / name) << name; }
  KlaxoRun::Result ctl(std::vector<std::string> command) {
    std::vector<std::string> arguments = {"ctl", "--control-socket", klaxo.controlSocket().string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return klaxo.command(arguments);
  }
  template <typename Predicate>
  static bool waitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::string output() { return KlaxoRun::readFile(started.output); }
  // Waits for the host to end; the JSON of the bundle's "RESULT ..." line.
  nlohmann::json finish(int& status) {
    auto finished = KlaxoRun::wait(started, std::chrono::seconds(30));
    started = {};
    status = finished.status;
    auto at = finished.output.rfind("RESULT ");
    if (at == std::string::npos) return nullptr;
    // The line alone: the host may still log after the script's last line.
    const auto end = finished.output.find('\n', at);
    return nlohmann::json::parse(finished.output.substr(at + 7, end == std::string::npos ? end : end - at - 7), nullptr,
                                 false);
  }
  // How many kept activities of event have state.
  std::size_t activitiesInState(const std::string& event, const std::string& state) {
    std::size_t count = 0;
    for (const auto& activity : server.trackingActivities(event)) count += activity["document"]["state"] == state;
    return count;
  }

  DevServerFixture server;
  KlaxoRun klaxo;
  KlaxoRun::Started started;

 private:
  std::vector<std::string> phases_;
};

}  // namespace klaxo::integration
