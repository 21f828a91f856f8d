#include "platform/linux/JsonFileUserDefaults.h"

#include <chrono>

#include "base/JsonNesting.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/PrivateFiles.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {

namespace {
// The store and the values the script may set nest far less (see the bridge).
constexpr std::size_t kMaxFileNesting = 64;
}  // namespace

JsonFileUserDefaults::JsonFileUserDefaults(const std::filesystem::path& path)
    : JsonFileUserDefaults(load(path), path, std::make_shared<AsioScheduler>(1), nullptr) {}

JsonFileUserDefaults::JsonFileUserDefaults(const std::filesystem::path& path, std::shared_ptr<Queue> writerQueue)
    : JsonFileUserDefaults(load(path), path, nullptr, std::move(writerQueue)) {}

JsonFileUserDefaults::JsonFileUserDefaults(Loaded loaded, std::filesystem::path path,
                                           std::shared_ptr<AsioScheduler> ownScheduler,
                                           std::shared_ptr<Queue> writerQueue)
    : MemoryUserDefaults(std::move(loaded.values)),
      path_(std::move(path)),
      loadProblem_(std::move(loaded.problem)),
      ownScheduler_(std::move(ownScheduler)),
      writerQueue_(std::move(writerQueue)) {
  if (!writerQueue_ && ownScheduler_) writerQueue_ = ownScheduler_->makeSerialQueue("preferences.writer");
  slot_->owner = this;
  savedChanges_ = changeCount();
}

JsonFileUserDefaults::~JsonFileUserDefaults() {
  {
    // Waits for a save in progress; later ones find no store.
    std::lock_guard lock(slot_->mutex);
    slot_->owner = nullptr;
  }
  {
    std::lock_guard lock(scheduleMutex_);
    pendingSave_.cancel();
  }
  // Whatever is still pending goes to the disk now, not with the process.
  save(false);
}

JsonFileUserDefaults::Loaded JsonFileUserDefaults::load(const std::filesystem::path& path) {
  std::error_code error;
  makePrivateDirectory(path.parent_path());
  removeStaleTemporaries(path);
  if (!std::filesystem::exists(path, error)) return {nlohmann::json::object(), std::nullopt};
  makePrivateIfPresent(path);
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxFileBytes) {
    return {nlohmann::json::object(), moveAside(path,
                                                "it has " + std::to_string(size) + " bytes, more than the " +
                                                    std::to_string(kMaxFileBytes) + " a preferences file may have",
                                                "too-large")};
  }
  auto contents = readWholeFile(path);
  if (!contents) return {nlohmann::json::object(), moveAside(path, "it cannot be read")};
  // Every later copy and write of a value recurses as deep as it nests.
  auto parsed = parseWithNestingBound(*contents, kMaxFileNesting);
  if (parsed.tooDeep) return {nlohmann::json::object(), moveAside(path, "it nests values too deeply")};
  if (parsed.value.is_discarded() || !parsed.value.is_object()) {
    return {nlohmann::json::object(), moveAside(path, "it is not a JSON object")};
  }
  return {std::move(parsed.value), std::nullopt};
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

std::string JsonFileUserDefaults::moveAside(const std::filesystem::path& path, const std::string& reason,
                                            const std::string& kind) {
  auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = path;
  aside += "." + kind + "-" + std::to_string(stamp);
  std::error_code error;
  std::filesystem::rename(path, aside, error);
  // Every stored value is gone with the file, the sign-in included.
  if (error) {
    return "Preferences file " + path.string() + " is unusable (" + reason +
           ") and could not be moved aside: " + error.message() + ". Started with empty preferences (signed out).";
  }
  return "Preferences file " + path.string() + " is unusable (" + reason + "); kept as " + aside.string() +
         ". Started with empty preferences (signed out).";
}

void JsonFileUserDefaults::set(const std::string& key, nlohmann::json value) {
  MemoryUserDefaults::set(key, std::move(value));
  scheduleSave();
}

void JsonFileUserDefaults::remove(const std::string& key) {
  MemoryUserDefaults::remove(key);
  scheduleSave();
}

void JsonFileUserDefaults::scheduleSave() {
  std::lock_guard lock(scheduleMutex_);
  // The first unsaved change sets the time; later ones ride along, so a
  // steady stream of changes cannot put the save off.
  if (saveScheduled_ || !writerQueue_) return;
  saveScheduled_ = true;
  pendingSave_ = writerQueue_->postDelayed(kSaveDelay, [slot = slot_] {
    std::lock_guard slotLock(slot->mutex);
    if (slot->owner) slot->owner->runScheduledSave();
  });
}

void JsonFileUserDefaults::runScheduledSave() {
  {
    // Changes from here on need a save of their own.
    std::lock_guard lock(scheduleMutex_);
    saveScheduled_ = false;
  }
  save(false);
}

bool JsonFileUserDefaults::synchronize() { return save(true); }

bool JsonFileUserDefaults::save(bool evenWhenUnchanged) {
  // One writer at a time; a save that finds nothing new since the last one
  // skips the fsync.
  std::lock_guard lock(writeMutex_);
  std::error_code missing;
  if (changeCount() == savedChanges_ && (!evenWhenUnchanged || std::filesystem::exists(path_, missing))) return true;
  auto [contents, changes] = serialized();
  if (auto failure = writeFileAtomically(path_, contents, 0600)) {
    Log::error("Unable to save preferences: " + *failure);
    return false;
  }
  savedChanges_ = changes;
  return true;
}

}  // namespace klaxo::platform::linux_adapter
