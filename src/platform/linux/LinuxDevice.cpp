/*
 * Tells the machine's name, system version and battery charge from small text files, with
 * fallbacks wherever one is missing or malformed. The constructor reads the name and version once
 * from assignment files below root and keeps them. The battery level is worked out anew for each
 * call, from the installed reader if it has an answer and otherwise from the power-supply
 * directory. The file helpers report trouble as an empty optional, which lets their callers move
 * on to the next source.
 */
#include "platform/linux/LinuxDevice.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>

#include "base/JsonWriting.h"

namespace klaxo::platform::linux_adapter {
namespace {

// These files are a few hundred bytes; a longer line is not one of theirs.
constexpr std::size_t kMaxLineBytes = 4096;

// Strips one matching pair of quotes; the size test keeps a lone quote from counting as both ends.
// In double quotes a backslash yields the character after it, so "a\"b" becomes a"b, but a
// backslash right before the closing quote has nothing left to escape and is kept.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string text;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      text.push_back(value[i]);
    }
    return text;
  }
  return std::string(value);
}

// A power supply's attribute is one short line ("Battery", "87").
constexpr std::size_t kMaxAttributeBytes = 64;
// A laptop lists a handful of supplies; past this the directory is not one
// the kernel made.
constexpr std::size_t kMaxPowerSupplies = 64;

std::optional<std::string> readAttribute(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxAttributeBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail bit, so gcount, not the stream state,
  // tells how much was read. The kernel ends attributes with a newline, which is trimmed below.
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> readInteger(const std::filesystem::path& file) {
  const auto text = readAttribute(file);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number: "87" gives 87, while "87%" or a value beyond 64 bits gives
  // none.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// now / full of two attributes (µWh or µAh), at most 1: a battery may hold
// a little more than its last full charge.
std::optional<double> fraction(const std::filesystem::path& supply, const char* now, const char* full) {
  const auto current = readInteger(supply / now);
  const auto capacity = readInteger(supply / full);
  // A zero capacity is refused before it can become a divisor.
  if (!current || !capacity || *current < 0 || *capacity <= 0) return std::nullopt;
  return std::min(1.0, static_cast<double>(*current) / static_cast<double>(*capacity));
}

std::optional<double> levelOf(const std::filesystem::path& supply) {
  // A reading of 87 gives 0.87 and 103 is cut to 1.0; a negative one counts as unreadable and
  // falls through to the energy and charge pairs.
  if (auto percent = readInteger(supply / "capacity"); percent && *percent >= 0) {
    return static_cast<double>(std::min<std::int64_t>(*percent, 100)) / 100.0;
  }
  if (auto level = fraction(supply, "energy_now", "energy_full")) return level;
  return fraction(supply, "charge_now", "charge_full");
}

// A battery that powers this machine: not a peripheral's ("Device" scope),
// not an empty bay ("present" 0).
bool isSystemBattery(const std::filesystem::path& supply) {
  // A missing file compares as an empty optional: without "type" the supply is rejected, but
  // without "scope" or "present" it still counts, so those two only exclude when they say so.
  return readAttribute(supply / "type") == "Battery" && readAttribute(supply / "scope") != "Device" &&
         readAttribute(supply / "present") != "0";
}

std::string hostName() {
  std::array<char, 256> buffer{};
  // One byte is held back so that the zeroed buffer stays terminated even if a long name is cut
  // off.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return "localhost";
  return json::withInvalidUtf8Replaced(buffer.data());
}

}  // namespace

std::optional<std::string> LinuxDevice::readAssignment(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLineBytes) continue;
    // The key must start the line and be followed directly by "=", so NAME does not match
    // PRETTY_NAME=. The first matching line decides, even when its value is empty.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    auto value = unquote(std::string_view(line).substr(key.size() + 1));
    if (value.empty()) return std::nullopt;
    // The name is sent to the server as JSON text, which must be UTF-8.
    return json::withInvalidUtf8Replaced(value);
  }
  return std::nullopt;
}

float LinuxDevice::readBatteryLevel(const std::filesystem::path& powerSupplies) {
  std::error_code error;
  std::filesystem::directory_iterator entry(powerSupplies, error);
  std::size_t seen = 0;
  std::size_t batteries = 0;
  std::size_t readable = 0;
  double sum = 0;
  // The limit counts every entry, not just batteries. An unreadable directory leaves error set, so
  // the loop is skipped and the result is that of a machine without batteries.
  for (; !error && entry != std::filesystem::directory_iterator() && seen < kMaxPowerSupplies;
       entry.increment(error), ++seen) {
    if (!isSystemBattery(entry->path())) continue;
    ++batteries;
    if (auto level = levelOf(entry->path())) {
      sum += *level;
      ++readable;
    }
  }
  if (batteries == 0) return 1.0F;
  if (readable == 0) return -1.0F;
  // Divides by the readable batteries only: levels 0.8 and 0.5 beside an unreadable third give
  // 0.65.
  return static_cast<float>(sum / static_cast<double>(readable));
}

float LinuxDevice::batteryLevel() const {
  if (!monitoring_) return -1.0F;
  if (batteryReader_) {
    if (auto level = batteryReader_()) return *level;
  }
  return readBatteryLevel(powerSupplies_);
}

// The paths joined to root have no leading slash, since an absolute right-hand side would replace
// root. The fallback host name comes from the running system whatever root is.
LinuxDevice::LinuxDevice(const std::filesystem::path& root) : powerSupplies_(root / "sys/class/power_supply") {
  name_ = readAssignment(root / "etc/machine-info", "PRETTY_HOSTNAME").value_or(hostName());
  for (const auto* release : {"etc/os-release", "usr/lib/os-release"}) {
    if (auto pretty = readAssignment(root / release, "PRETTY_NAME")) {
      systemVersion_ = *pretty;
      return;
    }
    // Both values are needed, and this file's pair is tried before the next file's PRETTY_NAME.
    // NAME "Foo" with VERSION_ID "12" gives "Foo 12".
    auto name = readAssignment(root / release, "NAME");
    auto version = readAssignment(root / release, "VERSION_ID");
    if (name && version) {
      systemVersion_ = *name + " " + *version;
      return;
    }
  }
  systemVersion_ = "Linux";
}

}  // namespace klaxo::platform::linux_adapter
