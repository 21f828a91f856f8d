#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "Klaxo/LocationProcessor.h"
#include "base/JsonNesting.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/Shared/LogWrapper.h"
#include "platform/Env.h"
#include "platform/ObjectStore.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace {

constexpr const char* kSyncedDeviceType = "desktop";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// The whole field as a number, read as in the C locale; an optional sign but
// no white space.
template <typename Number>
std::optional<Number> parseWhole(const std::string& field, std::errc* failure = nullptr) {
  std::string_view text(field);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure) *failure = error;
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

std::string shortened(const std::string& text) { return text.size() > 200 ? text.substr(0, 200) + "..." : text; }

// One element of the server's list; none (logged) when it lacks what an area needs.
std::optional<TransientAOI> areaFromElement(const nlohmann::json& element) {
  auto reject = [&](const std::string& why) -> std::optional<TransientAOI> {
    LogWrapper::logError("Skipping area of interest " + why + ": " + shortened(element.dump()));
    return std::nullopt;
  };
  if (!element.is_object()) return reject("that is not an object");
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return reject("without a text id");
  if (id->get_ref<const std::string&>().empty()) return reject("with an empty id");
  auto geometryValue = element.find("geometryValue");
  if (geometryValue == element.end() || !geometryValue->is_object()) return reject("without its geometryValue");
  auto geometry = geometryValue->find("geometry");
  if (geometry == geometryValue->end() || !geometry->is_object()) return reject("without its geometry");
  auto coordinates = geometry->find("coordinates");
  if (coordinates == geometry->end() || !coordinates->is_array() || coordinates->size() < 2 ||
      !(*coordinates)[0].is_number() || !(*coordinates)[1].is_number()) {
    return reject("without its coordinates");
  }
  auto properties = geometryValue->find("properties");
  if (properties == geometryValue->end() || !properties->is_object()) return reject("without its properties");
  auto radius = properties->find("radiusInM");
  if (radius == properties->end() || !radius->is_number()) return reject("without its radiusInM");
  const double metres = std::trunc(radius->get<double>());
  if (metres < std::numeric_limits<std::int32_t>::min() || metres > std::numeric_limits<std::int32_t>::max()) {
    return reject("with a radius outside 32 bits");
  }
  TransientAOI area;
  area.id = id->get<std::string>();
  auto name = element.find("name");
  if (name != element.end() && name->is_string()) area.name = name->get<std::string>();
  area.lng = (*coordinates)[0].get<double>();
  area.lat = (*coordinates)[1].get<double>();
  area.radius = static_cast<std::int32_t>(metres);
  return area;
}

// The areas of the server's answer {"data": [element, ...]}; none when the
// answer is not such an object. Each element of the list is converted as soon
// as it has been read and then dropped, so a long list is never held whole.
std::optional<std::vector<TransientAOI>> readAreaList(const std::string& body) {
  using Event = nlohmann::json::parse_event_t;
  constexpr int kListDepth = 1;
  constexpr int kElementDepth = 2;
  std::vector<TransientAOI> records;
  bool lastRootKeyIsData = false;
  bool inList = false;
  bool tooDeep = false;
  auto readElement = [&](int depth, Event event, nlohmann::json& parsed) {
    // Past the bound every value is dropped, so nothing deep is ever built.
    tooDeep = tooDeep || startsTooDeep(depth, event);
    if (tooDeep) return false;
    if (depth == kListDepth && event == Event::key) {
      lastRootKeyIsData = parsed == "data";
      // A repeated "data" replaces the earlier one, as in the document.
      if (lastRootKeyIsData) records.clear();
    } else if (depth == kListDepth && event == Event::array_start) {
      inList = lastRootKeyIsData;
    } else if (depth == kListDepth && event == Event::array_end) {
      inList = false;
    } else if (inList && depth == kElementDepth &&
               (event == Event::object_end || event == Event::array_end || event == Event::value)) {
      if (auto record = areaFromElement(parsed)) {
        if (LogWrapper::isVerboseEnabled()) {
          LogWrapper::logVerbose("Creating TransientAoI from REST API: " + record->description());
        }
        records.push_back(std::move(*record));
      }
      return false;
    }
    return true;
  };
  auto document = nlohmann::json::parse(body, readElement, false);
  if (tooDeep) {
    LogWrapper::logError("The areas answer nests more than " + std::to_string(kMaxJsonNesting) + " levels");
    return std::nullopt;
  }
  auto list = document.is_object() ? document.find("data") : document.end();
  if (!document.is_object() || list == document.end() || !list->is_array()) return std::nullopt;
  return records;
}

