/*
 * Holds the faults to inject and picks the one that applies to a request. Fault::fromJson checks a
 * document and builds a fault, add gives it an id and appends it, and take returns a copy of the
 * first match while counting down its remaining hits. The mutex guards the list and the id
 * counter.
 */
#include "FaultInjector.h"

#include <algorithm>

#include "HttpHelpers.h"

namespace klaxo::devserver {
namespace {

// Long enough for any client timeout under test, short enough that a typo
// cannot wedge a server thread for good.
constexpr std::int64_t kMaximumDelayMilliseconds = 120000;

}  // namespace

std::optional<Fault> Fault::fromJson(const nlohmann::json& document, std::string& error) {
  Fault fault;
  const auto path = stringField(document, "path");
  if (!path || path->empty()) {
    error = "a fault needs a \"path\"";
    return std::nullopt;
  }
  fault.path = *path;
  fault.method = stringField(document, "method");
  if (auto status = numberField(document, "status")) fault.status = static_cast<int>(*status);
  if (fault.status && (*fault.status < 100 || *fault.status > 599)) {
    error = "\"status\" must lie in 100...599";
    return std::nullopt;
  }
  const auto delay = static_cast<std::int64_t>(numberField(document, "delayMs").value_or(0));
  // Out-of-range delays are adjusted, not refused: -5 becomes 0 and 500000 becomes 120000.
  fault.delayMs = std::clamp<std::int64_t>(delay, 0, kMaximumDelayMilliseconds);
  fault.body = stringField(document, "body").value_or("");
  fault.contentType = stringField(document, "contentType").value_or("application/json");
  fault.drop = boolField(document, "drop").value_or(false);
  if (auto count = numberField(document, "count")) fault.remaining = static_cast<std::int64_t>(*count);
  return fault;
}

nlohmann::json Fault::toJson() const {
  nlohmann::json document = {
      {"id", id}, {"path", path}, {"delayMs", delayMs}, {"body", body}, {"contentType", contentType}, {"drop", drop}};
  if (method) document["method"] = *method;
  if (status) document["status"] = *status;
  // The count shown is what is left, not what was first asked for.
  if (remaining) document["count"] = *remaining;
  return document;
}

bool Fault::matches(const std::string& requestMethod, const std::string& requestPath) const {
  if (method && *method != requestMethod) return false;
  if (!path.empty() && path.back() == '*') return requestPath.starts_with(path.substr(0, path.size() - 1));
  return requestPath == path;
}

std::uint64_t FaultInjector::add(Fault fault) {
  std::lock_guard lock(mutex_);
  // Overwrites any id the caller set. The counter is not reset by clear, so ids are not reused.
  fault.id = nextId_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

std::optional<Fault> FaultInjector::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Faults are tried in the order they were added, so of two that overlap the later one has its
  // turn once the earlier is used up. One added with a count of 0 is passed over here but stays
  // listed until clear.
  auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& fault) {
    return fault.matches(method, path) && (!fault.remaining || *fault.remaining > 0);
  });
  if (it == faults_.end()) return std::nullopt;
  // Copied before the erase below, which invalidates the iterator.
  Fault hit = *it;
  if (it->remaining && --*it->remaining <= 0) faults_.erase(it);
  return hit;
}

std::vector<Fault> FaultInjector::all() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

}  // namespace klaxo::devserver
