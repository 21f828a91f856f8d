/*
 * Wraps an object store so that a test can count its fetches and saves and make its saves fail.
 * CountingStore hands out its own CountingContext from mainContext(), so code that is given the
 * store reaches the inner context through the counters. A free helper builds the transient areas
 * that tests feed in.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ObjectStore.h"
#include "records/TransientAOI.h"

namespace klaxo::testing {

inline TransientAOI area(const std::string& id, double lat, double lng, std::int32_t radius,
                         std::optional<std::string> name = std::nullopt) {
  TransientAOI aoi;
  aoi.id = id;
  aoi.lat = lat;
  aoi.lng = lng;
  aoi.radius = radius;
  aoi.name = std::move(name);
  return aoi;
}

// The real store with its fetches and saves counted and, when asked, its saves refused.
class CountingContext : public platform::ObjectContext {
 public:
  explicit CountingContext(platform::ObjectContext& inner) : inner_(inner) {}
  std::vector<std::shared_ptr<platform::ManagedObject>> fetch(const platform::FetchRequest& request,
                                                              Error* error) override {
    ++fetches;
    return inner_.fetch(request, error);
  }
  std::shared_ptr<platform::ManagedObject> insert(const std::string& entityName, Error* error) override {
    return inner_.insert(entityName, error);
  }
  void remove(const std::shared_ptr<platform::ManagedObject>& object) override { inner_.remove(object); }
  bool hasChanges() const override { return inner_.hasChanges(); }
  std::optional<Error> save() override {
    ++saves;
    // Counted before it is refused, so saves is the number of attempts. The inner context is not
    // called, and its unsaved changes stay as they were.
    if (refuse) return Error{.description = "disk full"};
    return inner_.save();
  }
  // Adds the save attempts, refused ones included: with the inner generation at 5 and two
  // attempts, this returns 7.
  std::uint64_t generation() const override { return inner_.generation() + saves; }
  int fetches = 0;
  int saves = 0;
  bool refuse = false;

 private:
  platform::ObjectContext& inner_;
};

class CountingStore : public platform::ObjectStore {
 public:
  explicit CountingStore(std::shared_ptr<platform::ObjectStore> inner)
      : inner_(std::move(inner)), context(inner_->mainContext()) {}
  const platform::DataModel& model() const override { return inner_->model(); }
  std::optional<Error> addSQLiteStore(const std::filesystem::path& path) override {
    return inner_->addSQLiteStore(path);
  }
  platform::ObjectContext& mainContext() override { return context; }
  std::optional<Error> resetPersistentStores() override { return inner_->resetPersistentStores(); }

 private:
  // Must stay declared before context: members are initialised in declaration order, and context
  // is built from inner_->mainContext().
  std::shared_ptr<platform::ObjectStore> inner_;

 public:
  CountingContext context;
};

}  // namespace klaxo::testing
