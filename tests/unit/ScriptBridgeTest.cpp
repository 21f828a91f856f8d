#include <gtest/gtest.h>

#include "platform/MemoryUserDefaults.h"
#include "platform/ScriptBridge.h"
#include "platform/fake/FakeEnv.h"

namespace klaxo::platform {
namespace {

// Every message the bridge sends, and a bridge started on the fake Env.
class ScriptBridgeTest : public ::testing::Test {
 protected:
  ScriptBridgeTest() {
    bridge = std::make_shared<ScriptBridge>(*fake.env().scheduler, defaults,
                                            [this](const nlohmann::json& message) { sent.push_back(message); });
    bridge->start();
    sent.clear();
  }
  ~ScriptBridgeTest() override { bridge->stop(); }

  nlohmann::json onlyReply() {
    fake.runUntilIdle();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nlohmann::json() : sent.back();
  }

  fake::FakeEnv fake;
  MemoryUserDefaults defaults;
  std::vector<nlohmann::json> sent;
  std::shared_ptr<ScriptBridge> bridge;
};

TEST_F(ScriptBridgeTest, InputThatCannotReachAMethodGetsAClearHostError) {
  struct Case {
    nlohmann::json message;
    std::string code;
  };
  const Case cases[] = {
      {{{"type", "call"}, {"id", 1}, {"module", "NoSuchModule"}, {"method", "x"}, {"args", nlohmann::json::array()}},
       "E_UNKNOWN_MODULE"},
      {{{"type", "call"}, {"id", 2}, {"module", "KLX"}, {"method", "noSuchMethod"}, {"args", nlohmann::json::array()}},
       "E_UNKNOWN_METHOD"},
      {{{"type", "call"}, {"id", 3}, {"module", "KLX"}, {"method", "log"}, {"args", {"INFO"}}}, "E_ARGUMENT_COUNT"},
      {{{"type", "call"}, {"id", 4}, {"module", "KLX"}, {"method", "log"}, {"args", "INFO"}}, "E_ARGUMENT_COUNT"},
      {{{"type", "teleport"}, {"id", 5}}, "E_BAD_MESSAGE"},
  };
  for (const auto& c : cases) {
    sent.clear();
    bridge->handleMessage(c.message);
    auto reply = onlyReply();
    EXPECT_EQ(reply["type"], "reject") << c.message;
    EXPECT_EQ(reply["id"], c.message["id"]);
    EXPECT_EQ(reply["code"], c.code) << c.message;
    EXPECT_FALSE(reply["message"].get<std::string>().empty());
  }
}

TEST_F(ScriptBridgeTest, LinesThatAreNotJsonObjectsAreDroppedWithoutAReply) {
  for (const char* line : {"not json", "[1,2]", "\"text\"", "{\"type\":"}) bridge->handleLine(line);
  fake.runUntilIdle();
  EXPECT_TRUE(sent.empty());
}

TEST_F(ScriptBridgeTest, AWrongTypeInsideAGuardedMethodRejectsWithItsTabledCode) {
  bridge->handleMessage(
      {{"type", "call"}, {"id", 7}, {"module", "KLX"}, {"method", "setLogLevel"}, {"args", {{{"level", "DEBUG"}}}}});
  auto reply = onlyReply();
  EXPECT_EQ(reply["code"], "LOG_FAILED");
  EXPECT_EQ(reply["message"], "Logging failed");
  EXPECT_EQ(reply["error"]["domain"], "pembra");
  EXPECT_EQ(reply["error"]["code"], 343242);
  EXPECT_TRUE(reply["error"]["userInfo"].contains("ExceptionReason"));
}

TEST_F(ScriptBridgeTest, NativeChangesOfTheSettingsDomainAreMirroredToTheScript) {
  defaults.set("UserID", "u1");
  defaults.remove("UserID");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (nlohmann::json{{"type", "settings"}, {"changes", {{"UserID", "u1"}}}}));
  EXPECT_EQ(sent[1], (nlohmann::json{{"type", "settings"}, {"changes", {{"UserID", nullptr}}}}));
}

// A store that counts the saves it is asked for.
class CountingDefaults : public MemoryUserDefaults {
 public:
  bool synchronize() override {
    ++saves;
    return true;
  }
  int saves = 0;
};

TEST_F(ScriptBridgeTest, SettingsFromTheScriptNeverWaitForTheDisk) {
  // The thread that reads the script's messages only changes the store; the
  // store writes by itself elsewhere.
  CountingDefaults counting;
  auto other = std::make_shared<ScriptBridge>(*fake.env().scheduler, counting, [](const nlohmann::json&) {});
  other->start();
  for (int i = 0; i < 20000; ++i) {
    other->handleMessage({{"type", "settings.set"}, {"values", {{"Counter", i}, {"Gone", nullptr}}}});
  }
  EXPECT_EQ(counting.saves, 0);
  EXPECT_EQ(counting.object("Counter"), nlohmann::json(19999));
  other->stop();
}

TEST_F(ScriptBridgeTest, InitDescribesModulesConstantsAndSettings) {
  MemoryUserDefaults seeded(nlohmann::json{{"API_URL", "https://acme.example/api"}});
  std::vector<nlohmann::json> messages;
  auto other = std::make_shared<ScriptBridge>(*fake.env().scheduler, seeded,
                                              [&](const nlohmann::json& message) { messages.push_back(message); });
  other->start();
  ASSERT_EQ(messages.size(), 1u);
  auto init = messages[0];
  EXPECT_EQ(init["type"], "init");
  EXPECT_EQ(init["settings"]["API_URL"], "https://acme.example/api");
  EXPECT_EQ(init["modules"]["CustomAppState"]["constants"]["initialAppState"], "active");
  EXPECT_EQ(init["modules"]["KLX"]["methods"]["contextUpdated"], 1);
  EXPECT_TRUE(init["modules"].contains("ScriptLocationEventEmitter"));
  other->stop();
}

}  // namespace
}  // namespace klaxo::platform
