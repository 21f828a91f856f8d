#pragma once

#include "AreaStore.h"
#include "AuthStore.h"
#include "FaultInjector.h"
#include "RequestLog.h"
#include "SupportStorage.h"

namespace klaxo::devserver {

// Everything the routes share. Each member guards itself; a new resource
// adds its own store here and its routes in a file of their own.
struct ServerContext {
  explicit ServerContext(TokenConfig tokenConfig) : auth(std::move(tokenConfig)) {}

  AuthStore auth;
  RequestLog requests;
  FaultInjector faults;
  AreaStore areas;
  SupportStorage support;
};

}  // namespace klaxo::devserver