// One entry of the push form "id,kind,lng,lat,radius"; none (logged) when unreadable.
std::optional<TransientAOI> areaFromPushEntry(const std::string& entry) {
  auto reject = [&](const std::string& why) -> std::optional<TransientAOI> {
    LogWrapper::logError("Skipping push area of interest " + why + ": " + shortened(entry));
    return std::nullopt;
  };
  auto fields = split(entry, ',');
  if (fields.size() < 5) return reject("with fewer than five fields");
  if (fields[0].empty()) return reject("with an empty id");
  auto lng = parseWhole<double>(fields[2]);
  auto lat = parseWhole<double>(fields[3]);
  if (!lng || !lat) return reject("with an unreadable coordinate");
  std::errc failure{};
  auto radius = parseWhole<std::int32_t>(fields[4], &failure);
  if (!radius) {
    return reject(failure == std::errc::result_out_of_range ? "with a radius outside 32 bits"
                                                            : "with an unreadable radius");
  }
  TransientAOI area;
  area.id = fields[0];
  area.lng = *lng;
  area.lat = *lat;
  area.radius = *radius;
  return area;
}

}  // namespace

std::vector<AOI> LocationProcessor::fetchCurrentAOIs() {
  auto store = platform::Env::current().objectStore;
  if (!store) return {};
  auto request = AOI::fetchRequest();
  request.sortDescriptors = {{"id", true}};
  platform::StoreError error;
  auto objects = store->mainContext().fetch(request, &error);
  if (!error.description.empty()) {
    LogWrapper::logError("Unable to load Areas of Interest, " + error.description);
    return {};
  }
  std::vector<AOI> aois;
  aois.reserve(objects.size());
  for (auto& object : objects) aois.emplace_back(std::move(object));
  return aois;
}

std::optional<AOI> LocationProcessor::fetchAOIById(const std::string& identifier) {
  auto store = platform::Env::current().objectStore;
  if (!store) return std::nullopt;
  auto request = AOI::fetchRequest();
  request.equals = std::make_pair(std::string("id"), nlohmann::json(identifier));
  platform::StoreError error;
  auto objects = store->mainContext().fetch(request, &error);
  if (!error.description.empty()) {
    LogWrapper::logError("Unable to load Areas of Interest, " + error.description);
    return std::nullopt;
  }
  if (objects.size() > 1) {
    LogWrapper::logError("More than one AoI matched ID " + identifier + "?!");
    return std::nullopt;
  }
  if (objects.empty()) return std::nullopt;
  return AOI(objects.front());
}

std::vector<std::string> LocationProcessor::nameAOIsFromIds(const std::vector<std::string>& identifiers) {
  std::vector<std::string> names;
  for (const auto& identifier : identifiers) {
    auto aoi = fetchAOIById(identifier);
    if (!aoi) {
      names.push_back("unmatched id: " + identifier);
    } else {
      names.push_back(aoi->name().value_or("<nameless>"));
    }
  }
  return names;
}

