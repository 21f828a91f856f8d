/*
 * Tests the parser that turns one line of text into a command, which is a list of words, or into
 * an error with a message for the sender. A request is a JSON object whose single member "command"
 * holds a list of strings. The tests look for fragments of the message, so its wording may change
 * around them.
 */
#include <gtest/gtest.h>

#include "host/ControlRequest.h"

namespace klaxo::host {
namespace {

// Returns an empty string when the line parses. Searching that for a reason fails, so a request
// accepted by mistake does not slip through.
std::string errorOf(std::string_view line) {
  auto parsed = parseControlRequest(line);
  auto* error = std::get_if<ControlRequestError>(&parsed);
  return error != nullptr ? error->message : "";
}

TEST(ControlRequestTest, ReadsTheCommandWords) {
  struct Case {
    std::string line;
    ControlCommand command;
  };
  const Case cases[] = {
      {R"({"command": ["app", "inactive"]})", {"app", "inactive"}},
      {" {\"command\":[\"status\"]}\r", {"status"}},
      {R"({"command": ["location", "route", "/tmp/a b.gpx", ""]})", {"location", "route", "/tmp/a b.gpx", ""}},
      {R"({"command": ["open-url", "klaxo://x?y=\u00e9"]})", {"open-url", "klaxo://x?y=\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    auto parsed = parseControlRequest(c.line);
    ASSERT_TRUE(std::holds_alternative<ControlCommand>(parsed)) << c.line << ": " << errorOf(c.line);
    EXPECT_EQ(std::get<ControlCommand>(parsed), c.command) << c.line;
  }
}

TEST(ControlRequestTest, ACommandWithAPartThatIsNotTextIsRefused) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Parts are numbered from 1, so the 5 after "app" is part 2. It is never converted to "5".
  const Case cases[] = {
      {R"({"command": ["app", 5, "background"]})", "part 2 is a number"},
      {R"({"command": ["app", null]})", "part 2 is null"},
      {R"({"command": [true, "app"]})", "part 1 is true or false"},
      {R"({"command": ["app", ["background"]]})", "part 2 is a list"},
      {R"({"command": ["app", {"state": "background"}]})", "part 2 is an object"},
      {R"({"command": ["app", 1.5e3]})", "part 2 is a number"},
  };
  for (const auto& c : cases) {
    auto error = errorOf(c.line);
    EXPECT_NE(error.find("every part of the command must be text"), std::string::npos) << c.line << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
  }
}

TEST(ControlRequestTest, AnythingButOneCommandIsRefusedWithAReason) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Some of these are valid JSON and still refused: a repeated "command", a second member, an
  // empty list and a word with a NUL in it. The byte FF can never occur in UTF-8, so that line
  // does not count as JSON.
  const Case cases[] = {
      {"", "not JSON"},
      {"app background", "not JSON"},
      {R"({"command": ["app"])", "not JSON"},
      {R"({"command": ["app"]} {"command": ["app"]})", "not JSON"},
      {"{\"command\": [\"\xff\"]}", "not JSON"},
      {R"(["app", "background"])", "found a list"},
      {R"("app")", "found a text"},
      {"5", "found a number"},
      {"{}", R"(a request is {"command")"},
      {R"({"command": "app background"})", "found a text"},
      {R"({"command": {"app": "background"}})", "found an object"},
      {R"({"command": []})", "the command is empty"},
      {R"({"command": ["app"], "id": 1})", "no other member"},
      {R"({"command": ["app"], "command": ["status"]})", "twice"},
      {R"({"command": ["open-url", "a\u0000b"]})", "NUL"},
  };
  for (const auto& c : cases) {
    auto error = errorOf(c.line);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
  }
}

TEST(ControlRequestTest, RequestsAreBoundedInSizeWordsAndDepth) {
  // The word alone fills the whole limit, so the JSON around it pushes the line over.
  std::string longWord(kMaxControlRequestBytes, 'x');
  EXPECT_NE(errorOf(R"({"command": [")" + longWord + R"("]})").find("longer than 65536 bytes"), std::string::npos);

  std::string manyWords = R"({"command": ["a")";
  // One word is there already and the loop adds 64, which makes 65, one too many.
  for (std::size_t i = 0; i < kMaxControlCommandWords; ++i) manyWords += R"(, "a")";
  EXPECT_NE(errorOf(manyWords + "]}").find("at most 64 words"), std::string::npos);

  // Deep nesting is refused at its first bracket, not built.
  std::string deep = R"({"command": )" + std::string(30000, '[') + std::string(30000, ']') + "}";
  // The line is about 60,000 bytes, below the size limit, so it is refused for its content and not
  // its length.
  EXPECT_NE(errorOf(deep).find("part 1 is a list"), std::string::npos);
}

}  // namespace
}  // namespace klaxo::host
