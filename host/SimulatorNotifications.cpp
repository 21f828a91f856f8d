/*
 * Turns control commands into the events a phone would deliver to the application. Each Simulator
 * method takes the command's words, with the command word itself first, checks them, then calls
 * the application or the notification centre and answers in JSON. A refused command returns ok
 * false with an error before anything is delivered, so bad input leaves the simulated state alone.
 * Pushes and responses share the jsonObject and readText checks, and both build default
 * identifiers from the count of delivered pushes.
 */
#include <atomic>
#include <variant>

#include "Simulator.h"
#include "platform/logging/Logging.h"

// The push side of the simulator: payloads as the platform delivers them,
// push tokens, opened notifications, the notification permission, opened
// URLs and memory warnings.
namespace klaxo::host {
namespace {

using platform::BackgroundFetchResult;

// The platform delivers no push payload larger than this.
constexpr std::size_t kMaxPushPayloadBytes = 4096;
constexpr std::size_t kMaxResponseBytes = 16 * 1024;
// Also bounds the text of a push error. The messages below spell out 512 and 8192 as plain text,
// so they must change along with this limit and the URL limit.
constexpr std::size_t kMaxPushTokenBytes = 512;
constexpr std::size_t kMaxUrlBytes = 8 * 1024;

nlohmann::json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// A JSON object of at most limit bytes, or the reason it is not one.
std::variant<nlohmann::json, std::string> jsonObject(const std::string& text, std::size_t limit, const char* what) {
  // Checked before parsing, so an oversized text costs no parse. The ctl client reads documents of
  // up to 32 KiB, which leaves these tighter limits to be enforced here.
  if (text.size() > limit) {
    return std::string(what) + " has " + std::to_string(text.size()) + " bytes; at most " + std::to_string(limit) +
           " are delivered";
  }
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, which the
  // next check turns into a message.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::string(what) + " is not JSON";
  if (!parsed.is_object()) return std::string(what) + " must be a JSON object";
  return parsed;
}

const char* fetchResultName(BackgroundFetchResult result) {
  switch (result) {
    case BackgroundFetchResult::NewData: return "newData";
    case BackgroundFetchResult::NoData: return "noData";
    case BackgroundFetchResult::Failed: return "failed";
  }
  // Reached only by a value outside the three enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator is not handled.
  return "failed";
}

// An optional text field of a document; false when it has another type.
bool readText(const nlohmann::json& document, const char* key, std::string& into) {
  auto found = document.find(key);
  // A missing or null field counts as success and leaves the target untouched, so a default the
  // caller put there survives.
  if (found == document.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  into = found->get<std::string>();
  return true;
}

// The visible part of a payload ("aps" → "alert", a text or an object with
// "title" and "body"); none for a silent push.
std::optional<platform::NotificationContent> visibleContent(const nlohmann::json& payload, std::size_t number) {
  // For the third push, {"aps":{"alert":"Hi"}} gives the identifier "push-3", an empty title and
  // the body "Hi". Without an alert there is nothing to show, but push still delivers the payload
  // to the application.
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return std::nullopt;
  auto alert = aps->find("alert");
  if (alert == aps->end()) return std::nullopt;
  platform::NotificationContent content;
  content.identifier = "push-" + std::to_string(number);
  // Only a text id replaces the numbered identifier; an id of 7 keeps "push-N".
  if (auto id = payload.find("id"); id != payload.end() && id->is_string()) content.identifier = id->get<std::string>();
  content.userInfo = payload;
  if (alert->is_string()) {
    content.body = alert->get<std::string>();
  } else if (alert->is_object()) {
    // A title or body of another type shows as empty, as the platform would.
    if (!readText(*alert, "title", content.title)) content.title.clear();
    if (!readText(*alert, "body", content.body)) content.body.clear();
  } else {
    return std::nullopt;
  }
  return content;
}

}  // namespace

std::optional<std::string> checkedPushToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxPushTokenBytes) return "a push token has 1 to 512 characters";
  // Read as unsigned, so bytes from 0x80 up compare above 0x7f instead of as negative numbers
  // where char is signed.
  for (unsigned char c : token) {
    if (c <= 0x20 || c >= 0x7f) return "a push token has printable ASCII characters only";
  }
  return std::nullopt;
}

