/*
 * Records incoming requests in memory and renders them as JSON. record copies what it needs out of
 * the library's request, so entries stay valid after the request is gone; all returns a copy of
 * the list.
 */
#include "RequestLog.h"

#include <set>

#include "HttpHelpers.h"

namespace klaxo::devserver {
namespace {

// Headers the HTTP library adds to a request itself; they never crossed
// the wire.
bool isAddedByLibrary(const std::string& name) {
  static const std::set<std::string> added = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  return added.contains(name);
}

}  // namespace

nlohmann::json RecordedRequest::toJson() const {
  nlohmann::json headerList = nlohmann::json::array();
  // Each header becomes a [name, value] array, since an object could not hold a repeated name
  // twice.
  for (const auto& [name, value] : headers) headerList.push_back({name, value});
  return {{"sequence", sequence},    {"method", method},      {"path", path}, {"target", target},
          {"query", query},          {"headers", headerList}, {"body", body}, {"bodyBase64", base64Encode(body)},
          {"remotePort", remotePort}};
}

void RequestLog::record(const httplib::Request& request) {
  RecordedRequest entry;
  entry.method = request.method;
  entry.path = request.path;
  entry.target = request.target;
  const auto question = request.target.find('?');
  // Without a "?" the query stays empty, the same as for a target ending in "?".
  if (question != std::string::npos) entry.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    if (!isAddedByLibrary(name)) entry.headers.emplace_back(name, value);
  }
  entry.body = request.body;
  entry.remotePort = request.remote_port;
  std::lock_guard lock(mutex_);
  // Numbering and appending share one lock, so list order and sequence agree; the copying above
  // needs no lock. clear does not restart the numbers.
  entry.sequence = nextSequence_++;
  requests_.push_back(std::move(entry));
}

std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace klaxo::devserver
