#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klaxo::integration {

// An area element as the server's area list holds it (a circle named by its id).
inline nlohmann::json areaElement(const std::string& id, double latitude, double longitude, double radius) {
  return {{"id", id},
          {"name", id},
          {"geometryValue",
           {{"geometry", {{"type", "Point"}, {"coordinates", {longitude, latitude}}}},
            {"properties", {{"radiusInM", radius}}}}}};
}

// A request as klaxo-devserver received it. The server lists headers by name
// (case-insensitively sorted); repeats of one name keep their order.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // path and query as sent
  std::string query;   // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exact bytes
  int remotePort = 0;

  // First value of the header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of the header, in order.
  std::vector<std::string> headerValues(std::string_view name) const;
};

// A fault for requests to path (a prefix when it ends in "*"); see
// docs/devserver.md.
struct FaultSpec {
  std::string path = {};
  std::optional<std::string> method = std::nullopt;
  std::optional<int> status = std::nullopt;
  std::optional<int> delayMs = std::nullopt;
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> contentType = std::nullopt;
  bool drop = false;
  std::optional<int> count = std::nullopt;
};

struct IssuedTokens {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;
  std::int64_t expiresAt = 0;  // milliseconds since 1970
};

// Runs klaxo-devserver as a child process on 127.0.0.1 with an ephemeral port
// for the life of the object, and drives its admin interface. Failures to
// start or to talk to it are reported as non-fatal test failures; check
// isRunning() with ASSERT_TRUE before using the server.
//
//   DevServerFixture server;                       // or ({"--users", path})
//   ASSERT_TRUE(server.isRunning());
//   auto tokens = server.issueTokens("user-1");
//   ... point the client at server.baseUrl() ...
//   auto requests = server.recordedRequests();
//
// Without "--users" the server knows one user, "user-1". The admin helpers
// speak plain HTTP: with "--tls-cert" only baseUrl() and the server itself
// are usable.
class DevServerFixture {
 public:
  explicit DevServerFixture(std::vector<std::string> extraArguments = {});
  ~DevServerFixture();
  DevServerFixture(const DevServerFixture&) = delete;
  DevServerFixture& operator=(const DevServerFixture&) = delete;

  bool isRunning() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https with TLS): the client's API URL.
  const std::string& baseUrl() const { return baseUrl_; }
  // baseUrl() + path, path starting with "/".
  std::string url(std::string_view path) const { return baseUrl_ + std::string(path); }
  // The REST base "…/v1/" and the token endpoint "…/token".
  std::string restBaseUrl() const { return baseUrl_ + "/v1/"; }
  std::string tokenUrl() const { return baseUrl_ + "/token"; }

  // Every API request so far, in arrival order (admin requests excluded).
  std::vector<RecordedRequest> recordedRequests();
  void clearRecordedRequests();

  void injectFault(const FaultSpec& fault);
  void clearFaults();

  // A fresh token pair for the user; expiresIn defaults to the server's
  // token lifetime and may be zero or negative (already expired).
  IssuedTokens issueTokens(const std::string& userId, std::optional<std::int64_t> expiresIn = std::nullopt);
  // Partial update: {"tokenLifetime": s, "refuseRefresh": b, "rotateRefreshTokens": b}.
  void configure(const nlohmann::json& config);
  // Adds or replaces a user (a session document with "userId").
  void putUser(const nlohmann::json& user);

  // Tracking events (docs/devserver.md): an open event answering
  // "acknowledge" or "permission-denied"; ending it makes later activities
  // answer 404 or 400; the well-formed activities kept, oldest first, of
  // one event when given ({sequence, eventId, userId, document, status,
  // receivedAt}).
  void createTrackingEvent(const std::string& id, const std::string& mode = "acknowledge");
  void endTrackingEvent(const std::string& id, int status = 404);
  void setTrackingEventMode(const std::string& id, const std::string& mode);
  std::vector<nlohmann::json> trackingActivities(const std::optional<std::string>& eventId = std::nullopt);

  struct AdminResponse {
    int status = 0;
    std::string body;
  };
  // Any admin call: a JSON body, Connection: close, blocking.
  AdminResponse admin(std::string_view method, std::string_view path, std::string_view jsonBody = {});

  // admin() with the answer's JSON; a failure unless the status is 200.
  nlohmann::json adminJson(std::string_view method, std::string_view path, const nlohmann::json& body = nullptr);

  // ${KLAXO_BINARY_DIR}/tools/devserver/klaxo-devserver, or $KLAXO_DEVSERVER.
  static std::filesystem::path executablePath();

 private:
  void start(const std::vector<std::string>& extraArguments);
  void stop();

  pid_t child_ = -1;
  int port_ = 0;
  std::string baseUrl_;
};

}  // namespace klaxo::integration
