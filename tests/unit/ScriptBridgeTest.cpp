/*
 * Drives the script bridge from the script's side and checks what it sends back. Messages go in as
 * JSON values through handleMessage or as raw text through handleLine, and whatever the bridge
 * sends lands in one vector that the tests clear before each step. Calls are answered once the
 * fake scheduler's queues are drained, while settings changes take effect and are mirrored without
 * draining. The cases cover calls and their arguments, malformed and over-deep input, event
 * observation, and the settings domain with its size limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "modules/CustomAppState.h"
#include "platform/memory/MemoryUserDefaults.h"
#include "platform/script/ScriptBridge.h"
#include "preferences/AppPreferences.h"

namespace klaxo::platform {
namespace {

// Every message the bridge sends, and a bridge started on the fake Env
// serving the registered modules, or the ones given.
class ScriptBridgeTest : public ::testing::Test {
 protected:
  explicit ScriptBridgeTest(
      std::vector<ScriptModuleRegistry::Registration> modules = ScriptModuleRegistry::registrations()) {
    // The send callback writes into this fixture, so the bridge must not send once the fixture is
    // gone; the destructor stops it while the members still exist.
    bridge = std::make_shared<ScriptBridge>(
        *fake.env().scheduler, defaults, [this](const nlohmann::json& message) { sent.push_back(message); },
        std::move(modules));
    bridge->start();
    // Starting sends the init message. Dropping it here lets the tests count only what their own
    // steps cause.
    sent.clear();
  }
  ~ScriptBridgeTest() override { bridge->stop(); }

  // Drains the queues first, because a method's answer may come from a posted task. With nothing
  // sent it returns a null value, so the caller's expectations fail instead of reading the back of
  // an empty vector.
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
  // log takes two arguments. A list with one entry and a bare text in place of the list both count
  // as a wrong number of arguments.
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
  // None of these lines offers an id, so there is no call that a rejection could answer.
  for (const char* line : {"not json", "[1,2]", "\"text\"", "{\"type\":"}) bridge->handleLine(line);
  fake.runUntilIdle();
  EXPECT_TRUE(sent.empty());
}

TEST_F(ScriptBridgeTest, AWrongTypeInsideAGuardedMethodRejectsWithItsTabledCode) {
  // The list holds one entry, as the method expects, but that entry is an object. The call
  // therefore passes the count check, and the failure comes back under the method's own code.
  bridge->handleMessage(
      {{"type", "call"}, {"id", 7}, {"module", "KLX"}, {"method", "setLogLevel"}, {"args", {{{"level", "DEBUG"}}}}});
  auto reply = onlyReply();
  EXPECT_EQ(reply["code"], "LOG_FAILED");
  EXPECT_EQ(reply["message"], "Logging failed");
  EXPECT_EQ(reply["error"]["domain"], "pembra");
  EXPECT_EQ(reply["error"]["code"], 343242);
  EXPECT_TRUE(reply["error"]["userInfo"].contains("ExceptionReason"));
}

// A module whose methods tell where they ran and take one argument of each kind.
class DeclaredProbe : public ScriptModule {
 public:
  // The methods keep a reference to the scheduler, which must outlive the module. Each answers
  // "main" only if the main queue is current at the moment it runs.
  explicit DeclaredProbe(Scheduler& scheduler) {
    auto whereItRan = [&scheduler](const nlohmann::json&, const Resolve& resolve, const Reject&) {
      resolve(scheduler.mainQueue().isCurrent() ? "main" : "module");
    };
    exportMethod("onMain", {.queue = MethodQueue::Main}, whereItRan);
    exportMethod("onItsQueue", {}, whereItRan);
    // The object argument carries a label of its own, and a refusal then starts with that label
    // instead of the argument's name: "The object is not an object."
    exportMethod("kinds",
                 {.arguments = {{"text", ArgumentKind::Text},
                                {"textOrNull", ArgumentKind::TextOrNull},
                                {"boolean", ArgumentKind::Boolean},
                                {"flag", ArgumentKind::Flag},
                                {"object", ArgumentKind::ObjectOrNull, "The object"},
                                {"count", ArgumentKind::Count},
                                {"any", ArgumentKind::Any}}},
                 [](const nlohmann::json&, const Resolve& resolve, const Reject&) { resolve("ran"); });
  }
};

class DeclaredInterfaceTest : public ScriptBridgeTest {
 protected:
  // The factory reads the fake Env through this. That works even during the base constructor,
  // because the Env is a base member and is built before the constructor's body starts the bridge.
  DeclaredInterfaceTest()
      : ScriptBridgeTest({{"Probe", [this] { return std::make_shared<DeclaredProbe>(*fake.env().scheduler); }}}) {}

  nlohmann::json call(const std::string& method, nlohmann::json arguments) {
    // Earlier replies are dropped first, since onlyReply accepts exactly one message and every
    // call here reuses id 1.
    sent.clear();
    bridge->handleMessage(
        {{"type", "call"}, {"id", 1}, {"module", "Probe"}, {"method", method}, {"args", std::move(arguments)}});
    return onlyReply();
  }
};

TEST_F(DeclaredInterfaceTest, EachMethodRunsOnTheQueueItDeclares) {
  EXPECT_EQ(call("onMain", nlohmann::json::array())["value"], "main");
  EXPECT_EQ(call("onItsQueue", nlohmann::json::array())["value"], "module");
}

TEST_F(DeclaredInterfaceTest, TheBridgeChecksEveryArgumentAgainstItsKindBeforeTheMethodRuns) {
  // Takes the lenient end of several kinds: null where the kind allows it, a text for the flag,
  // and 0 as the smallest count.
  const nlohmann::json good = {"t", nullptr, false, "yes", nullptr, 0, {{"x", 1}}};
  EXPECT_EQ(call("kinds", good)["value"], "ran");
  // The flag also takes a number, and the count reaches 9223372036854775807, the largest signed
  // 64-bit value. One more is refused in the cases below.
  EXPECT_EQ(call("kinds", {"t", "u", true, 1.5, {{"a", 1}}, 9223372036854775807LL, nullptr})["value"], "ran");
  struct Case {
    std::size_t index;
    nlohmann::json value;
    std::string reason;
  };
  // Near misses for each kind: a strict boolean refuses the text "true" although a flag takes
  // "yes", an object must not arrive as JSON text or as an array, and null is refused where the
  // kind does not name it.
  const Case cases[] = {
      {0, nullptr, "text is not a text."},
      {0, 5, "text is not a text."},
      {1, false, "textOrNull is not a text."},
      {2, "true", "boolean is not a boolean."},
      {2, nullptr, "boolean is not a boolean."},
      {3, nlohmann::json::array(), "flag is not a boolean."},
      {4, "{}", "The object is not an object."},
      {4, nlohmann::json::array(), "The object is not an object."},
      {5, -1, "count is not a whole number of 0 or more."},
      {5, 1.5, "count is not a whole number of 0 or more."},
      {5, 9223372036854775808ULL, "count is not a whole number of 0 or more."},
  };
  for (const auto& c : cases) {
    // Only one entry of the accepted list is replaced at a time, so the reason has to name exactly
    // that argument.
    auto arguments = good;
    arguments[c.index] = c.value;
    auto reply = call("kinds", arguments);
    EXPECT_EQ(reply["type"], "reject") << arguments;
    EXPECT_EQ(reply["code"], "E_INVALID_ARGUMENT") << arguments;
    EXPECT_EQ(reply["message"], c.reason) << arguments;
    EXPECT_EQ(reply["error"]["domain"], "klaxo.host");
  }
}

// The bridge's own methods keep the codes the script knows for a wrong kind,
// and the method does nothing with a refused argument.
TEST_F(ScriptBridgeTest, AnArgumentOfTheWrongKindIsRefusedWithTheMethodsOwnRejection) {
  struct Case {
    const char* method;
    nlohmann::json arguments;
    const char* code;
    const char* reason;  // none: the method's rejection names no exception
  };
  // Each list has the length its method expects. A wrong length would be refused earlier with
  // E_ARGUMENT_COUNT and never reach the check of kinds.
  const Case cases[] = {
      {"sendTrackingUpdate", {5, nullptr}, "TRACKING_UPDATE_FAILED", "The tracking event id is not a text."},
      {"attemptToStartActiveTracking",
       {"e1", "panic", 7},
       "TRACKING_INITIATION_FAILED",
       "The panic data is not a text."},
      {"contextUpdated", {"https://acme.example"}, "CONTEXT_UPDATE_FAILED", "The context is not an object."},
      {"updateAuthorizationContext", {true}, "CONTEXT_UPDATE_FAILED", "The context is not an object."},
      {"log", {"INFO", 12}, "LOG_FAILED", "The message is not a text."},
      {"bundleLogs", {"{}", nlohmann::json::object()}, "BUNDLE_LOGS_FAILED", "includeLogs is not a boolean."},
      {"registerDevice", {"token-1", "no"}, "REGISTER_DEVICE_FAILED", nullptr},
  };
  for (const auto& c : cases) {
    sent.clear();
    bridge->handleMessage(
        {{"type", "call"}, {"id", 9}, {"module", "KLX"}, {"method", c.method}, {"args", c.arguments}});
    auto reply = onlyReply();
    EXPECT_EQ(reply["type"], "reject") << c.method;
    EXPECT_EQ(reply["code"], c.code) << c.method;
    if (c.reason) {
      EXPECT_EQ(reply["error"]["domain"], "pembra") << c.method;
      EXPECT_EQ(reply["error"]["userInfo"]["ExceptionName"], "NSInvalidArgumentException") << c.method;
      EXPECT_EQ(reply["error"]["userInfo"]["ExceptionReason"], c.reason) << c.method;
    }
  }
  // The refused registerDevice call did carry a proper text as its token. The wrong second
  // argument alone must keep that token from being stored.
  EXPECT_FALSE(AppPreferences(fake.env()).deviceToken());
}

TEST_F(ScriptBridgeTest, ObservingTwiceStillSendsEachEventOnce) {
  for (int i = 0; i < 2; ++i) {
    bridge->handleMessage({{"type", "observe"}, {"module", "CustomAppState"}, {"listening", true}});
  }
  fake.runUntilIdle();
  // Removes anything that observing itself sent, so that the count below covers only the
  // notification. A second subscription would show up there as 2.
  sent.clear();
  fake.env().notificationCenter->post(kApplicationDidBecomeActive);
  fake.runUntilIdle();
  auto events = std::count_if(sent.begin(), sent.end(), [](const nlohmann::json& m) { return m["type"] == "event"; });
  EXPECT_EQ(events, 1);
}

TEST_F(ScriptBridgeTest, NativeChangesOfTheSettingsDomainAreMirroredToTheScript) {
  // No queue is drained before the size check, so both changes must be sent from within set and
  // remove. A removed key travels as null.
  defaults.set("UserID", "u1");
  defaults.remove("UserID");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (nlohmann::json{{"type", "settings"}, {"changes", {{"UserID", "u1"}}}}));
  EXPECT_EQ(sent[1], (nlohmann::json{{"type", "settings"}, {"changes", {{"UserID", nullptr}}}}));
}

// A store that counts the saves it is asked for.
class CountingDefaults : public MemoryUserDefaults {
 public:
  // Only counts the request and saves nothing, so any save the bridge asks for shows up as a
  // number above 0.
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
  // The counter ends at 19999 and is read without draining a queue, so each message must have
  // changed the store by the time handleMessage returned.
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
  // The init message goes out during start, before any queue runs.
  ASSERT_EQ(messages.size(), 1u);
  auto init = messages[0];
  EXPECT_EQ(init["type"], "init");
  EXPECT_EQ(init["settings"]["API_URL"], "https://acme.example/api");
  EXPECT_EQ(init["modules"]["CustomAppState"]["constants"]["initialAppState"], "active");
  // Methods are listed with the number of arguments they take; contextUpdated takes one.
  EXPECT_EQ(init["modules"]["KLX"]["methods"]["contextUpdated"], 1);
  EXPECT_TRUE(init["modules"].contains("ScriptLocationEventEmitter"));
  other->stop();
}

TEST_F(ScriptBridgeTest, AWronglyTypedFieldIsRejectedOrDroppedAndTheBridgeServesOn) {
  struct Case {
    std::string line;
    std::optional<std::string> rejectedWith;  // none: dropped without a reply
  };
  // The id decides the outcome for these malformed messages. A number or a text can be echoed in a
  // rejection, while a missing id or an object such as {"n":5} leaves the script nothing to match,
  // so the message is dropped.
  const Case cases[] = {
      {R"({"type":5})", std::nullopt},
      {R"({"type":5,"id":1})", "E_BAD_MESSAGE"},
      {R"({"id":2})", "E_BAD_MESSAGE"},
      {R"({"type":"call","id":3,"module":7,"method":"log","args":["INFO","x"]})", "E_BAD_MESSAGE"},
      {R"({"type":"call","id":4,"module":"KLX","method":["log"],"args":["INFO","x"]})", "E_BAD_MESSAGE"},
      {R"({"type":"call","id":{"n":5},"module":"KLX","method":"log","args":["INFO","x"]})", std::nullopt},
      {R"({"type":"call","module":"KLX","method":"log","args":["INFO","x"]})", std::nullopt},
      {R"({"type":"observe","module":"CustomAppState","listening":"yes"})", std::nullopt},
      {R"({"type":"observe","module":5,"listening":true})", std::nullopt},
      {R"({"type":"observe","module":"CustomAppState","listening":1,"id":"o"})", "E_BAD_MESSAGE"},
      {R"({"type":"settings.set","values":[1,2]})", std::nullopt},
      {R"({"type":"settings.set"})", std::nullopt},
  };
  for (const auto& c : cases) {
    sent.clear();
    bridge->handleLine(c.line);
    fake.runUntilIdle();
    if (!c.rejectedWith) {
      EXPECT_TRUE(sent.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.line;
    EXPECT_EQ(sent[0]["type"], "reject") << c.line;
    EXPECT_EQ(sent[0]["id"], nlohmann::json::parse(c.line)["id"]);
    EXPECT_EQ(sent[0]["code"], *c.rejectedWith) << c.line;
  }
  sent.clear();
  // A correct call after all the bad ones shows that none of them stopped the bridge.
  bridge->handleLine(R"({"type":"call","id":9,"module":"KLX","method":"log","args":["INFO","served"]})");
  auto reply = onlyReply();
  EXPECT_EQ(reply["type"], "resolve");
  EXPECT_EQ(reply["id"], 9);
}

TEST_F(ScriptBridgeTest, HalfASurrogatePairFromTheScriptBecomesAReplacementCharacter) {
  // The escapes sit in the module name, which the rejection quotes back.
  struct Case {
    std::string escaped;  // as JSON.stringify writes it
    std::string name;     // as the bridge reads it
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each half without its partner becomes one replacement character, so a reversed pair gives two,
  // and a high half before a whole pair leaves that pair intact. The last three cases turn on
  // backslashes: after an escaped backslash "ud800" is plain text, but a third backslash starts a
  // real escape.
  const Case cases[] = {
      {R"(No\ud800)", "No" + fffd},
      {R"(No\udc00x)", "No" + fffd + "x"},
      {R"(No\uDBFF\u0041)", "No" + fffd + "A"},
      {R"(No\udc00\ud800)", "No" + fffd + fffd},
      {R"(No\ud83d\ude00)", "No\xF0\x9F\x98\x80"},
      {R"(No\ud800\ud83d\ude00)", "No" + fffd + "\xF0\x9F\x98\x80"},
      {R"(No\\ud800)", R"(No\ud800)"},
      {R"(No\\\ud800)", "No\\" + fffd},
      {R"(No\"\ud800)", "No\"" + fffd},
  };
  for (const auto& c : cases) {
    sent.clear();
    // The line is joined as text because the escapes must arrive exactly as written. Dumping a
    // JSON value would escape their backslashes again.
    bridge->handleLine(R"({"type":"call","id":1,"module":")" + c.escaped + R"(","method":"x","args":[]})");
    auto reply = onlyReply();
    EXPECT_EQ(reply["code"], "E_UNKNOWN_MODULE") << c.escaped;
    // The quotes on both sides pin the whole name, so a character lost or added at either end
    // fails the search.
    EXPECT_NE(reply.value("message", "").find("\"" + c.name + "\""), std::string::npos) << c.escaped << ": " << reply;
  }
  // Only strings hold escapes: outside one the line stays no JSON.
  sent.clear();
  // The broken escape makes the whole line unparsable, yet the rejection still carries a code
  // because id 2 can be read from the text before it.
  bridge->handleLine(R"({"type":"call","id":2,"module":\ud800,"method":"x","args":[]})");
  EXPECT_EQ(onlyReply()["code"], "E_BAD_MESSAGE");
}

TEST_F(ScriptBridgeTest, ALineThatDoesNotParseIsLoggedWithoutItsTextAndRejectedWhenItsIdCanBeRead) {
  struct Case {
    std::string line;
    std::optional<nlohmann::json> rejectedId;  // none: dropped without a reply
  };
  // Only an id at the top level of a leading object counts. The third case skips the nested 99 and
  // reads -3.5e1 as -35. An id inside a quoted text, inside an array's element or after stray text
  // is not taken, and neither is one that is an object.
  const Case cases[] = {
      {R"({"type":"call","id":12,"module":"KLX","method":"log","args":["INFO","secret-token"],})", 12},
      {R"( { "type" : "call" , "id" : "c7" , "args":["secret-token")", "c7"},
      {R"({"type":"call","module":"KLX","args":[{"id":99}],"id":-3.5e1 secret-token})", -35.0},
      {R"({"args":[{"id":99}],"x":"secret-token"} and more)", std::nullopt},
      {R"({"type":"call","id":{"n":5},"x":"secret-token",})", std::nullopt},
      {R"({"type":"call","x":"\"id\":4","y":secret-token})", std::nullopt},
      {R"(["secret-token",{"id":6}])", std::nullopt},
      {R"(secret-token {"id":6})", std::nullopt},
  };
  for (const auto& c : cases) {
    klaxo::testing::LogCapture log;
    sent.clear();
    bridge->handleLine(c.line);
    fake.runUntilIdle();
    auto logged = log.text();
    // The log names the line's length in bytes, which helps to find the message without revealing
    // what it held.
    EXPECT_NE(logged.find("ignoring a line of " + std::to_string(c.line.size()) + " bytes"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("secret-token"), std::string::npos) << logged;
    if (!c.rejectedId) {
      EXPECT_TRUE(sent.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.line;
    EXPECT_EQ(sent[0]["type"], "reject");
    EXPECT_EQ(sent[0]["id"], *c.rejectedId) << c.line;
    EXPECT_EQ(sent[0]["code"], "E_BAD_MESSAGE");
  }
}

// A depth of 2 gives "[[]]". The text is made directly, so even a depth of 100000 never exists as
// a JSON value on the test's side.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(ScriptBridgeTest, ADeepMessageIsRejectedWithoutBeingBuilt) {
  // The message object and the arguments array take two of the 64 levels.
  struct Case {
    std::size_t argumentNesting;
    bool rejected;
  };
  // 62 arrays make exactly 64 levels and reach the method, 63 make 65 and are refused. The huge
  // depth must end in the same single rejection, with the id still read from the line.
  const Case cases[] = {{62, false}, {63, true}, {100000, true}};
  for (const auto& c : cases) {
    sent.clear();
    bridge->handleLine(R"({"type":"call","id":"deep","module":"KLX","method":"log","args":["INFO",)" +
                       nestedArrays(c.argumentNesting) + "]}");
    auto reply = onlyReply();
    EXPECT_EQ(reply["id"], "deep");
    // A log text that is an array is the method's own failure, past the bound.
    EXPECT_EQ(reply["code"], c.rejected ? "E_TOO_DEEP" : "LOG_FAILED") << c.argumentNesting;
  }
  sent.clear();
  // A settings message has no id, so the over-deep one is dropped silently, and its key must not
  // appear in the store either.
  bridge->handleLine(R"({"type":"settings.set","values":{"Deep":)" + nestedArrays(100000) + "}}");
  fake.runUntilIdle();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(defaults.object("Deep"));
}

TEST_F(ScriptBridgeTest, ADeepMessageBuiltNativelyIsRejectedToo) {
  nlohmann::json deep = nlohmann::json::array();
  // array() makes the wrapping explicit. Some compilers take braces around a single JSON value as
  // a plain copy, and then the depth would not grow.
  for (int i = 0; i < 100; ++i) deep = nlohmann::json::array({deep});
  // handleMessage receives a finished value and parses no text, so the depth limit has to hold on
  // this path as well.
  bridge->handleMessage({{"type", "call"}, {"id", 1}, {"module", "KLX"}, {"method", "log"}, {"args", {"INFO", deep}}});
  EXPECT_EQ(onlyReply()["code"], "E_TOO_DEEP");
}

TEST_F(ScriptBridgeTest, ASettingBeyondTheBoundIsNotStoredAndTheScriptHearsTheStoredValue) {
  defaults.set("Big", "small");
  sent.clear();
  // The characters alone already fill the bound, and a value of this size is refused.
  std::string huge(ScriptBridge::kMaxSettingBytes, 'x');
  bridge->handleMessage({{"type", "settings.set"}, {"values", {{"Big", huge}, {"Fine", 1}}}});
  fake.runUntilIdle();
  EXPECT_EQ(defaults.object("Big"), nlohmann::json("small"));
  EXPECT_EQ(defaults.object("Fine"), nlohmann::json(1));
  // The script has just set the huge value on its side, so the bridge sends the stored one back to
  // bring both into line. The search lets other messages be present too, and the valid key in the
  // same message is still stored.
  auto resynchronized = nlohmann::json{{"type", "settings"}, {"changes", {{"Big", "small"}}}};
  EXPECT_NE(std::find(sent.begin(), sent.end(), resynchronized), sent.end());
}

TEST_F(ScriptBridgeTest, TheDomainReachesTheScriptInBoundedPiecesAndNativeChangesAreNotOvertaken) {
  nlohmann::json seeded = nlohmann::json::object();
  // About 3 MB of values, more than the first message may carry, so settingsComplete has to be
  // false.
  for (int i = 0; i < 3000; ++i) seeded["Bulk" + std::to_string(i)] = std::string(1000, 'v');
  seeded["TooLarge"] = std::string(ScriptBridge::kMaxSettingBytes, 'x');
  MemoryUserDefaults store(seeded);
  std::vector<nlohmann::json> messages;
  auto other = std::make_shared<ScriptBridge>(*fake.env().scheduler, store,
                                              [&](const nlohmann::json& message) { messages.push_back(message); });
  other->start();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["settingsComplete"], false);
  EXPECT_EQ(messages[0]["limits"]["maxNesting"], ScriptBridge::kMaxNesting);
  // The script's view: what every settings message says, in order.
  nlohmann::json view = messages[0]["settings"];
  // A native change while the pieces travel; the old value must not come back.
  store.set("Bulk2999", "changed");
  // Pieces are sent on request: every settings.next asks for another until a message says
  // complete. The limit of 100 turns an endless exchange into a failure.
  for (int asked = 0; messages.back().value("complete", false) == false; ++asked) {
    ASSERT_LT(asked, 100) << "the pieces never end";
    other->handleLine(R"({"type":"settings.next"})");
  }
  for (const auto& message : messages) {
    // The bound applies to the first message too, which also carries the modules and limits, hence
    // the extra 4096 bytes.
    EXPECT_LE(message.dump().size(), ScriptBridge::kSettingsPieceBytes + 4096);
    // Native changes travel under "changes" and requested pieces under "values". A message with
    // neither yields null and is skipped.
    const auto& values = message["type"] == "settings" ? message["changes"] : message.value("values", nlohmann::json());
    if (!values.is_object()) continue;
    for (const auto& [key, value] : values.items()) view[key] = value;
  }
  EXPECT_EQ(view.size(), 3000u);
  // Messages are applied in the order sent and later ones overwrite. A piece that carried the old
  // value after the native change would leave the v's here.
  EXPECT_EQ(view["Bulk2999"], "changed");
  EXPECT_EQ(view["Bulk0"], std::string(1000, 'v'));
  EXPECT_FALSE(view.contains("TooLarge"));
  other->stop();
}

}  // namespace
}  // namespace klaxo::platform
