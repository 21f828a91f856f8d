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
}  // namespace LogLevel

// The fixed-level logging of the core's units: every unit logs at level info,
// so debug and verbose messages are dropped at the call site. The writer
// behind it lives in platform/logging/.
namespace Log {
void error(std::string text);
void warning(std::string text);
void info(std::string text);
void debug(std::string text);
void verbose(std::string text);
// Whether verbose writes anything; callers check it first so that texts
// costing lookups or formatting are not built only to be dropped.
constexpr bool isVerboseEnabled() { return (LogLevel::Info & static_cast<unsigned>(LogKind::Verbose)) != 0; }
}  // namespace Log

}  // namespace klaxo
