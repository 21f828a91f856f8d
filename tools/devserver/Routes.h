/*
 * Declares the functions that register the server's routes on a Router, group by group. The
 * session, token, support and tracking handlers keep references into the ServerContext passed
 * here, so the context must outlive the server's use of those handlers.
 */
#pragma once

#include "Router.h"
#include "ServerContext.h"

namespace klaxo::devserver {

// One function per resource, each in its own file.
void addSessionRoutes(Router& router, ServerContext& context);
void addTokenRoutes(Router& router, ServerContext& context);
void addAuthorizeRoutes(Router& router, ServerContext& context);
void addAdminRoutes(Router& router, ServerContext& context);
void addAreaRoutes(Router& router, ServerContext& context);
void addDeviceRoutes(Router& router, ServerContext& context);
void addDeviceAdminRoutes(Router& router, ServerContext& context);
void addSupportRoutes(Router& router, ServerContext& context);
void addTrackingRoutes(Router& router, ServerContext& context);
void addTrackingAdminRoutes(Router& router, ServerContext& context);

}  // namespace klaxo::devserver
