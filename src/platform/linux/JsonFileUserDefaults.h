#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Scheduler.h"
#include "platform/memory/MemoryUserDefaults.h"

namespace klaxo::platform::linux_adapter {

class AsioScheduler;

// The user-defaults domain as one compact JSON object file, cached in memory.
// Every change reaches the file by itself: changes are gathered and saved
// together on a writer queue at most kSaveDelay after the first unsaved one,
// so a caller never waits for the disk. synchronize() saves at once, and so
// does the destructor when changes are pending. Each save is durable
// (temporary file, fsync, rename): a crash leaves the old or the new complete
// file. A file that cannot be read as a JSON object at start is moved aside
// (kept) and the store starts empty; loadProblem() tells what happened, for
// the host to report once logging is up. So is a file larger than
// kMaxFileBytes, which is not read at all: it is kept byte for byte under
// another name, never overwritten.
// Thread safety: every method may be called from any thread.
class JsonFileUserDefaults : public MemoryUserDefaults {
 public:
  // The longest a change waits before it is written.
  static constexpr Seconds kSaveDelay{0.5};
  // The largest preferences file read at start. The store holds a few texts
  // and the script's settings; a larger file would take the host's memory
  // and start-up time (a 300 MB one: 1.2 GB and 20 s).
  static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;

  // Saves on a writer thread of its own.
  explicit JsonFileUserDefaults(const std::filesystem::path& path);
  // Saves on writerQueue, which must outlive the store's pending saves or
  // drop them (a scheduler's queues do). Tests pass a manual queue.
  JsonFileUserDefaults(const std::filesystem::path& path, std::shared_ptr<Queue> writerQueue);
  ~JsonFileUserDefaults() override;
  JsonFileUserDefaults(const JsonFileUserDefaults&) = delete;
  JsonFileUserDefaults& operator=(const JsonFileUserDefaults&) = delete;

  void set(const std::string& key, nlohmann::json value) override;
  void remove(const std::string& key) override;
  bool synchronize() override;

  const std::filesystem::path& path() const { return path_; }
  // Why the file found at start was moved aside, if it was.
  const std::optional<std::string>& loadProblem() const { return loadProblem_; }

 private:
  struct Loaded {
    nlohmann::json values;
    std::optional<std::string> problem;
  };
  // What a pending save reaches the store through; cleared when the store
  // goes, so a save that runs later does nothing.
  struct SaveSlot {
    std::mutex mutex;
    JsonFileUserDefaults* owner = nullptr;
  };

  JsonFileUserDefaults(Loaded loaded, std::filesystem::path path, std::shared_ptr<AsioScheduler> ownScheduler,
                       std::shared_ptr<Queue> writerQueue);
  static Loaded load(const std::filesystem::path& path);
  static void removeStaleTemporaries(const std::filesystem::path& path);
  static std::string moveAside(const std::filesystem::path& path, const std::string& reason,
                               const std::string& kind = "corrupt");

  void scheduleSave();
  void runScheduledSave();
  // Writes the domain when it changed since the last save (or, with
  // evenWhenUnchanged, when the file does not exist yet).
  bool save(bool evenWhenUnchanged);

  std::filesystem::path path_;
  std::optional<std::string> loadProblem_;
  // Declared before the queue, which it must outlive: its thread runs the saves.
  std::shared_ptr<AsioScheduler> ownScheduler_;
  std::shared_ptr<Queue> writerQueue_;
  std::shared_ptr<SaveSlot> slot_ = std::make_shared<SaveSlot>();

  std::mutex scheduleMutex_;
  bool saveScheduled_ = false;
  DelayedTask pendingSave_;

  std::mutex writeMutex_;
  std::uint64_t savedChanges_ = 0;
};

}  // namespace klaxo::platform::linux_adapter
