/*
 * Parses the redirect address a sign-in is configured with and splits the URL that later comes
 * back. RedirectTarget::parse accepts only the two redirect forms and puts the path of either
 * through isPlainPath; url() builds the text again from the parts. splitRedirectUrl takes off the
 * scheme and leaves the rest to splitRequestTarget, which also serves bare HTTP request targets.
 * The split functions judge nothing: they only cut the text for a later comparison.
 */
#include "pembra/SignIn/RedirectTarget.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace klaxo::signin {
namespace {

constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1";

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // bytes from 0x80 up can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// RFC 3986 scheme characters; a private-use one must hold a dot (a reverse
// domain name) so that it cannot be "http" or another common scheme.
bool isPrivateScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  const bool valid = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
  });
  return valid && scheme.find('.') != std::string_view::npos;
}

// "/cb" passes; "", "cb", "//cb", "/cb?x=1" and "/a b" do not. A leading "//" would read as a host
// rather than a path.
bool isPlainPath(std::string_view path) {
  return path.starts_with('/') && !path.starts_with("//") && path.find_first_of("?#") == std::string_view::npos &&
         std::none_of(path.begin(), path.end(), [](unsigned char c) { return c <= ' ' || c >= 0x7f; });
}

}  // namespace

std::string RedirectTarget::url() const {
  if (kind == Kind::PrivateScheme) return scheme + ":" + path;
  // Port 0 is left out, so the text then holds only host and path.
  return "http://" + host + (port > 0 ? ":" + std::to_string(port) : "") + path;
}

std::optional<RedirectTarget> RedirectTarget::parse(std::string_view text) {
  if (text.size() > 2048) return std::nullopt;
  if (text.starts_with(kLoopbackPrefix)) {
    auto rest = text.substr(kLoopbackPrefix.size());
    RedirectTarget target{.kind = Kind::Loopback, .scheme = "http"};
    if (rest.starts_with(':')) {
      rest.remove_prefix(1);
      const auto digits = rest.substr(0, rest.find('/'));
      if (digits.empty() || digits.size() > 5) return std::nullopt;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), target.port);
      if (error != std::errc() || end != digits.data() + digits.size() || target.port > 65535) return std::nullopt;
      rest.remove_prefix(digits.size());
    }
    target.path = rest.empty() ? "/" : std::string(rest);
    if (!isPlainPath(target.path)) return std::nullopt;
    return target;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !isPrivateScheme(text.substr(0, colon))) return std::nullopt;
  RedirectTarget target{.kind = Kind::PrivateScheme, .scheme = lowerCase(text.substr(0, colon))};
  target.path = std::string(text.substr(colon + 1));
  if (!isPlainPath(target.path)) return std::nullopt;
  return target;
}

std::optional<ReceivedRedirect> splitRedirectUrl(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto received = splitRequestTarget(url.substr(colon + 1));
  // Must follow the split, which fills in "http" as the scheme.
  received.scheme = lowerCase(url.substr(0, colon));
  return received;
}

ReceivedRedirect splitRequestTarget(std::string_view target) {
  // The fragment goes first, so that a question mark inside it starts no query: "/cb#a?b" gives
  // the path "/cb" and an empty query.
  target = target.substr(0, target.find('#'));
  const auto question = target.find('?');
  ReceivedRedirect received{.scheme = "http", .path = std::string(target.substr(0, question))};
  if (question != std::string_view::npos) received.query = std::string(target.substr(question + 1));
  return received;
}

}  // namespace klaxo::signin
