/*
 * Looks up stored areas of interest and replaces them with lists that come from a push or from the
 * server. Both routes go through updateCoreDataWithAOIs, which swaps the stored set and drops
 * identifiers of vanished areas from the inside set, and then rebuild presence from the list it
 * returns. A server request first moves to the main queue, and its outcome, good or bad, ends in
 * finishAreaRequest, where the request kind decides who hears of it. updatingStaleAreasOfInterest_
 * is raised when either route starts and lowered after the store has been updated, before presence
 * is rebuilt.
 */
#include <chrono>
#include <cmath>

#include "Klaxo/LocationProcessor.h"
#include "base/LogWrapper.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"
#include "records/AreaDecoding.h"
#include "records/AreaStore.h"

namespace klaxo {

namespace {}  // namespace

std::vector<AOI> LocationProcessor::fetchCurrentAOIs() {
  auto store = env_.objectStore;
  if (!store) return {};
  return AreaStore(*store).fetchAll();
}

std::optional<AOI> LocationProcessor::fetchAOIById(const std::string& identifier) {
  auto store = env_.objectStore;
  if (!store) return std::nullopt;
  return AreaStore(*store).fetchById(identifier);
}

// The result matches the input position by position, repeated ids included, so callers can pair
// the two lists.
std::vector<std::string> LocationProcessor::nameAOIsFromIds(const std::vector<std::string>& identifiers) {
  std::vector<std::string> names;
  names.reserve(identifiers.size());
  for (const auto& identifier : identifiers) {
    auto aoi = fetchAOIById(identifier);
    names.push_back(aoi ? aoi->name().value_or("<nameless>") : "unmatched id: " + identifier);
  }
  return names;
}

void LocationProcessor::AreaNames::want(const std::vector<std::string>& identifiers) {
  // try_emplace leaves an existing entry alone, so wanting an id again doesn't reset its count.
  for (const auto& identifier : identifiers) entries_.try_emplace(identifier);
}

void LocationProcessor::AreaNames::see(const std::string& identifier, const std::string& name) {
  auto found = entries_.find(identifier);
  // Only ids wanted beforehand are counted, so every want call has to come before the pass over
  // the stored areas.
  if (found == entries_.end()) return;
  ++found->second.areas;
  found->second.name = name;
}

std::vector<std::string> LocationProcessor::AreaNames::of(const std::vector<std::string>& identifiers) const {
  std::vector<std::string> names;
  names.reserve(identifiers.size());
  for (const auto& identifier : identifiers) {
    auto found = entries_.find(identifier);
    // As a fetch by id: an id that no area or more than one area holds finds none.
    const bool one = found != entries_.end() && found->second.areas == 1;
    names.push_back(one ? found->second.name : "unmatched id: " + identifier);
  }
  return names;
}

std::vector<AOI> LocationProcessor::updateCoreDataWithAOIs(const std::vector<TransientAOI>& aois) {
  auto store = env_.objectStore;
  if (!store) {
    LogWrapper::logError("Unable to access persistent store when updating AOIs");
    return {};
  }
  const auto started = env_.clock->monotonicNow();
  auto replaced = AreaStore(*store).replaceAll(aois);
  // An area that is no longer stored can't be one the device is inside: {"a", "b"} with stored ids
  // {"b", "c"} leaves {"b"}. The pruning comes before writeCurrentAoIs so that the write follows
  // the final set.
  std::erase_if(currentlyInsideAoIs_, [&](const std::string& id) { return replaced.ids.count(id) == 0; });
  writeCurrentAoIs();
  // Long work says what it did: a sync of many areas takes seconds.
  const double took = std::chrono::duration<double>(env_.clock->monotonicNow() - started).count();
  LogWrapper::logInfo("Areas of Interest stored: " + std::to_string(replaced.areas.size()) + " areas (" +
                      std::to_string(replaced.added) + " added, " + std::to_string(replaced.changed) + " changed, " +
                      std::to_string(replaced.removed) + " removed) in " +
                      text::shortestDecimal(std::round(took * 1000) / 1000) + " s.");
  // A member of a local is not moved implicitly on return; without std::move the whole list would
  // be copied.
  return std::move(replaced.areas);
}

void LocationProcessor::updateAOIsWithPushData(const std::optional<std::string>& pushData,
                                               const PushCompletion& completionHandler) {
  updatingStaleAreasOfInterest_ = true;
  const auto push = readPushAreas(pushData);
  // Three entries with none readable keep the stored areas; three with two readable replace them
  // with those two; zero entries count as a real empty list and go on to the else branch, which
  // clears the store and shuts location down if presence is active.
  if (push.entries > 0 && push.areas.empty()) {
    // Every entry was unreadable: that is not an empty list, so nothing is deleted.
    LogWrapper::logError("No readable area of interest in push data; the stored areas stay as they were");
    updatingStaleAreasOfInterest_ = false;
    updateLocationServicesAndRebuildPresence();
  } else {
    const auto areas = updateCoreDataWithAOIs(push.areas);
    updatingStaleAreasOfInterest_ = false;
    if (!push.areas.empty()) {
      if (!isPresenceActive_) enableLocationIfPossible();
    } else if (isPresenceActive_) {
      shutdownLocationServices();
    }
    // The store's answer stands for the stored areas: enabling location
    // changes none of them.
    rebuildPresence(areas);
  }
  // Runs on both branches and reports NewData even when the stored areas were kept.
  if (completionHandler) completionHandler(BackgroundFetchResult::NewData);
}

void LocationProcessor::updateAOIsWithCompletionHandler(AOIsCompletion completionHandler) {
  requestAreasOfInterest(AreaRequestKind::Explicit, std::move(completionHandler));
}

void LocationProcessor::requestAreasOfInterest(AreaRequestKind kind, AOIsCompletion completion) {
  auto& main = env_.scheduler->mainQueue();
  if (!main.isCurrent()) {
    // The engine's state lives on the main queue; a request from another
    // queue starts there.
    std::weak_ptr<LocationProcessor> weak = weak_from_this();
    // The lambda is mutable so that the completion can be moved out of its capture. If the engine
    // is gone by the time it runs, the completion is never called.
    main.post([weak, kind, completion = std::move(completion)]() mutable {
      if (auto self = weak.lock()) self->requestAreasOfInterest(kind, std::move(completion));
    });
    return;
  }
  updatingStaleAreasOfInterest_ = true;
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  // The completion is copied into the answer, not moved, because the failure path below still
  // needs it. A false return means the answer will never run, so that path is the only one left to
  // end the request.
  const bool sent = servers_.areas->fetchAreas(
      [weak, kind, completion](const std::optional<std::string>& data, const std::optional<Error>& error) {
        if (auto self = weak.lock()) self->handleAreasAnswer(kind, completion, data, error);
      });
  if (!sent) failAreaRequest(kind, completion, "Unknown error constructing AoI request URL!");
}

void LocationProcessor::handleAreasAnswer(AreaRequestKind kind, const AOIsCompletion& completion,
                                          const std::optional<std::string>& data, const std::optional<Error>& error) {
  // Each failure returns before the store is touched, so a failed or unreadable answer deletes
  // nothing. A readable but empty list does go through and replaces the stored areas.
  if (error) return failAreaRequest(kind, completion, "Unable to fetch AoIs: " + error->description);
  if (!data) return failAreaRequest(kind, completion, "Unknown error to fetching AoIs!");
  auto records = readAreaList(*data);
  if (!records) return failAreaRequest(kind, completion, "Failed to deserialize response for AoIs!");
  auto areas = updateCoreDataWithAOIs(*records);
  updatingStaleAreasOfInterest_ = false;
  rebuildPresence(areas);
  // Presence is rebuilt before the caller hears back, and the list is moved only here, after its
  // last use.
  finishAreaRequest(kind, completion, std::move(areas));
}

void LocationProcessor::failAreaRequest(AreaRequestKind kind, const AOIsCompletion& completion,
                                        const std::string& text) {
  LogWrapper::logError(text);
  finishAreaRequest(kind, completion, {});
}

// Only an Explicit request hands its areas to the completion, which may be empty; the other kinds
// just log. A failed request arrives with an empty list, so an Explicit caller is answered in that
// case too.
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
