#pragma once

#include "LocationProcessorFixture.h"
#include "modules/KLX.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::testing {

// The bridge module KLX, called as the script calls it, on virtual time.
class KLXTest : public LocationProcessorTest {
 protected:
  KLXTest() {
    engine();
    bridge = std::make_shared<platform::ScriptBridge>(*fake.env().scheduler, fake.defaults(),
                                                      [this](const nlohmann::json& message) {
                                                        if (message.value("type", "") != "settings") {
                                                          replies.push_back(message);
                                                        }
                                                      });
    bridge->start();
    replies.clear();
  }
  // The test Env's teardown drops the bridge's shared state.
  ~KLXTest() override { bridge->stop(); }

  // Calls KLX.method(arguments...) without running the queues.
  void send(const std::string& method, nlohmann::json arguments) {
    replies.clear();
    bridge->handleMessage(
        {{"type", "call"}, {"id", 1}, {"module", "KLX"}, {"method", method}, {"args", std::move(arguments)}});
  }
  // Calls KLX.method(arguments...) and returns its settling message.
  nlohmann::json call(const std::string& method, nlohmann::json arguments) {
    send(method, std::move(arguments));
    fake.runUntilIdle();
    EXPECT_EQ(replies.size(), 1u) << method;
    return replies.empty() ? nlohmann::json() : replies.back();
  }

  std::shared_ptr<platform::ScriptBridge> bridge;
  std::vector<nlohmann::json> replies;
};

}  // namespace klaxo::testing
