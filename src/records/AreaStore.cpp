#include "records/AreaStore.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/Log.h"

namespace klaxo {

namespace {

// The objects request matches; none (logged) when the store cannot be read.
std::optional<std::vector<std::shared_ptr<platform::ManagedObject>>> fetchObjects(
    platform::ObjectStore& store, const platform::FetchRequest& request) {
  Error error;
  auto objects = store.mainContext().fetch(request, &error);
  if (!error.description.empty()) {
    Log::error("Unable to load Areas of Interest, " + error.description);
    return std::nullopt;
  }
  return objects;
}

}  // namespace

std::vector<AOI> AreaStore::fetchAll() {
  auto request = AOI::fetchRequest();
  request.sortDescriptors = {{"id", true}};
  auto objects = fetchObjects(store_, request);
  if (!objects) return {};
  std::vector<AOI> aois;
  aois.reserve(objects->size());
  for (auto& object : *objects) aois.emplace_back(std::move(object));
  return aois;
}

std::optional<AOI> AreaStore::fetchById(const std::string& identifier) {
  auto request = AOI::fetchRequest();
  request.equals = std::make_pair(std::string("id"), nlohmann::json(identifier));
  auto objects = fetchObjects(store_, request);
  if (!objects || objects->empty()) return std::nullopt;
  if (objects->size() > 1) {
    Log::error("More than one AoI matched ID " + identifier + "?!");
    return std::nullopt;
  }
  return AOI(objects->front());
}

namespace {
// Whether applying record changes a stored area (a missing name keeps the stored one).
bool differs(const AOI& stored, const TransientAOI& record) {
  return stored.lat() != record.lat || stored.lng() != record.lng || stored.radius() != record.radius ||
         stored.updatedAt() != record.updatedAt || (record.name && stored.name() != record.name);
}
}  // namespace

AreaStore::Replaced AreaStore::replaceAll(const std::vector<TransientAOI>& aois) {
  auto& context = store_.mainContext();
  // Later records with the same identifier replace earlier ones.
  std::unordered_map<std::string_view, const TransientAOI*> byId;
  byId.reserve(aois.size());
  for (const auto& aoi : aois) {
    if (aoi.hasUsableId()) {
      byId.insert_or_assign(*aoi.id, &aoi);
    } else {
      Log::error("Skipping area of interest without an id: " + aoi.description());
    }
  }
  // The areas the context holds once the changes below are made, with their
  // ids: what a fetch after the save would list, without reading every row
  // again. Kept ones come in the fetch's order.
  std::vector<std::pair<std::string, AOI>> held;
  held.reserve(byId.size());
  std::unordered_set<std::string_view> heldIds;
  heldIds.reserve(byId.size());

  std::size_t added = 0, changed = 0, removed = 0;
  for (auto& stored : fetchAll()) {
    auto id = stored.id().value_or("");
    auto found = byId.find(id);
    if (found == byId.end()) {
      context.remove(stored.managedObject());
      ++removed;
      continue;
    }
    const TransientAOI& record = *found->second;
    if (differs(stored, record)) ++changed;
    stored.setLat(record.lat);
    stored.setLng(record.lng);
    stored.setRadius(record.radius);
    stored.setUpdatedAt(record.updatedAt);
    // A push record has no name: the stored one stays.
    if (record.name) stored.setName(record.name);
    heldIds.insert(found->first);
    held.emplace_back(std::move(id), std::move(stored));
  }
  // New areas in the order the update lists them (by their last record).
  for (const auto& record : aois) {
    if (!record.hasUsableId() || byId.at(*record.id) != &record || heldIds.count(*record.id) != 0) continue;
    auto created = AOI::insertNew(context);
    if (!created.managedObject()) continue;
    created.setId(record.id);
    created.setLat(record.lat);
    created.setLng(record.lng);
    created.setRadius(record.radius);
    created.setUpdatedAt(record.updatedAt);
    created.setName(record.name);
    held.emplace_back(*record.id, std::move(created));
    ++added;
  }
  std::vector<AOI> areas;
  std::unordered_set<std::string> storedIds;
  if (auto error = context.save()) {
    Log::error("Unable to save updated Areas of Interest, " + error->description);
    // A store that cannot be read lists nothing, whatever the context holds.
    areas = fetchAll();
    for (const auto& area : areas) storedIds.insert(area.id().value_or(""));
  } else {
    // New ids differ from kept ones, so this is the fetch's order by id.
    std::stable_sort(held.begin(), held.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    areas.reserve(held.size());
    storedIds.reserve(held.size());
    for (auto& [id, area] : held) {
      areas.push_back(std::move(area));
      storedIds.insert(std::move(id));
    }
  }
  return {std::move(areas), std::move(storedIds), added, changed, removed};
}

}  // namespace klaxo
