#pragma once

#include <semaphore>
#include <utility>

namespace klaxo {

// One value guarded by a counting semaphore of count 1: the flags of the
// location engine that completions on other threads also touch.
template <typename T>
class Atomic {
 public:
  explicit Atomic(T value = T{}) : _value(std::move(value)) {}
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T get() {
    sema.acquire();
    T value = _value;
    sema.release();
    return value;
  }

  void set(T value) {
    sema.acquire();
    _value = std::move(value);
    sema.release();
  }

  // Reads the value and stores the cleared value (false for flags) in one step.
  T readAndClear() {
    sema.acquire();
    T value = std::exchange(_value, T{});
    sema.release();
    return value;
  }

  // Stores value and returns what was held, in one step (the test-and-set of
  // a flag).
  T exchange(T value) {
    sema.acquire();
    T previous = std::exchange(_value, std::move(value));
    sema.release();
    return previous;
  }

 private:
  std::counting_semaphore<1> sema{1};
  T _value;
};

}  // namespace klaxo
