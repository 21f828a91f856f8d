/*
 * Registers handlers on the HTTP server and wraps the API ones in request logging and fault
 * injection. A wrapped request is recorded first, then may be delayed or answered by a fault, and
 * only then reaches its handler. Admin handlers are registered unwrapped. requireUser is for
 * handlers that need a signed-in user.
 */
#include "Router.h"

#include <chrono>
#include <thread>

#include "HttpHelpers.h"

namespace klaxo::devserver {
namespace {

// The catch-all routes also receive admin paths that no admin route took; this test keeps those
// out of the log and away from the faults.
bool isAdminPath(const std::string& path) { return path.starts_with("/_admin/"); }

// Promises a body, then fails to produce it: the library closes the
// connection after the headers.
void dropConnection(const Fault& fault, httplib::Response& response) {
  response.status = fault.status.value_or(200);
  response.set_content_provider(1, fault.contentType,
                                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

// True when the fault answered the request itself.
bool applyFault(const Fault& fault, httplib::Response& response) {
  // Blocks the thread serving this request. A fault with only a delay then returns false below,
  // and the real handler answers.
  if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
  // Tested before the status, because a dropped answer uses the status itself for its headers.
  if (fault.drop) {
    dropConnection(fault, response);
    return true;
  }
  if (fault.status) {
    response.status = *fault.status;
    response.set_content(fault.body, fault.contentType);
    return true;
  }
  return false;
}

}  // namespace

Router::Handler Router::api(Handler handler) {
  // The router is gone once the routes are set up; the context lives on.
  return [&context = context_, handler = std::move(handler)](const httplib::Request& request,
                                                             httplib::Response& response) {
    if (!isAdminPath(request.path)) {
      // Recorded before the fault is applied, so requests that a fault answers appear in the log
      // too.
      context.requests.record(request);
      // take uses up a hit even when the fault only delays.
      if (auto fault = context.faults.take(request.method, request.path); fault && applyFault(*fault, response)) {
        return;
      }
    }
    handler(request, response);
  };
}

void Router::get(const std::string& pattern, Handler handler) { server_.Get(pattern, api(std::move(handler))); }
void Router::post(const std::string& pattern, Handler handler) { server_.Post(pattern, api(std::move(handler))); }
void Router::put(const std::string& pattern, Handler handler) { server_.Put(pattern, api(std::move(handler))); }
void Router::patch(const std::string& pattern, Handler handler) { server_.Patch(pattern, api(std::move(handler))); }
void Router::del(const std::string& pattern, Handler handler) { server_.Delete(pattern, api(std::move(handler))); }

void Router::adminGet(const std::string& pattern, Handler handler) { server_.Get(pattern, std::move(handler)); }
void Router::adminPost(const std::string& pattern, Handler handler) { server_.Post(pattern, std::move(handler)); }
void Router::adminDelete(const std::string& pattern, Handler handler) { server_.Delete(pattern, std::move(handler)); }

// Call this after all other routes are registered: the library takes the first pattern that
// matches, and ".*" matches every path.
void Router::addFallbacks() {
  const auto notFound = [](const httplib::Request&, httplib::Response& response) {
    sendError(response, 404, "not_found");
  };
  get(".*", notFound);
  post(".*", notFound);
  put(".*", notFound);
  patch(".*", notFound);
  del(".*", notFound);
  // Wrapped in api by hand, so OPTIONS requests are logged and open to faults like the others.
  server_.Options(".*", api(notFound));
}

// When this returns none, the 401 answer is already written, and the caller should return without
// touching the response.
std::optional<std::string> requireUser(const httplib::Request& request, httplib::Response& response,
                                       const AuthStore& auth) {
  const auto token = bearerToken(request);
  std::optional<std::string> user = token ? auth.userForAccessToken(*token) : std::nullopt;
  if (!user) {
    // An unknown token is reported as invalid_token. A missing one, which includes another scheme
    // or an empty token, gets the bare challenge.
    response.set_header("WWW-Authenticate", token ? "Bearer error=\"invalid_token\"" : "Bearer");
    sendError(response, 401, token ? "invalid_token" : "missing_token");
  }
  return user;
}

}  // namespace klaxo::devserver
