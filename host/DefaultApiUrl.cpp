/*
 * Checks texts meant as the default API URL or host, and moves a stored default on to the one of
 * this run. Both checks share one host and port parser and return a problem text, or none.
 * adoptDefaultApiUrl uses the URL check to tell a stored URL worth keeping from one to replace,
 * and takes defaultUrl itself as given.
 */
#include "DefaultApiUrl.h"

#include <algorithm>
#include <cctype>

#include "platform/linux/AtomicFile.h"
#include "preferences/AppPreferences.h"

namespace klaxo::host {
namespace {

// Takes unsigned char because isalnum is undefined for negative values.
bool isHostCharacter(unsigned char c) { return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_'; }

// host, [v6 address], each optionally followed by :PORT (1 to 5 digits).
bool isHostAndPort(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // A close at 1 is the empty "[]".
    if (close == std::string_view::npos || close == 1) return false;
    auto inside = text.substr(1, close - 1);
    if (!std::all_of(inside.begin(), inside.end(),
                     [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
      return false;
    // The address has been checked above; this plain name carries it through the host tests below,
    // which would refuse its colons.
    host = "v6";
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so an address like "::1" without brackets leaves an empty host
    // and is refused.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  if (!std::all_of(host.begin(), host.end(), isHostCharacter)) return false;
  // An empty port passes because it means that no colon was given; "host:" was refused above.
  return port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

}  // namespace

std::optional<std::string> apiUrlDefaultProblem(const std::string& text) {
  constexpr const char* kExpected = "an http:// or https:// URL with a host (e.g. http://127.0.0.1:8080/api)";
  auto scheme = text.find("://");
  if (scheme == std::string::npos) return "not a URL: expected " + std::string(kExpected);
  auto name = lowered(std::string_view(text).substr(0, scheme));
  if (name != "http" && name != "https") return "the scheme " + name + ": is not http or https: expected " + kExpected;
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
    return "the URL holds spaces or control characters";
  auto rest = std::string_view(text).substr(scheme + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!isHostAndPort(authority)) return "no valid host in the URL: expected " + std::string(kExpected);
  return std::nullopt;
}

std::optional<std::string> apiHostDefaultProblem(const std::string& text) {
  if (isHostAndPort(text)) return std::nullopt;
  return "not a host name: expected a DNS name or address, optionally with :PORT (e.g. api.example.org)";
}

std::filesystem::path defaultApiUrlNote(const std::filesystem::path& dataDirectory) {
  return dataDirectory / "Preferences" / "default-api-url";
}

void adoptDefaultApiUrl(platform::UserDefaults& defaults, const std::filesystem::path& noteFile,
                        const std::string& defaultUrl) {
  namespace linux_adapter = platform::linux_adapter;
  auto stored = defaults.object(PreferenceKey::ApiUrl);
  auto note = linux_adapter::readWholeFile(noteFile);
  if (stored && stored->is_string() && !stored->get<std::string>().empty()) {
    const auto url = stored->get<std::string>();
    // With A noted and stored, a new default B replaces it. A usable C differs from the note,
    // counts as chosen and stays, and the note is left as it was.
    const bool chosen = note != url && !apiUrlDefaultProblem(url);
    if (url != defaultUrl && chosen) return;  // the script's URL, not a default
    if (url != defaultUrl) defaults.set(PreferenceKey::ApiUrl, defaultUrl);
  }
  // Best effort: without the note, a later default only replaces an unusable URL.
  if (note != defaultUrl) linux_adapter::writeFileAtomically(noteFile, defaultUrl, 0600);
}

}  // namespace klaxo::host
