/*
 * Keeps one process-wide map of reset callbacks behind a mutex; a reset copies them out first and
 * then calls them.
 */
#include "base/SharedInstance.h"

#include <map>
#include <vector>

namespace klaxo {

namespace {
struct Registry {
  std::mutex mutex;
  std::size_t nextEnrollment = 0;
  std::map<std::size_t, std::function<void()>> resets;  // by enrollment, oldest first
};
// Built on the first call, so an instance enrolling during static initialization finds it ready,
// whatever the order of initialization.
Registry& registry() {
  static Registry instance;
  return instance;
}
}  // namespace

std::size_t SharedInstanceRegistry::enroll(std::function<void()> reset) {
  std::lock_guard lock(registry().mutex);
  const auto enrollment = registry().nextEnrollment++;
  registry().resets.emplace(enrollment, std::move(reset));
  return enrollment;
}

void SharedInstanceRegistry::withdraw(std::size_t enrollment) {
  std::lock_guard lock(registry().mutex);
  registry().resets.erase(enrollment);
}

void SharedInstanceRegistry::resetAllForTests() {
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard lock(registry().mutex);
    // Enrollment numbers only grow, so walking the map backwards gives the newest first.
    for (auto entry = registry().resets.rbegin(); entry != registry().resets.rend(); ++entry) {
      resets.push_back(entry->second);
    }
  }
  // Outside the lock: a destructor may use (and enroll) another shared instance.
  for (const auto& reset : resets) reset();
}

}  // namespace klaxo
