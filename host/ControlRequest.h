#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace klaxo::host {

// The longest request line the control socket takes, newline excluded. A
// command is a few words and a file path; this leaves room for a payload.
constexpr std::size_t kMaxControlRequestBytes = std::size_t{64} * 1024;
// The most words one command may have.
constexpr std::size_t kMaxControlCommandWords = 64;

using ControlCommand = std::vector<std::string>;

struct ControlRequestError {
  std::string message;
};

// Reads one request line of the control socket, exactly
// {"command": ["word", ...]} with one to kMaxControlCommandWords texts, into
// the command's words. Anything else (not JSON, another member, a part that is
// not text, a NUL in a word, a line over kMaxControlRequestBytes) is refused
// with a message a person can read. Pure and bounded: the line is read once
// and nothing deeper than the command's array is ever built.
std::variant<ControlCommand, ControlRequestError> parseControlRequest(std::string_view line);

}  // namespace klaxo::host