nlohmann::json Simulator::push(const std::vector<std::string>& command) {
  // The second word is the payload's text, not a file name: the ctl client has already replaced
  // the name with the content.
  if (command.size() != 2) return failure("push takes one payload (klaxo ctl push FILE.json, or - for standard input)");
  auto read = jsonObject(command[1], kMaxPushPayloadBytes, "the push payload");
  if (auto* problem = std::get_if<std::string>(&read)) return failure(*problem);
  const auto& payload = std::get<nlohmann::json>(read);
  // Counted only after the payload has passed its checks, so a refused one uses up no number.
  const auto number = ++pushesDelivered_;
  bool shown = false;
  if (auto content = visibleContent(payload, number)) {
    notificationCenter_->presentNotification(*content);
    shown = true;
  }
  *lastFetchResult_ = "pending";
  // The completion may run after the simulator is gone. A weak pointer lets it find that out
  // instead of keeping the text alive. The text is set to "pending" before delivery, so a
  // completion that runs at once is not overwritten.
  std::weak_ptr<std::string> result = lastFetchResult_;
  auto called = std::make_shared<std::atomic<bool>>(false);
  bool delivered = application_->deliverRemoteNotification(payload, [result, called](BackgroundFetchResult fetched) {
    // exchange returns the earlier value, so only the first call gets past here. The flag is
    // shared because copies of the callback must see the same one.
    if (called->exchange(true)) {
      Log::error("The push's completion was called more than once.");
      return;
    }
    Log::info(std::string("Push handled; background fetch result: ") + fetchResultName(fetched) + ".");
    if (auto text = result.lock()) *text = fetchResultName(fetched);  // read on the main queue only
  });
  return {{"ok", true}, {"delivered", delivered}, {"shown", shown}};
}

nlohmann::json Simulator::pushToken(const std::vector<std::string>& command) {
  if (command.size() != 2) return failure("push-token takes one token");
  if (auto problem = checkedPushToken(command[1])) return failure(*problem);
  application_->deliverPushToken(command[1]);
  return {{"ok", true}, {"pushToken", command[1]}};
}

nlohmann::json Simulator::pushError(const std::vector<std::string>& command) {
  if (command.size() < 2) return failure("push-error takes the error's text");
  std::string text;
  // Joins the remaining words with single spaces, so an unquoted message works: push-error no
  // network gives "no network".
  for (std::size_t i = 1; i < command.size(); ++i) text += (i > 1 ? " " : "") + command[i];
  if (text.size() > kMaxPushTokenBytes) return failure("the error's text has at most 512 characters");
  application_->deliverPushRegistrationError(text);
  return {{"ok", true}, {"pushError", text}};
}

nlohmann::json Simulator::notificationResponse(const std::vector<std::string>& command) {
  if (command.size() != 2)
    return failure("notification-response takes one response (FILE.json, or - for standard input)");
  auto read = jsonObject(command[1], kMaxResponseBytes, "the notification response");
  if (auto* problem = std::get_if<std::string>(&read)) return failure(*problem);
  const auto& document = std::get<nlohmann::json>(read);
  platform::NotificationResponse response;
  // The counter is read but not advanced: after three pushes the default is "response-4". An
  // identifier in the document replaces it.
  response.notification.identifier = "response-" + std::to_string(pushesDelivered_ + 1);
  if (!readText(document, "identifier", response.notification.identifier) ||
      !readText(document, "actionIdentifier", response.actionIdentifier) ||
      !readText(document, "title", response.notification.title) ||
      !readText(document, "body", response.notification.body)) {
    return failure("identifier, actionIdentifier, title and body must be texts");
  }
  if (auto userInfo = document.find("userInfo"); userInfo != document.end() && !userInfo->is_null()) {
    if (!userInfo->is_object()) return failure("userInfo must be an object");
    response.notification.userInfo = *userInfo;
  }
  // Shared, so a completion that comes late still has a counter to write to. The answer reads it
  // as soon as delivery returns: completed is true only if the completion ran exactly once by
  // then.
  auto completed = std::make_shared<std::atomic<int>>(0);
  bool delivered = notificationCenter_->deliverResponse(response, [completed] { ++*completed; });
  return {{"ok", true}, {"delivered", delivered}, {"completed", completed->load() == 1}};
}

nlohmann::json Simulator::notifications(const std::vector<std::string>& command) {
  // A wrong number of words and an unknown policy both end up as an empty value, so one message
  // covers them.
  auto policy =
      command.size() == 2 ? platform::sim::SimulatedNotificationCenter::parsePolicy(command[1]) : std::nullopt;
  if (!policy) return failure("notifications takes allow, deny or ask");
  notificationCenter_->setPolicy(*policy);
  return {{"ok", true}, {"notifications", notificationCenter_->authorizationStatus()}};
}

nlohmann::json Simulator::openUrl(const std::vector<std::string>& command) {
  if (command.size() != 2) return failure("open-url takes one URL");
  const auto& url = command[1];
  if (url.empty() || url.size() > kMaxUrlBytes) return failure("a URL has 1 to 8192 characters");
  // Unlike in a push token, bytes from 0x80 up are let through.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return failure("a URL has no spaces or control characters");
  }
  // Only a colon after at least one character is required, so "a:" passes and ":a" does not; the
  // scheme's own characters are not checked.
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0)
    return failure("not a URL (it needs a scheme, like https: or com.tarvel.pembra:)");
  // ok says the URL was well formed and handed over, opened whether the application took it. The
  // open-url client ends with status 1 when opened is false.
  return {{"ok", true}, {"opened", application_->deliverURL(url)}};
}

nlohmann::json Simulator::memoryWarning(const std::vector<std::string>& command) {
  if (command.size() != 1) return failure("memory-warning takes no arguments");
  application_->deliverMemoryWarning();
  return {{"ok", true}};
}

}  // namespace klaxo::host
