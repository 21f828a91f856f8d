#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace klaxo {

// Every shared instance of the process, so that one call drops them all.
class SharedInstanceRegistry {
 public:
  // Drops every shared instance, newest first; the next use makes a new one
  // (from the Env installed then). Tests only: the test Env's teardown calls
  // it once nothing runs on its queues any more.
  static void resetAllForTests();
  // Called by each SharedInstance when it is constructed and destroyed.
  static std::size_t enroll(std::function<void()> reset);
  static void withdraw(std::size_t enrollment);
};

// Whether SharedInstanceRegistry::resetAllForTests() drops an instance.
enum class TestReset {
  Drop,
  // For a facility that holds nothing from an Env and whose settings tests
  // make around an Env's lifetime (the log writer and the sinks tests set).
  Keep,
};

// The process's one T. Made by the factory on first use, or set by set-up code
// and tests. With Holder = std::weak_ptr<T> the instance is owned elsewhere
// (a bridge module owned by the script host) and is never made here.
// Declare it as a function-local static next to its factory.
// REQUIRES: a factory does not use the instance it makes.
// Thread safety: every member may be called from any thread.
template <typename T, typename Holder = std::shared_ptr<T>>
class SharedInstance {
  static constexpr bool kOwning = std::is_same_v<Holder, std::shared_ptr<T>>;

 public:
  using Factory = std::function<std::shared_ptr<T>()>;

  explicit SharedInstance(Factory factory = defaultFactory(), TestReset reset = TestReset::Drop)
      : factory_(std::move(factory)), enrollment_(enroll(reset)) {}
  ~SharedInstance() {
    if (enrollment_) SharedInstanceRegistry::withdraw(*enrollment_);
  }
  SharedInstance(const SharedInstance&) = delete;
  SharedInstance& operator=(const SharedInstance&) = delete;

  // The instance, made now when there is none and a factory is given.
  std::shared_ptr<T> get() {
    if (auto instance = current()) return instance;
    if (!factory_) return nullptr;
    std::lock_guard making(makeMutex_);
    if (auto instance = current()) return instance;
    auto made = factory_();
    std::lock_guard lock(mutex_);
    holder_ = made;
    return made;
  }

  // The instance, or none; never makes one.
  std::shared_ptr<T> current() const {
    std::lock_guard lock(mutex_);
    if constexpr (kOwning) {
      return holder_;
    } else {
      return holder_.lock();
    }
  }

  // Replaces the instance; the old one is released outside the lock.
  void set(std::shared_ptr<T> instance) {
    Holder old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(holder_, Holder(instance));
    }
  }

 private:
  std::optional<std::size_t> enroll(TestReset reset) {
    if (reset == TestReset::Keep) return std::nullopt;
    return SharedInstanceRegistry::enroll([this] { set(nullptr); });
  }

  static Factory defaultFactory() {
    if constexpr (kOwning && std::is_default_constructible_v<T>) {
      return [] { return std::make_shared<T>(); };
    } else {
      return nullptr;
    }
  }

  Factory factory_;
  std::optional<std::size_t> enrollment_;
  std::mutex makeMutex_;
  mutable std::mutex mutex_;
  Holder holder_;
};

}  // namespace klaxo
