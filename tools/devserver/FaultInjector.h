#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace klaxo::devserver {

// A fault injected for requests to one path (exact, or a prefix when the
// path ends in "*"), optionally only for one method:
// - delayMs: wait that long before answering (alone: then answer normally);
// - status (+ body, contentType): answer that instead of the real route;
// - drop: send the status line and headers, then close the connection
//   before the body, so the client sees a transfer cut short.
// count limits how many requests it hits; without it, it stays until cleared.
struct Fault {
  std::uint64_t id = 0;
  std::string path;
  std::optional<std::string> method;
  std::optional<int> status;
  std::int64_t delayMs = 0;
  std::string body;
  std::string contentType = "application/json";
  bool drop = false;
  std::optional<std::int64_t> remaining;

  // From {path, method?, status?, delayMs?, body?, contentType?, drop?,
  // count?}; none (and error set) when the document is not one.
  static std::optional<Fault> fromJson(const nlohmann::json& document, std::string& error);
  nlohmann::json toJson() const;
  bool matches(const std::string& requestMethod, const std::string& requestPath) const;
};

// Thread safety: every method may be called from any thread.
class FaultInjector {
 public:
  std::uint64_t add(Fault fault);
  // The first fault that matches, using up one of its hits.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  std::vector<Fault> all() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::uint64_t nextId_ = 1;
};

}  // namespace klaxo::devserver
