#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo::signin {

// Where the browser sends the user back: a loopback address the application
// listens on ("http://127.0.0.1:PORT/path", port 0 or none: any free port),
// or a private-use scheme the desktop hands to the application
// ("com.example.app:/path", reverse domain name, one slash).
struct RedirectTarget {
  enum class Kind { Loopback, PrivateScheme };
  Kind kind = Kind::Loopback;
  std::string scheme{};  // lower case: "http" or the private scheme
  int port = 0;          // loopback only; 0 until a listener has one
  // Loopback only: the address the listener got, "127.0.0.1" or, where that
  // cannot be had, "[::1]".
  std::string host = "127.0.0.1";
  std::string path{};  // starts with "/"

  // The URL as sent to the server (with the port the listener got).
  std::string url() const;

  // None unless text is one of the two forms, without query or fragment.
  static std::optional<RedirectTarget> parse(std::string_view text);
};

// The path and query of a URL the browser was sent to, split for judging.
struct ReceivedRedirect {
  std::string scheme{};  // lower case; "http" for a loopback request
  std::string path{};
  std::string query{};  // undecoded, without "?"; the fragment is dropped
};

// Splits a full URL delivered by the desktop ("com.example.app:/path?q").
std::optional<ReceivedRedirect> splitRedirectUrl(std::string_view url);
// Splits an HTTP request target ("/path?q").
ReceivedRedirect splitRequestTarget(std::string_view target);

}  // namespace klaxo::signin
