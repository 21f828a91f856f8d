#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klaxo {

// A named location of a user. Not shared between threads.
struct UserLocation final {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> descr;
  double latitude = 0;   // degrees
  double longitude = 0;  // degrees
  bool disabled = false;

  // The same object, or equal by isEqualToLocation. False for none.
  bool isEqual(const UserLocation* other) const;
  // The same object, or id, name and descr pairwise equal and both
  // coordinates numerically equal: a NaN coordinate equals nothing (so such a
  // location equals only itself), -0 equals +0. `disabled` is not compared.
  bool isEqualToLocation(const UserLocation* other) const;
  // The 31-chain over the texts, continued through the coordinates in
  // floating point (see UserLocation.cpp).
  std::uint64_t hash() const;
  // "id=..., name=..., disabled=0|1, descr=..., lat=%2.6f, lon=%3.6f"
  std::string description() const;

  bool operator==(const UserLocation& other) const { return isEqualToLocation(&other); }
};

}  // namespace klaxo
