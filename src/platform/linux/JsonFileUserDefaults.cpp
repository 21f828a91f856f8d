#include "platform/linux/JsonFileUserDefaults.h"

#include <chrono>

#include "platform/linux/AtomicFile.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path path)
    : MemoryUserDefaults(load(path)), path_(std::move(path)) {
  savedChanges_ = changeCount();
}

nlohmann::json JsonFileUserDefaults::load(const std::filesystem::path& path) {
  std::error_code error;
  removeStaleTemporaries(path);
  if (!std::filesystem::exists(path, error)) return nlohmann::json::object();
  auto contents = readWholeFile(path);
  if (!contents) {
    moveAside(path, "it cannot be read");
    return nlohmann::json::object();
  }
  auto parsed = nlohmann::json::parse(*contents, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    moveAside(path, "it is not a JSON object");
    return nlohmann::json::object();
  }
  return parsed;
}

void JsonFileUserDefaults::removeStaleTemporaries(const std::filesystem::path& path) {
  // A save cut short by a crash leaves its temporary file behind; the
  // complete file is the one under the real name.
  std::error_code error;
  auto prefix = path.filename().string() + ".tmp-";
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), error);
  }
}

void JsonFileUserDefaults::moveAside(const std::filesystem::path& path, const std::string& reason) {
  auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = path;
  aside += ".corrupt-" + std::to_string(stamp);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  if (error) {
    Log::error("Preferences file " + path.string() + " is unusable (" + reason +
               ") and could not be moved aside: " + error.message() + ". Starting with empty preferences.");
    return;
  }
  Log::error("Preferences file " + path.string() + " is unusable (" + reason + "); kept as " + aside.string() +
             ". Starting with empty preferences.");
}

bool JsonFileUserDefaults::synchronize() {
  // One writer at a time; a save that finds nothing new since the last one
  // skips the fsync.
  std::lock_guard lock(writeMutex_);
  auto [contents, changes] = serialized();
  if (changes == savedChanges_ && std::filesystem::exists(path_)) return true;
  if (auto failure = writeFileAtomically(path_, contents, 0600)) {
    Log::error("Unable to save preferences: " + *failure);
    return false;
  }
  savedChanges_ = changes;
  return true;
}

}  // namespace klaxo::platform::linux_adapter
