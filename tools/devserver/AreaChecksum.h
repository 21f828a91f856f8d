#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace klaxo::devserver {

// What a device should know of the served areas: the ids it may report and
// the checksum of the list it should hold.
struct AreaIndex {
  std::set<std::string> ids;
  // MD5 (32 lowercase hex digits) of "<id>,circle,<lng>,<lat>,<radius>" per
  // area, by id in byte order, no separator; coordinates with four decimals,
  // the radius truncated to an integer.
  std::string checksum;
};

// The index of the served area elements as a client stores them: elements it
// cannot read (no text id, no coordinates or radius, a radius outside 32
// bits) are left out, and a later element replaces an earlier one of the
// same id.
AreaIndex indexAreas(const nlohmann::json& elements);

// MD5 of bytes as 32 lowercase hex digits.
std::string md5Hex(const std::string& bytes);

}  // namespace klaxo::devserver
