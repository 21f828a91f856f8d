#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "ServerContext.h"

namespace klaxo::devserver {

struct DevServerOptions {
  // Both set: serve HTTPS with this certificate chain and key (PEM files).
  std::optional<std::string> tlsCertificate;
  std::optional<std::string> tlsKey;
  // One line per request on stderr: method, path and status (never a query,
  // a header or a body, so no token reaches the output).
  bool verbose = false;
};

// The HTTP server with every route of the reference server, on 127.0.0.1.
class DevServer {
 public:
  DevServer(ServerContext& context, const DevServerOptions& options);
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // False when the TLS certificate or key could not be loaded.
  bool isValid() const;
  // Binds 127.0.0.1:port (0: any free port); returns the port, or -1.
  int bind(int port);
  // Serves until stop(); false when it could not.
  bool listen();
  void stop();
  // "http" or "https".
  const char* scheme() const;

 private:
  void addRoutes(ServerContext& context);

  bool tls_ = false;
  int listeningSocket_ = -1;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace klaxo::devserver
