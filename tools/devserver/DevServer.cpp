#include "DevServer.h"

#include <cstdio>

#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

// Each connection holds a thread while it is served, and an injected delay
// holds one more; the library's default of 8 runs out quickly in tests.
constexpr std::size_t kServerThreads = 32;
// The library's thread waits up to 5 s on a kept-alive connection for its
// next request; a client that opens a connection per request (a thousand
// tracking posts at once) would then get 32 answers every 5 s. One request
// per connection ("Connection: close") frees the thread at once.
constexpr std::size_t kRequestsPerConnection = 1;
std::unique_ptr<httplib::Server> makeServer(const DevServerOptions& options) {
  if (options.tlsCertificate && options.tlsKey) {
    return std::make_unique<httplib::SSLServer>(options.tlsCertificate->c_str(), options.tlsKey->c_str());
  }
  return std::make_unique<httplib::Server>();
}

}  // namespace

DevServer::DevServer(ServerContext& context, const DevServerOptions& options)
    : tls_(options.tlsCertificate && options.tlsKey), server_(makeServer(options)) {
  // The library takes ownership of the queue it is handed.
  server_->new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kServerThreads).release(); };
  server_->set_keep_alive_max_count(kRequestsPerConnection);
  // Not the library's default: its SO_REUSEPORT lets a second server bind
  // the same port and split the requests with the first. SO_REUSEADDR only
  // lets a restart bind beside connections in TIME_WAIT.
  server_->set_socket_options([this](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listeningSocket_ = socket;
  });
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    sendError(response, 500, "internal_error");
  });
  if (options.verbose) {
    server_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::fprintf(stderr, "klaxo-devserver: %s %s %d\n", request.method.c_str(), request.path.c_str(),
                   response.status);
    });
  }
  // Bounds every request body; the largest legitimate one is a support upload.
  server_->set_payload_max_length(SupportStorage::kMaxFormBytes);
  context.scheme = scheme();
  addRoutes(context);
}

void DevServer::addRoutes(ServerContext& context) {
  Router router(*server_, context);
  addAdminRoutes(router, context);
  addAreaRoutes(router, context);
  addDeviceRoutes(router, context);
  addDeviceAdminRoutes(router, context);
  addSessionRoutes(router, context);
  addTokenRoutes(router, context);
  addAuthorizeRoutes(router, context);
  addSupportRoutes(router, context);
  addTrackingRoutes(router, context);
  addTrackingAdminRoutes(router, context);
  router.addFallbacks();
}

bool DevServer::isValid() const { return server_->is_valid(); }

int DevServer::bind(int port) {
  const int bound =
      port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  // The library listens with a backlog of 5: a burst of concurrent
  // connections then waits a second for SYN retransmission. Listening again
  // raises the backlog of the same socket.
  if (bound > 0 && listeningSocket_ >= 0) ::listen(listeningSocket_, SOMAXCONN);
  return bound;
}

bool DevServer::listen() { return server_->listen_after_bind(); }

void DevServer::stop() { server_->stop(); }

const char* DevServer::scheme() const { return tls_ ? "https" : "http"; }

}  // namespace klaxo::devserver
