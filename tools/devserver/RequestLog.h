#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace klaxo::devserver {

// One request as it arrived. Headers are listed by name (the HTTP library
// sorts them, case-insensitively); repeats of one name keep their order.
struct RecordedRequest {
  std::uint64_t sequence = 0;
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent: path and query, undecoded
  std::string query;   // the part of target after "?", undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exact bytes
  int remotePort = 0;

  // "body" is the text with invalid UTF-8 replaced; "bodyBase64" the exact
  // bytes.
  nlohmann::json toJson() const;
};

// Every API request, in arrival order (admin requests are not recorded).
// Thread safety: every method may be called from any thread.
class RequestLog {
 public:
  void record(const httplib::Request& request);
  std::vector<RecordedRequest> all() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::uint64_t nextSequence_ = 1;
};

}  // namespace klaxo::devserver
