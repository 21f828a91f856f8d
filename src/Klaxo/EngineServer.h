#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/Error.h"
#include "platform/HttpClient.h"

namespace klaxo {

// What the location engine asks of the server. Whoever builds the engine
// hands these in; the engine knows no URL, token or device registration.
// Answers may arrive on any queue.

// The device's areas of interest.
class AreaServer {
 public:
  using Answer = std::function<void(const std::optional<std::string>& data, const std::optional<Error>& error)>;
  virtual ~AreaServer() = default;
  // False when no request can be made (no usable server address); answer is
  // then never called.
  virtual bool fetchAreas(Answer answer) = 0;
};

// This device's presence: which areas it is inside, sent with an update of
// its push registration.
class PresenceServer {
 public:
  using Completion = std::function<void(std::optional<Error> error)>;
  virtual ~PresenceServer() = default;
  // presence: the engine's presence object, or null when presence is off.
  // areasStale runs when the server says the areas' checksum is stale.
  virtual void sendPresence(nlohmann::json presence, std::function<void()> areasStale, Completion completion) = 0;
};

// The activity list of an event being tracked.
class TrackingServer {
 public:
  using Answer =
      std::function<void(const std::optional<std::string>& data, const std::optional<platform::HttpResponse>& response,
                         const std::optional<Error>& error)>;
  // Where an event's activities go.
  struct Address {
    enum class Kind {
      Usable,
      NamesNoResource,  // the id is "", "." or "..": it would reach another path
      NoServer,         // no usable server address
    };
    Kind kind = Kind::NoServer;
    std::string url;
  };
  virtual ~TrackingServer() = default;
  virtual Address activitiesAddress(const std::string& eventId) = 0;
  // POSTs one JSON activity to a usable address.
  virtual void postActivity(const std::string& url, std::string body, Answer answer) = 0;
};

struct EngineServers {
  std::shared_ptr<AreaServer> areas;
  std::shared_ptr<PresenceServer> presence;
  std::shared_ptr<TrackingServer> tracking;
};

}  // namespace klaxo
