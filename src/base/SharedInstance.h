#pragma once

#include <memory>
#include <mutex>

namespace klaxo {

// The process's one instance of T, made on first use. Tests may replace it
// or drop it (the next use makes a new one).
// Thread safety: every member may be called from any thread.
template <typename T>
class SharedInstance {
 public:
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = std::make_shared<T>();
    return instance_;
  }
  void set(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace klaxo