std::vector<AOI> LocationProcessor::updateCoreDataWithAOIs(const std::vector<TransientAOI>& aois) {
  auto store = platform::Env::current().objectStore;
  if (!store) {
    LogWrapper::logError("Unable to access persistent store when updating AOIs");
    return {};
  }
  auto& context = store->mainContext();
  // Later records with the same identifier replace earlier ones.
  std::unordered_map<std::string_view, const TransientAOI*> byId;
  byId.reserve(aois.size());
  for (const auto& aoi : aois) {
    if (aoi.hasUsableId()) {
      byId.insert_or_assign(*aoi.id, &aoi);
    } else {
      LogWrapper::logError("Skipping area of interest without an id: " + aoi.description());
    }
  }
  // The areas the context holds once the changes below are made, with their
  // ids: what a fetch after the save would list, without reading every row
  // again. Kept ones come in the fetch's order.
  std::vector<std::pair<std::string, AOI>> held;
  held.reserve(byId.size());
  std::unordered_set<std::string_view> heldIds;
  heldIds.reserve(byId.size());

  for (auto& stored : fetchCurrentAOIs()) {
    auto id = stored.id().value_or("");
    auto found = byId.find(id);
    if (found == byId.end()) {
      context.remove(stored.managedObject());
      continue;
    }
    const TransientAOI& record = *found->second;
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
  }
  std::vector<AOI> areas;
  std::unordered_set<std::string> storedIds;
  if (auto error = context.save()) {
    LogWrapper::logError("Unable to save updated Areas of Interest, " + error->description);
    // A store that cannot be read lists nothing, whatever the context holds.
    areas = fetchCurrentAOIs();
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

  std::set<std::string> inside;
  for (const auto& id : currentlyInsideAoIs_) {
    if (storedIds.count(id) != 0) inside.insert(id);
  }
  currentlyInsideAoIs_ = std::move(inside);
  writeCurrentAoIs();
  return areas;
}

void LocationProcessor::updateAOIsWithPushData(const std::optional<std::string>& pushData,
                                               const PushCompletion& completionHandler) {
  updatingStaleAreasOfInterest_ = true;
  std::vector<std::string> entries;
  if (pushData && pushData->find_first_not_of(" \t") != std::string::npos) entries = split(*pushData, '|');

  std::vector<TransientAOI> records;
  for (const auto& entry : entries) {
    if (LogWrapper::isVerboseEnabled()) LogWrapper::logVerbose("Creating partial AoI from push data: " + entry);
    if (auto record = areaFromPushEntry(entry)) {
      if (LogWrapper::isVerboseEnabled()) {
        LogWrapper::logVerbose("Created partial AoI from push data: " + record->name.value_or(""));
      }
      records.push_back(std::move(*record));
    }
  }

  if (!entries.empty() && records.empty()) {
    // Every entry was unreadable: that is not an empty list, so nothing is deleted.
    LogWrapper::logError("No readable area of interest in push data; the stored areas stay as they were");
    updatingStaleAreasOfInterest_ = false;
  } else if (!records.empty()) {
    updateCoreDataWithAOIs(records);
    updatingStaleAreasOfInterest_ = false;
    if (!isPresenceActive_) enableLocationIfPossible();
  } else {
    updateCoreDataWithAOIs({});
    updatingStaleAreasOfInterest_ = false;
    if (isPresenceActive_) shutdownLocationServices();
  }
  updateLocationServicesAndRebuildPresence();
  if (completionHandler) completionHandler(BackgroundFetchResult::NewData);
}

void LocationProcessor::updateAOIsWithCompletionHandler(AOIsCompletion completionHandler) {
  requestAreasOfInterest(AreaRequestKind::Explicit, std::move(completionHandler));
}

void LocationProcessor::requestAreasOfInterest(AreaRequestKind kind, AOIsCompletion completion) {
  auto& main = platform::Env::current().scheduler->mainQueue();
  if (!main.isCurrent()) {
    // The engine's state lives on the main queue; a request from another
    // queue starts there.
    std::weak_ptr<LocationProcessor> weak = weak_from_this();
    main.post([weak, kind, completion = std::move(completion)]() mutable {
      if (auto self = weak.lock()) self->requestAreasOfInterest(kind, std::move(completion));
    });
    return;
  }
  updatingStaleAreasOfInterest_ = true;
  const std::string url = ApiEndpoints(AppPreferences::apiUrl()).areasOfInterest(kSyncedDeviceType);
  if (!ApiEndpoints::isUsableUrl(url)) {
    LogWrapper::logError("Unknown error constructing AoI request URL!");
    finishAreaRequest(kind, completion, {});
    return;
  }
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = platform::Seconds(60);
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  OAuth2Utils::fetcherServiceForRequest(std::move(request), RequestForm::ReadOnly)
      .beginFetch([weak, kind, completion = std::move(completion)](const std::optional<std::string>& data,
                                                                   const std::optional<Error>& error) {
        if (auto self = weak.lock()) self->handleAreasAnswer(kind, completion, data, error);
      });
}

void LocationProcessor::handleAreasAnswer(AreaRequestKind kind, const AOIsCompletion& completion,
                                          const std::optional<std::string>& data, const std::optional<Error>& error) {
  if (error) {
    LogWrapper::logError("Unable to fetch AoIs: " + error->description);
    finishAreaRequest(kind, completion, {});
    return;
  }
  if (!data) {
    LogWrapper::logError("Unknown error to fetching AoIs!");
    finishAreaRequest(kind, completion, {});
    return;
  }
  auto records = readAreaList(*data);
  if (!records) {
    LogWrapper::logError("Failed to deserialize response for AoIs!");
    finishAreaRequest(kind, completion, {});
    return;
  }
  auto areas = updateCoreDataWithAOIs(*records);
  updatingStaleAreasOfInterest_ = false;
  rebuildPresence(areas);
  finishAreaRequest(kind, completion, std::move(areas));
}

void LocationProcessor::finishAreaRequest(AreaRequestKind kind, const AOIsCompletion& completion,
                                          std::vector<AOI> aois) {
  switch (kind) {
    case AreaRequestKind::Explicit:
      if (completion) completion(std::move(aois));
      return;
    case AreaRequestKind::Initial: LogWrapper::logInfo("Areas of Interest initial update complete."); return;
    case AreaRequestKind::Stale: LogWrapper::logInfo("Areas of Interest update due to SLC/8hr gap complete."); return;
  }
}

}  // namespace klaxo
