#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "records/TransientAOI.h"

// Reading areas of interest from the server's list and from the silent push.
// Every area that cannot be read is skipped with a logged reason; the others
// are kept.
namespace klaxo {

// One element of the server's list; none (logged) when it lacks what an area needs.
std::optional<TransientAOI> areaFromElement(const nlohmann::json& element);

// The areas of the server's answer {"data": [element, ...]}; none when the
// answer is not such an object.
std::optional<std::vector<TransientAOI>> readAreaList(const std::string& body);

// One entry of the push form "id,kind,lng,lat,radius"; none (logged) when unreadable.
std::optional<TransientAOI> areaFromPushEntry(const std::string& entry);

// The "aois" text of a push: entries separated by "|"; blank or absent is no entry.
struct PushAreas {
  std::size_t entries = 0;          // how many entries the text holds
  std::vector<TransientAOI> areas;  // the readable ones, in the text's order
};
PushAreas readPushAreas(const std::optional<std::string>& pushData);

}  // namespace klaxo
