#pragma once

#include <string>

namespace klaxo {

// Message kinds, each one bit.
enum class LogKind : unsigned { Error = 1, Warning = 2, Info = 4, Debug = 8, Verbose = 16 };

// A level is a mask of kinds.
namespace LogLevel {
constexpr unsigned Error = 1;
constexpr unsigned Warning = 3;
constexpr unsigned Info = 7;
constexpr unsigned Debug = 15;
constexpr unsigned Verbose = 31;
// The kinds a person may add to the units' level.
constexpr unsigned Detail = static_cast<unsigned>(LogKind::Debug) | static_cast<unsigned>(LogKind::Verbose);
}  // namespace LogLevel

// The logging of the core's units, at one process-wide level: info unless a
// person asks for more (or less) when starting the program, so debug and
// verbose messages are dropped at the call site by default. The writer behind
// it lives in platform/logging/.
namespace Log {
void error(std::string text);
void warning(std::string text);
void info(std::string text);
void debug(std::string text);
void verbose(std::string text);
// The units' level (a LogLevel mask; LogLevel::Info unless set) and its
// setter, for the program's start (a command-line option).
unsigned level();
void setLevel(unsigned level);
// Whether verbose writes anything; callers check it first so that texts
// costing lookups or formatting are not built only to be dropped.
bool isVerboseEnabled();
}  // namespace Log

}  // namespace klaxo
