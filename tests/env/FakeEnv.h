#pragma once

#include <filesystem>
#include <memory>

#include "platform/Env.h"
#include "platform/fake/ManualScheduler.h"
#include "platform/memory/MemoryUserDefaults.h"

namespace klaxo::platform::fake {

// A temporary directory removed when the object goes away.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A deterministic Env for unit tests: virtual time, in-memory preferences, a
// data directory in a temporary folder and the project's resources. The
// constructor installs it; the destructor uninstalls it.
class FakeEnv {
 public:
  FakeEnv();
  ~FakeEnv();
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

  Env& env() { return *env_; }
  ManualScheduler& scheduler() { return *scheduler_; }
  ManualClock& clock() { return *clock_; }
  MemoryUserDefaults& defaults() { return *defaults_; }
  const std::filesystem::path& dataDirectory() const { return directory_.path(); }

  // Runs due work; advances virtual time (running delayed work on the way).
  std::size_t runUntilIdle() { return scheduler_->runUntilIdle(); }
  std::size_t advance(double seconds) { return scheduler_->advance(Seconds(seconds)); }

 private:
  TemporaryDirectory directory_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<ManualScheduler> scheduler_;
  std::shared_ptr<MemoryUserDefaults> defaults_;
  std::shared_ptr<Env> env_;
};

// The project's resources directory (set by the build for tests).
std::filesystem::path projectResourcesDirectory();

}  // namespace klaxo::platform::fake
