#pragma once

#include <httplib.h>

#include <string>

#include "ServerContext.h"

namespace klaxo::devserver {

// Registers routes on the HTTP server. API routes (get, post, ...) record
// every request before anything else happens and are subject to injected
// faults; admin routes are neither. Patterns are the HTTP library's regular
// expressions, matched against the whole decoded path.
class Router {
 public:
  using Handler = httplib::Server::Handler;

  Router(httplib::Server& server, ServerContext& context) : server_(server), context_(context) {}

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);
  void patch(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);

  void adminGet(const std::string& pattern, Handler handler);
  void adminPost(const std::string& pattern, Handler handler);
  void adminDelete(const std::string& pattern, Handler handler);

  // Answers every path no route took with 404 {"error":"not_found"}, through
  // the same recording and faults. Call after every other route.
  void addFallbacks();

 private:
  Handler api(Handler handler);

  httplib::Server& server_;
  ServerContext& context_;
};

// The user of the request's bearer token; otherwise answers 401 with
// {"error":"invalid_token"} (or "missing_token") and returns none.
std::optional<std::string> requireUser(const httplib::Request& request, httplib::Response& response,
                                       const AuthStore& auth);

}  // namespace klaxo::devserver
