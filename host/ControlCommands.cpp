/*
 * Keeps the control commands in one constant table and answers from it: the whole list, whether a
 * word is known, and the printed help. The lookup and the help text both walk the same rows, so a
 * new row is accepted and documented at once. The table only describes commands; neither function
 * checks arguments or runs anything.
 */
#include "ControlCommands.h"

#include <algorithm>
#include <array>

namespace klaxo::host {
namespace {

// The same word may appear on several lines (one per form of the command).
constexpr std::array kCommands = {
    ControlCommandHelp{"app", "active|inactive|background", "change the application state"},
    ControlCommandHelp{"location", "set LAT LNG [--accuracy M] [--course DEG] [--speed MPS]",
                       "deliver one location fix (accuracy 5 m unless given)"},
    ControlCommandHelp{"location", "route FILE.gpx [--speed-factor X]",
                       "replay a GPX track (replaces the route running)"},
    ControlCommandHelp{"location", "authorization notDetermined|restricted|denied|always|whenInUse",
                       "set what the user allows"},
    ControlCommandHelp{"location", "services on|off", "turn the system's location services on or off"},
    ControlCommandHelp{"alert", "cancel|settings|ok", "press that button of the alert on screen"},
    ControlCommandHelp{"battery", "LEVEL|-1|system",
                       "simulate a battery level from 0 to 1 (-1: unknown), or go back to the system's"},
    ControlCommandHelp{"push", "FILE.json|-",
                       "deliver a push payload as the platform does (at most 4096 bytes; - reads standard input)"},
    ControlCommandHelp{"push-token", "TOKEN", "hand the application its push token"},
    ControlCommandHelp{"push-error", "TEXT", "fail the push registration with TEXT"},
    ControlCommandHelp{"notification-response", "FILE.json|-",
                       "the user opened a notification ({identifier, actionIdentifier, title, body, userInfo})"},
    ControlCommandHelp{"notifications", "allow|deny|ask",
                       "set the notification permission (ask: the next request shows a prompt)"},
    ControlCommandHelp{"open-url", "URL", "open URL in the application, as the desktop's URL handler does"},
    ControlCommandHelp{"memory-warning", "", "send the application a low-memory warning"},
    ControlCommandHelp{"status", "", "print the host's state as JSON"},
};

}  // namespace

// The view points into a constant with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const ControlCommandHelp> controlCommands() { return kCommands; }

// Compares the text, not the pointers, and needs an exact, case-sensitive match with the first
// word alone: "location" is found at the first of its four rows, while "Location" and "location
// set" are not.
bool isControlCommand(const std::string& word) {
  return std::any_of(kCommands.begin(), kCommands.end(),
                     [&word](const ControlCommandHelp& command) { return word == command.word; });
}

std::string controlCommandsHelp() {
  std::string text =
      "klaxo ctl [--control-socket PATH] COMMAND [ARGUMENT...]: everything after the command word belongs to the "
      "command.\n\nCommands:\n";
  for (const auto& command : kCommands) {
    // The separating space is added only when there are arguments, so "status" gives "  status"
    // with nothing trailing, and "push-token" gives "  push-token TOKEN". Starting from a
    // std::string makes each + join text.
    std::string usage = std::string("  ") + command.word + (*command.arguments != '\0' ? " " : "") + command.arguments;
    text += usage + "\n      " + command.meaning + "\n";
  }
  return text;
}

}  // namespace klaxo::host
