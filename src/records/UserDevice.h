#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klaxo {

// One push registration of a user on the server. The field names are the
// server's JSON keys. Not shared between threads.
struct UserDevice final {
  std::optional<std::string> id;
  std::optional<std::string> name;
  // The kind of push registration ("apns-desktop" for this client).
  std::optional<std::string> type;
  // The push token.
  std::optional<std::string> deviceIdentifier;
  bool disabled = false;

  // The same object, or equal by isEqualToDevice. False for none. The type
  // is final, so "another class" cannot reach this comparison.
  bool isEqual(const UserDevice* other) const;
  // True when id, name, type and deviceIdentifier are pairwise equal (both
  // absent counts as equal). `disabled` is deliberately not compared: the
  // server may disable a registration without it becoming another device.
  bool isEqualToDevice(const UserDevice* other) const;
  // Consistent with isEqualToDevice; 0 when every text is absent.
  std::uint64_t hash() const;
  // "id=..., name=..., disabled=0|1, type=..., deviceIdentifier=..."
  std::string description() const;

  bool operator==(const UserDevice& other) const { return isEqualToDevice(&other); }
};

}  // namespace klaxo
