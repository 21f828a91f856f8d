#include "platform/script/ScriptBridge.h"

#include "base/JsonEscapes.h"
#include "base/JsonNesting.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform {
namespace {

using nlohmann::json;

std::string serialized(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A name from the script, quoted and cut short for messages and logs.
std::string clippedName(const std::string& name) {
  constexpr std::size_t kShown = 80;
  if (name.size() <= kShown) return "\"" + name + "\"";
  std::size_t cut = kShown;
  // Do not split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + name.substr(0, cut) + "…\"";
}

// The id of a call, when it is one the script can match: a number or a text.
std::optional<json> usableId(const json& message) {
  auto id = message.find("id");
  if (id == message.end() || !(id->is_number() || id->is_string())) return std::nullopt;
  return *id;
}

std::optional<std::string> textField(const json& message, const char* name) {
  auto field = message.find(name);
  if (field == message.end() || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

// Where a text stops being JSON, found without building anything.
class ErrorPosition : public json::json_sax_t {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const json::exception&) override {
    // Not the parser's message: it quotes the text it last read.
    at = position;
    return false;
  }
  std::optional<std::size_t> at;
};

// Why a line is no message, in words that quote none of it: the line may
// hold tokens or the user's data, and the log travels in support bundles.
std::string whyUnreadable(std::string_view line, const json& parsed) {
  if (!parsed.is_discarded()) return "it is JSON but not an object";
  ErrorPosition position;
  json::sax_parse(line.begin(), line.end(), &position);
  if (!position.at) return "it is not JSON";
  return "it is not JSON (the parser stopped at byte " + std::to_string(*position.at) + ")";
}

// The end of the JSON string whose quote is at at (just past its closing
// quote), or npos when it does not end.
std::size_t endOfString(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The "id" of a line that does not parse, when it is a member of the
// outermost object and a number or a text, so the call can still be
// rejected; one pass, nothing built but the id.
std::optional<json> idOfUnreadableLine(std::string_view line) {
  constexpr std::string_view kBlank = " \t\r\n";
  auto at = line.find_first_not_of(kBlank);
  if (at == std::string_view::npos || line[at] != '{') return std::nullopt;
  std::size_t depth = 1;
  for (std::size_t i = at + 1; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      auto end = endOfString(line, i);
      if (end == std::string_view::npos) return std::nullopt;
      auto colon = line.find_first_not_of(kBlank, end);
      // Outermost keys only: an "id" deeper down is not the call's.
      if (depth == 1 && colon != std::string_view::npos && line[colon] == ':' && line.substr(i, end - i) == "\"id\"") {
        auto value = line.find_first_not_of(kBlank, colon + 1);
        if (value == std::string_view::npos) return std::nullopt;
        std::size_t valueEnd =
            line[value] == '"' ? endOfString(line, value) : line.find_first_not_of("0123456789+-.eE", value);
        if (valueEnd == std::string_view::npos) valueEnd = line.size();
        auto id = json::parse(line.substr(value, valueEnd - value), nullptr, false);
        if (id.is_number() || id.is_string()) return id;
        return std::nullopt;
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return std::nullopt;
    }
    ++i;
  }
  return std::nullopt;
}

// Why the first argument of the wrong kind is refused, or none.
std::optional<std::string> firstRefusal(const MethodDeclaration& declaration, const json& arguments) {
  for (std::size_t i = 0; i < declaration.arguments.size(); ++i) {
    if (auto reason = refusalReason(declaration.arguments[i], arguments[i])) return reason;
  }
  return std::nullopt;
}

std::string tooDeepText() {
  return "The message nests more than " + std::to_string(ScriptBridge::kMaxNesting) +
         " arrays and objects (the message itself included).";
}

}  // namespace

class ScriptBridge::Context : public ScriptModuleContext {
 public:
  Context(std::weak_ptr<ScriptBridge> bridge, std::string module)
      : bridge_(std::move(bridge)), module_(std::move(module)) {}
  void sendEvent(const std::string& event, const nlohmann::json& body) override {
    auto bridge = bridge_.lock();
    if (!bridge || !bridge->running_) {
      Log::info("Event " + event + " of " + module_ + " dropped: the script host is not running.");
      return;
    }
    bridge->send({{"type", "event"}, {"module", module_}, {"event", event}, {"body", body}});
  }

 private:
  std::weak_ptr<ScriptBridge> bridge_;
  std::string module_;
};

ScriptBridge::ScriptBridge(Scheduler& scheduler, UserDefaults& defaults, Sink sink,
                           std::vector<ScriptModuleRegistry::Registration> modules)
    : scheduler_(scheduler), defaults_(defaults), sink_(std::move(sink)), registrations_(std::move(modules)) {}

ScriptBridge::~ScriptBridge() { defaults_.setChangeObserver(nullptr); }

void ScriptBridge::start() {
  json described = json::object();
  for (const auto& registration : registrations_) {
    auto instance = registration.create();
    // A module that needs platform services the process does not offer is left out.
    if (!instance) continue;
    LoadedModule loaded{std::move(instance), scheduler_.makeSerialQueue("module." + registration.name)};
    loaded.instance->attach(std::make_shared<Context>(weak_from_this(), registration.name));
    loaded.instance->initialize();
    json methods = json::object();
    for (const auto& [name, method] : loaded.instance->exportedMethods()) methods[name] = method.argumentCount();
    described[registration.name] = {{"constants", loaded.instance->constantsToExport()}, {"methods", methods}};
    modules_[registration.name] = std::move(loaded);
  }
  running_ = true;
  std::lock_guard lock(settingsMutex_);
  // Mirror every later change of the domain to the script's settings cache.
  // Installed before the snapshot is taken, so no change falls between them.
  std::weak_ptr<ScriptBridge> weak = weak_from_this();
  defaults_.setChangeObserver([weak](const std::string& key, const std::optional<json>& value) {
    if (auto bridge = weak.lock(); bridge && bridge->running_) bridge->mirrorChange(key, value);
  });
  // The whole domain at once could be a line of any size; the script asks
  // for the rest piece by piece ("settings.next") before its bundle runs.
  pendingSettings_ = defaults_.dictionary();
  auto piece = takeSettingsPiece();
  send({{"type", "init"},
        {"modules", described},
        {"settings", std::move(piece)},
        {"settingsComplete", pendingSettings_.empty()},
        {"limits",
         {{"maxLineBytes", kMaxLineBytes}, {"maxNesting", kMaxNesting}, {"maxSettingBytes", kMaxSettingBytes}}}});
}

void ScriptBridge::stop() {
  running_ = false;
  defaults_.setChangeObserver(nullptr);
  for (auto& [name, loaded] : modules_) loaded.instance->attach(nullptr);
  std::lock_guard lock(settingsMutex_);
  pendingSettings_ = json::object();
}

std::shared_ptr<ScriptModule> ScriptBridge::module(const std::string& name) const {
  auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.instance;
}

void ScriptBridge::send(const json& message) {
  std::lock_guard lock(sendMutex_);
  sink_(message);
}

void ScriptBridge::handleLine(const std::string& line) {
  if (line.size() > kMaxLineBytes) {
    Log::error("Script host: dropped a line of " + std::to_string(line.size()) + " bytes from the script (at most " +
               std::to_string(kMaxLineBytes) + ").");
    return;
  }
  auto repaired = klaxo::json::withLoneSurrogatesReplaced(line);
  const std::string_view text = repaired ? *repaired : line;
  // Bounded while parsing: a deep text never becomes a deep value.
  auto parsed = parseWithNestingBound(text, kMaxNesting);
  if (parsed.value.is_discarded() || !parsed.value.is_object()) {
    auto id = running_ ? idOfUnreadableLine(text) : std::nullopt;
    Log::error("Script host: ignoring a line of " + std::to_string(line.size()) + " bytes from the script: " +
               whyUnreadable(text, parsed.value) + "." + (id ? " Call rejected." : " Message dropped."));
    if (id) rejectCall(*id, "E_BAD_MESSAGE", "The message is not a JSON object.");
    return;
  }
  if (!running_) return;
  if (parsed.tooDeep) return refuse(parsed.value, "E_TOO_DEEP", tooDeepText());
  dispatch(parsed.value);
}

void ScriptBridge::handleMessage(const json& message) {
  if (!running_) return;
  if (!message.is_object()) {
    Log::error("Script host: ignoring a message that is not a JSON object.");
    return;
  }
  if (nestingExceeds(message, kMaxNesting)) return refuse(message, "E_TOO_DEEP", tooDeepText());
  dispatch(message);
}

void ScriptBridge::dispatch(const json& message) {
  auto type = textField(message, "type");
  if (!type) return refuse(message, "E_BAD_MESSAGE", "A message needs a text \"type\".");
  if (*type == "call") {
    call(message);
  } else if (*type == "observe") {
    observe(message);
  } else if (*type == "settings.set") {
    setSettings(message);
  } else if (*type == "settings.next") {
    sendSettingsPiece();
  } else {
    refuse(message, "E_BAD_MESSAGE", "Unknown message type " + clippedName(*type) + ".");
  }
}

void ScriptBridge::refuse(const json& message, const std::string& code, const std::string& text) {
  auto id = usableId(message);
  Log::error("Script host: " + text + (id ? " Call rejected." : " Message dropped."));
  if (id) rejectCall(*id, code, text);
}

void ScriptBridge::rejectCall(const json& id, const std::string& code, const std::string& text) {
  send({{"type", "reject"},
        {"id", id},
        {"code", code},
        {"message", text},
        {"error", {{"domain", "klaxo.host"}, {"code", 0}, {"userInfo", json::object()}}}});
}

void ScriptBridge::call(const json& message) {
  auto id = usableId(message);
  if (!id) return refuse(message, "E_BAD_MESSAGE", "A call needs an \"id\" that is a number or a text.");
  auto moduleName = textField(message, "module");
  auto methodName = textField(message, "method");
  if (!moduleName || !methodName) {
    return refuse(message, "E_BAD_MESSAGE", "A call needs a text \"module\" and a text \"method\".");
  }
  auto found = modules_.find(*moduleName);
  if (found == modules_.end()) {
    return rejectCall(*id, "E_UNKNOWN_MODULE", "There is no native module named " + clippedName(*moduleName) + ".");
  }
  auto& methods = found->second.instance->exportedMethods();
  auto method = methods.find(*methodName);
  if (method == methods.end()) {
    return rejectCall(*id, "E_UNKNOWN_METHOD", *moduleName + " has no method " + clippedName(*methodName) + ".");
  }
  // Absent arguments are none; anything but an array counts as one.
  auto arguments = message.value("args", json::array());
  const auto& declaration = method->second.declaration;
  if (!arguments.is_array() || arguments.size() != declaration.arguments.size()) {
    return rejectCall(*id, "E_ARGUMENT_COUNT",
                      *moduleName + "." + *methodName + " takes " + std::to_string(declaration.arguments.size()) +
                          " argument(s) but was called with " +
                          std::to_string(arguments.is_array() ? arguments.size() : 1) + ".");
  }
  std::weak_ptr<ScriptBridge> weak = weak_from_this();
  auto label = *moduleName + "." + *methodName;
  auto [resolve, reject] = PromiseSettler::make(label, [weak, id = *id](json settled) {
    if (auto bridge = weak.lock(); bridge && bridge->running_) {
      settled["id"] = id;
      bridge->send(settled);
    }
  });
  if (auto reason = firstRefusal(declaration, arguments)) {
    Log::error("Native method " + label + " refused its arguments: " + *reason);
    const auto& refuse = declaration.refuse ? declaration.refuse : invalidArgument();
    return refuse(reject, *reason);
  }
  auto& queue = declaration.queue == MethodQueue::Main ? scheduler_.mainQueue() : *found->second.queue;
  // Moved in, not copied: this runs on the thread that reads every script message.
  queue.post([body = method->second.body, arguments = std::move(arguments), resolve = std::move(resolve),
              reject = std::move(reject), label = std::move(label)] {
    try {
      body(arguments, resolve, reject);
    } catch (const std::exception& error) {
      // Methods without a guard of their own: a failure must still settle.
      Log::error("Native method " + label + " failed: " + error.what());
      // Null user info, as this rejection has always sent; the script reads it as {}.
      reject("E_NATIVE_FAILURE", std::string(label) + " failed: " + error.what(),
             Error{.domain = "klaxo.host", .code = 0, .userInfo = nullptr});
    }
  });
}

void ScriptBridge::observe(const json& message) {
  auto moduleName = textField(message, "module");
  auto listening = message.find("listening");
  if (!moduleName || listening == message.end() || !listening->is_boolean()) {
    return refuse(message, "E_BAD_MESSAGE", "\"observe\" needs a text \"module\" and a true or false \"listening\".");
  }
  auto found = modules_.find(*moduleName);
  if (found == modules_.end()) {
    Log::warning("Script host: \"observe\" names no native module (" + clippedName(*moduleName) + "); ignored.");
    return;
  }
  bool starts = listening->get<bool>();
  auto instance = found->second.instance;
  found->second.queue->post([instance, starts] {
    if (starts) {
      instance->startObserving();
    } else {
      instance->stopObserving();
    }
  });
}

void ScriptBridge::setSettings(const json& message) {
  auto values = message.find("values");
  if (values == message.end() || !values->is_object()) {
    return refuse(message, "E_BAD_MESSAGE", "\"settings.set\" needs an object \"values\".");
  }
  for (const auto& [key, value] : values->items()) {
    if (value.is_null()) {
      defaults_.remove(key);
    } else if (auto bytes = key.size() + serialized(value).size(); bytes > kMaxSettingBytes) {
      Log::error("Script host: the setting " + clippedName(key) + " has " + std::to_string(bytes) + " bytes (at most " +
                 std::to_string(kMaxSettingBytes) + "); not stored.");
      resynchronizeSetting(key);
    } else {
      defaults_.set(key, value);
    }
  }
  // No save here: the store writes changes by itself, off the thread that
  // reads the script's messages.
}

void ScriptBridge::resynchronizeSetting(const std::string& key) {
  // The script's cache already holds the refused value; send it the stored one.
  std::lock_guard lock(settingsMutex_);
  auto stored = defaults_.object(key);
  send({{"type", "settings"}, {"changes", {{key, stored ? *stored : json(nullptr)}}}});
}

void ScriptBridge::mirrorChange(const std::string& key, const std::optional<json>& value) {
  std::lock_guard lock(settingsMutex_);
  // The change supersedes whatever the snapshot still holds for the key.
  pendingSettings_.erase(key);
  json shown = value ? *value : json(nullptr);
  if (value && key.size() + serialized(*value).size() > kMaxSettingBytes) {
    Log::error("Script host: the setting " + clippedName(key) + " is too large to show to the script; it reads null.");
    shown = nullptr;
  }
  send({{"type", "settings"}, {"changes", {{key, std::move(shown)}}}});
}

void ScriptBridge::sendSettingsPiece() {
  std::lock_guard lock(settingsMutex_);
  auto piece = takeSettingsPiece();
  send({{"type", "settings.piece"}, {"values", std::move(piece)}, {"complete", pendingSettings_.empty()}});
}

json ScriptBridge::takeSettingsPiece() {
  json piece = json::object();
  std::size_t pieceBytes = 0;
  while (!pendingSettings_.empty()) {
    auto first = pendingSettings_.begin();
    auto bytes = first.key().size() + serialized(first.value()).size();
    if (bytes > kMaxSettingBytes) {
      Log::error("Script host: the setting " + clippedName(first.key()) + " has " + std::to_string(bytes) +
                 " bytes, too large to show to the script; it reads null there.");
      pendingSettings_.erase(first);
      continue;
    }
    if (!piece.empty() && pieceBytes + bytes > kSettingsPieceBytes) break;
    piece[first.key()] = std::move(first.value());
    pieceBytes += bytes;
    pendingSettings_.erase(first);
  }
  return piece;
}

}  // namespace klaxo::platform
