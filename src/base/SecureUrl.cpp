/*
 * Cuts a URL into scheme, authority and host, then judges those pieces: https passes with a
 * non-empty host, while http also needs a loopback host followed by nothing or a port. The pieces
 * are views into the caller's text, and only the lowercased copies are new strings.
 */
#include "base/SecureUrl.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "base/Text.h"

namespace klaxo {
namespace {

bool isDigits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

// 127.0.0.0/8 as a dotted-quad literal: "127.0.0.1.example" is a name.
bool isLoopbackV4(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (true) {
    const auto part = host.substr(0, host.find('.'));
    int value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops quietly at the first non-digit and accepts a minus sign, so isDigits has to
    // cover the whole part.
    if (part.empty() || part.size() > 3 || !isDigits(part) || error != std::errc() || value > 255) return false;
    ++parts;
    // The last part is all that remains: "127.0.1" ends here with 3 parts and is refused.
    if (part.size() == host.size()) return parts == 4;
    host.remove_prefix(part.size() + 1);
  }
}

bool isLoopbackHost(std::string_view host) {
  const auto lower = text::lowercase(host);
  return lower == "localhost" || lower == "[::1]" || isLoopbackV4(lower);
}

// The authority's host ("[...]" kept whole for IPv6) and what follows it,
// "" or ":port".
std::pair<std::string_view, std::string_view> splitHost(std::string_view hostAndPort) {
  auto end = hostAndPort.starts_with('[') ? hostAndPort.find(']') : hostAndPort.find(':');
  // Steps past the ']', so "[::1]:80" splits into "[::1]" and ":80".
  if (end != std::string_view::npos && hostAndPort.starts_with('[')) ++end;
  if (end == std::string_view::npos) return {hostAndPort, {}};
  return {hostAndPort.substr(0, end), hostAndPort.substr(end)};
}

bool isNothingOrPort(std::string_view afterHost) {
  return afterHost.empty() || (afterHost.starts_with(':') && isDigits(afterHost.substr(1)));
}

}  // namespace

bool isHttpsOrLoopbackHttp(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  const auto scheme = text::lowercase(url.substr(0, schemeEnd));
  auto authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The client connects to what follows the user info.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const auto [host, afterHost] = splitHost(authority);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && isLoopbackHost(host) && isNothingOrPort(afterHost);
}

}  // namespace klaxo
