#pragma once

#include "Klaxo/EngineServer.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

// The engine's areas through the authorized fetcher, at the server the
// preferences name when the request is made.
class RestAreaServer : public AreaServer {
 public:
  explicit RestAreaServer(AppPreferences preferences) : preferences_(preferences) {}
  bool fetchAreas(Answer answer) override;

 private:
  AppPreferences preferences_;
};

// The engine's tracking activities through the authorized fetcher.
class RestTrackingServer : public TrackingServer {
 public:
  explicit RestTrackingServer(AppPreferences preferences) : preferences_(preferences) {}
  Address activitiesAddress(const std::string& eventId) override;
  void postActivity(const std::string& url, std::string body, Answer answer) override;

 private:
  AppPreferences preferences_;
};

}  // namespace klaxo
