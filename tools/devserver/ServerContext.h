#pragma once

#include "AreaStore.h"
#include "AuthStore.h"
#include "DeviceStore.h"
#include "FaultInjector.h"
#include "RequestLog.h"
#include "SupportStorage.h"
#include "TrackingStore.h"

namespace klaxo::devserver {

// Everything the routes share. Each member guards itself; a new resource
// adds its own store here and its routes in a file of their own.
struct ServerContext {
  explicit ServerContext(TokenConfig tokenConfig, DeviceConfig deviceConfig = {})
      : auth(std::move(tokenConfig)), devices(deviceConfig) {}

  // "http" or "https", as the server listens: the discovery document and the
  // identity token name the server by it and the request's Host.
  std::string scheme = "http";
  AuthStore auth;
  RequestLog requests;
  FaultInjector faults;
  AreaStore areas;
  DeviceStore devices;
  SupportStorage support;
  TrackingStore tracking;
};

}  // namespace klaxo::devserver
