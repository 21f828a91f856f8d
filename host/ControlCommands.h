#pragma once

#include <span>
#include <string>

namespace klaxo::host {

// One command of the control socket as `klaxo ctl --help` lists it. The host's
// Simulator runs the commands; this table is what the client knows of them.
struct ControlCommandHelp {
  const char* word;       // the first word, which picks the command
  const char* arguments;  // what follows it
  const char* meaning;    // one line
};

std::span<const ControlCommandHelp> controlCommands();

// Whether a first word names a command the host runs; the client refuses
// others itself instead of asking the host.
bool isControlCommand(const std::string& word);

// The list of commands, one per line, for the help text.
std::string controlCommandsHelp();

}  // namespace klaxo::host
