/*
 * Turns one line of JSON into a list of command words, or into an error message that says what did
 * not fit. The parser drives RequestReader event by event; the reader tracks its nesting depth,
 * collects words and returns false to stop at the first misfit. parseControlRequest checks the
 * length beforehand, then turns the reader's state into the result. No JSON document is built
 * along the way.
 */
#include "ControlRequest.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace klaxo::host {
namespace {

using nlohmann::json;

const char* const kShape = "a request is {\"command\": [\"word\", ...]}";

// Follows the SAX events of one request and stops at the first thing that
// does not fit the one shape a request has, so a hostile line costs no more
// than reading it.
class RequestReader {
 public:
  // Set once a callback refuses; it decides the result ahead of the words collected so far.
  std::optional<std::string> problem;
  ControlCommand command;
  bool sawCommand = false;

  bool null() { return refuse("null"); }
  bool boolean(bool) { return refuse("true or false"); }
  bool number_integer(json::number_integer_t) { return refuse("a number"); }
  bool number_unsigned(json::number_unsigned_t) { return refuse("a number"); }
  bool number_float(json::number_float_t, const json::string_t&) { return refuse("a number"); }
  bool binary(json::binary_t&) { return refuse("binary data"); }

  bool string(json::string_t& text) {
    if (depth_ != 2) return refuse("a text");
    // Checked before adding, so a command of exactly the maximum length passes and the next word
    // is refused.
    if (command.size() == kMaxControlCommandWords) {
      return fail("a command has at most " + std::to_string(kMaxControlCommandWords) + " words");
    }
    if (text.find('\0') != std::string::npos) return fail("a command word must not hold a NUL character");
    command.push_back(std::move(text));
    return true;
  }

  bool start_object(std::size_t) {
    if (depth_ != 0) return refuse("an object");
    depth_ = 1;
    return true;
  }
  bool key(json::string_t& name) {
    if (name != "command") return fail(std::string(kShape) + "; it has no other member");
    // Without this, words from a second list would be appended to the first.
    if (sawCommand) return fail("the request names \"command\" twice");
    sawCommand = true;
    return true;
  }
  bool end_object() {
    depth_ = 0;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 1) return refuse("a list");
    depth_ = 2;
    return true;
  }
  bool end_array() {
    // Back inside the object, where another key or the closing brace may follow.
    depth_ = 1;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (!problem) problem = "the request is not JSON (at byte " + std::to_string(position) + ")";
    return false;
  }

 private:
  bool fail(std::string message) {
    problem = std::move(message);
    return false;
  }
  // A value of the wrong kind where the request's shape has none.
  bool refuse(const std::string& kind) {
    // The refused value is not in the list yet, hence the + 1: for ["app", 5] the message names
    // part 2.
    if (depth_ == 2) {
      return fail("every part of the command must be text; part " + std::to_string(command.size() + 1) + " is " + kind);
    }
    return fail(std::string(kShape) + "; found " + kind);
  }

  int depth_ = 0;  // 0: top level, 1: in the request object, 2: in the command
};

}  // namespace

std::variant<ControlCommand, ControlRequestError> parseControlRequest(std::string_view line) {
  if (line.size() > kMaxControlRequestBytes) {
    return ControlRequestError{"the request is longer than " + std::to_string(kMaxControlRequestBytes) + " bytes"};
  }
  RequestReader reader;
  bool parsed = json::sax_parse(line.begin(), line.end(), &reader);
  if (reader.problem) return ControlRequestError{*reader.problem};
  // Catches {}, which is valid JSON and raises no problem but names no command.
  if (!parsed || !reader.sawCommand) return ControlRequestError{kShape};
  // {"command": []} ends here; [""] passes, since an empty word still counts as one.
  if (reader.command.empty()) return ControlRequestError{"the command is empty"};
  // A member is not moved implicitly on return, so std::move avoids copying the words.
  return std::move(reader.command);
}

}  // namespace klaxo::host
