#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {

// GET /v1/session: the session document of the bearer token's user.
void addSessionRoutes(Router& router, ServerContext& context) {
  router.get("/v1/session", [&context](const httplib::Request& request, httplib::Response& response) {
    const auto userId = requireUser(request, response, context.auth);
    if (!userId) return;
    const auto session = context.auth.session(*userId);
    if (!session) return sendError(response, 401, "invalid_token");
    sendJson(response, 200, *session);
  });
}

}  // namespace klaxo::devserver
