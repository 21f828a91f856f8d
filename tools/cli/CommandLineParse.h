#pragma once
// The command-line conventions klaxo, klaxo-support and klaxo-devserver share:
// --help and --version end with 0; a command line that does not parse ends
// with the error, a hint for an option given on the wrong side of the command
// word, the usage of the command given and status 2. Header-only: the
// devserver links no code of the others.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace klaxo::cli {

// A command line that does not parse ends with this status, in every program.
inline constexpr int kUsageStatus = 2;

namespace detail {

inline std::string optionName(const std::string& argument) { return argument.substr(0, argument.find('=')); }

inline const CLI::Option* optionOf(const CLI::App& app, const std::string& argument) {
  if (argument.size() < 2 || argument[0] != '-' || argument == "--") return nullptr;
  return app.get_option_no_throw(optionName(argument));
}

inline bool takesValue(const CLI::Option& option, const std::string& argument) {
  return option.get_type_size_max() > 0 && argument.find('=') == std::string::npos;
}

// "--key is an option of the command open and goes after it: prog open --key ..."
inline std::string goesAfter(const std::string& option, const std::string& command, const std::string& program) {
  std::string text = option;
  text += " is an option of the command ";
  text += command;
  text += " and goes after it: ";
  text += program;
  text += ' ';
  text += command;
  text += ' ';
  text += option;
  text += " ...";
  return text;
}

// "--data-dir belongs before the command: prog --data-dir ... run ..."
inline std::string goesBefore(const std::string& option, const std::string& command, const std::string& program) {
  std::string text = option;
  text += " belongs before the command: ";
  text += program;
  text += ' ';
  text += option;
  text += " ... ";
  text += command;
  text += " ...";
  return text;
}

inline const CLI::App* commandNamed(const CLI::App& app, const std::string& word) {
  for (const auto* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (command->check_name(word)) return command;
  }
  return nullptr;
}

}  // namespace detail

// "--data-dir belongs before the command: klaxo --data-dir ... run ..." for
// the first option on the wrong side of the command word; none when all are
// where they belong (or none is the other side's).
inline std::optional<std::string> misplacedOptionHint(const CLI::App& app, const std::string& program,
                                                      const std::vector<std::string>& arguments) {
  std::size_t at = 0;
  const CLI::App* command = nullptr;
  std::vector<std::string> before;
  for (; at < arguments.size(); ++at) {
    const auto& word = arguments[at];
    if (word == "--") break;
    if (const auto* option = detail::optionOf(app, word)) {
      if (detail::takesValue(*option, word)) ++at;
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      before.push_back(word);
      continue;
    }
    if ((command = detail::commandNamed(app, word)) != nullptr) break;
  }
  if (command == nullptr) {
    // An option of a command, given where the program's options go.
    for (const auto& word : before) {
      for (const auto* candidate : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (detail::optionOf(*candidate, word) != nullptr) {
          return detail::goesAfter(detail::optionName(word), candidate->get_name(), program);
        }
      }
    }
    return std::nullopt;
  }
  const std::string name = command->get_name();
  for (const auto& word : before) {
    if (detail::optionOf(*command, word) != nullptr) {
      return detail::goesAfter(detail::optionName(word), name, program);
    }
  }
  // A prefix command takes every word after its own options as its own.
  for (std::size_t after = at + 1; after < arguments.size() && !command->get_prefix_command(); ++after) {
    const auto& word = arguments[after];
    if (word == "--") break;
    if (detail::optionOf(*command, word) == nullptr && detail::optionOf(app, word) != nullptr) {
      return detail::goesBefore(detail::optionName(word), name, program);
    }
  }
  return std::nullopt;
}

// Parses the command line. None when it parsed; else the status to end with:
// 0 after --help or --version (printed on stdout), kUsageStatus after a
// command line that does not parse (the error, a hint where one helps, and
// the usage on stderr).
inline std::optional<int> parseCommandLine(CLI::App& app, const std::string& program, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::Success& success) {  // --help, --version
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    std::cerr << program << ": " << error.what() << "\n";
    if (auto hint = misplacedOptionHint(app, program, std::vector<std::string>(argv + 1, argv + argc))) {
      std::cerr << program << ": " << *hint << "\n";
    }
    std::cerr << "\n" << app.help();
    return kUsageStatus;
  }
}

}  // namespace klaxo::cli
